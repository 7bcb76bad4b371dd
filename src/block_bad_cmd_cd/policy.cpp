#include "block_bad_cmd_cd/policy.hpp"

namespace block_bad_cmd_cd {

// PLACEHOLDER: the directory-change policy is not built yet, so it never denies.
std::optional<std::string> cd_policy_denial(std::string_view, block_bad_cmd_shell::ShellDialect, const std::string&,
                                            repo_vrel_config::BlockCd, const std::vector<std::string>&,
                                            const std::optional<std::string>&) {
  return std::nullopt;
}

}  // namespace block_bad_cmd_cd
