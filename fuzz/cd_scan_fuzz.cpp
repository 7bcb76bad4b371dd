// Directory changes from arbitrary bytes: the keyword test, the scan in each dialect, both
// policies' denial texts and the hook-command test never crash. The first byte picks the
// dialect, the rest is the command.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "block_bad_cmd_cd/policy.hpp"
#include "block_bad_cmd_cd/scan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto dialect = static_cast<block_bad_cmd_shell::ShellDialect>(data[0] % 3);
  const std::string_view command(reinterpret_cast<const char*>(data) + 1, size - 1);
  (void)block_bad_cmd_cd::command_may_change_directory(command, dialect);
  const std::optional<std::string> home = std::string("/home/me");
  (void)block_bad_cmd_cd::scan_session_cd(command, dialect, "/w/repo", home);
  const std::vector<std::string> roots = {"/w/repo/child", "/w/repo"};
  for (const auto policy : {block_bad_cmd_cd::CdPolicy::Relaxed, block_bad_cmd_cd::CdPolicy::Strict}) {
    (void)block_bad_cmd_cd::cd_denial_reason({.command = command,
                                              .dialect = dialect,
                                              .policy = policy,
                                              .cwd = "/w/repo",
                                              .roots = roots,
                                              .home = std::nullopt,
                                              .hint = std::string("`x` in y")});
  }
  (void)block_bad_cmd_cd::is_cwd_sensitive_hook_command(command);
  block_bad_cmd_cd::HookCwdScan scan;
  scan.sensitive.push_back({"/w/repo/.claude/settings.json", std::string(command)});
  (void)scan.hint();
  return 0;
}
