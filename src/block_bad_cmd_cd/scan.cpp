#include "block_bad_cmd_cd/scan.hpp"

namespace block_bad_cmd_cd {

// PLACEHOLDER: directory changes are not scanned yet.
bool command_may_change_directory(std::string_view, block_bad_cmd_shell::ShellDialect) { return false; }
std::vector<CdOccurrence> scan_session_cd(std::string_view, block_bad_cmd_shell::ShellDialect, const std::string&,
                                          const std::optional<std::string>&) {
  return {};
}
std::optional<std::string> nearest_repo_root(const std::string&) { return std::nullopt; }

}  // namespace block_bad_cmd_cd
