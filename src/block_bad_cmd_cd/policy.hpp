#pragma once
// The directory-change policy step of the road.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_shell/dialect.hpp"
#include "repo_vrel_config/config.hpp"

namespace block_bad_cmd_cd {

// A denial when the command would move the session outside its registered roots.
// Logs its own override and denial lines.
[[nodiscard]] std::optional<std::string> cd_policy_denial(std::string_view command, block_bad_cmd_shell::ShellDialect dialect,
                                                          const std::string& cwd, repo_vrel_config::BlockCd block_cd,
                                                          const std::vector<std::string>& hook_root_children,
                                                          const std::optional<std::string>& hook_roots_env);

}  // namespace block_bad_cmd_cd
