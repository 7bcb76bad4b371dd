#pragma once
// The project's declared hooks, run as child processes on the road.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd/environment.hpp"
#include "block_bad_cmd/payload.hpp"
#include "repo_vrel_config/config.hpp"

namespace block_bad_cmd {

struct DeclaredHookDenial {
  std::string reason;
  std::vector<std::string> logs;
  std::optional<std::string> hook_stdout;  // the hook's own output, printed as it is
};

// Declared hooks run when --event was given or VREL_HOOK_DISPATCH is unset.
[[nodiscard]] bool serves_declared_hooks(bool explicit_event, const HookEnvironment& env);

// Runs the declared hooks of the selected roots; a refusal when one exits 2. The project,
// its hook roots and the home folder come from `env`. `cwd_config`, when given, is the
// configuration the call already discovered from the payload's working folder: it stands
// for the project's when the project is that folder, so the files are not read again.
[[nodiscard]] std::optional<DeclaredHookDenial> declared_hook_denial(
    std::string_view event, const HookPayloadView& view, std::string_view stdin_text, const HookEnvironment& env,
    const repo_vrel_config::RepoVrelConfig* cwd_config = nullptr);

}  // namespace block_bad_cmd
