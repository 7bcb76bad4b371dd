#pragma once
// The report-only "CwdChanged" road: the session's working directory has already moved, so
// nothing can be refused. The handler warns when the new directory lies outside the
// registered hook roots, runs the declared "CwdChanged" hooks and reports their refusal,
// logs each step and always answers 0.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_io/json.hpp"

namespace block_bad_cmd_cwd_changed {

// A declared hook's refusal of the move: its reason and the log lines of the run.
struct HookRefusal {
  std::string reason;
  std::vector<std::string> logs;
};

// Runs the declared "CwdChanged" hooks for the payload, read with `new_cwd` as its
// working folder; the road supplies it.
using DeclaredHooks =
    std::function<std::optional<HookRefusal>(const block_bad_cmd_io::Json& payload, const std::string& new_cwd)>;

// What the handler reads besides the payload (from the road's record of the environment).
struct CwdChangedContext {
  std::optional<std::string> parent_root;  // the session's project (session_parent_root)
  std::optional<std::string> hook_roots;   // VREL_HOOK_ROOTS, as set
  std::optional<std::string> home;         // the home folder
};

// The session's project: `claude_project_dir` (CLAUDE_PROJECT_DIR) when it names an existing
// folder, else the repository around the current directory; none when neither is found.
[[nodiscard]] std::optional<std::string> session_parent_root(const std::optional<std::string>& claude_project_dir);

// Handles one "CwdChanged" payload (the decoded standard input) for the session's project;
// always returns 0.
[[nodiscard]] int handle_cwd_changed(std::string_view stdin_text, const CwdChangedContext& context,
                                     const DeclaredHooks& declared_hooks);

}  // namespace block_bad_cmd_cwd_changed
