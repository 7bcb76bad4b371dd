#pragma once
// The project's declared hooks, run as child processes on the road.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd/environment.hpp"
#include "block_bad_cmd/payload.hpp"
#include "block_bad_cmd_cd/scan.hpp"
#include "repo_vrel_config/config.hpp"

namespace block_bad_cmd {

struct DeclaredHookDenial {
  std::string reason;
  std::vector<std::string> logs;
  std::optional<std::string> hook_stdout;  // the hook's own output, printed as it is
};

// Declared hooks run when --event was given or VREL_HOOK_DISPATCH is unset.
[[nodiscard]] bool serves_declared_hooks(bool explicit_event, const HookEnvironment& env);

// The settings a call already discovered from the payload's working folder, and the notes
// their reading printed.
struct CwdSettings {
  const repo_vrel_config::RepoVrelConfig& config;
  const std::vector<std::string>& notes;
};

// Runs the declared hooks of the selected roots; a refusal when one exits 2. The project,
// its hook roots and the home folder come from `env`. `cwd_settings`, when given, stand for
// the project's settings when the project is the working folder, so the files are not read
// again; their notes are printed again, as a second reading would print them.
[[nodiscard]] std::optional<DeclaredHookDenial> declared_hook_denial(
    std::string_view event, const HookPayloadView& view, std::string_view stdin_text, const HookEnvironment& env,
    const CwdSettings* cwd_settings = nullptr, block_bad_cmd_cd::SessionCdScan* session_cd = nullptr);

}  // namespace block_bad_cmd
