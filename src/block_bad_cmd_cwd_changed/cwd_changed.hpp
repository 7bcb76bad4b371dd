#pragma once
// The report-only "CwdChanged" road: the session's working directory has already moved, so
// nothing can be refused. The handler warns when the new directory lies outside the
// registered hook roots, runs the declared "CwdChanged" hooks and reports their refusal,
// logs each step and always answers 0.

#include <optional>
#include <string>
#include <string_view>

namespace block_bad_cmd_cwd_changed {

// The session's project: CLAUDE_PROJECT_DIR when it names an existing folder, else the
// repository around the current directory; none when neither is found.
[[nodiscard]] std::optional<std::string> session_parent_root();

// Handles one "CwdChanged" payload (the decoded standard input) for the session's project;
// always returns 0.
[[nodiscard]] int handle_cwd_changed(std::string_view stdin_text, const std::optional<std::string>& parent_root);

}  // namespace block_bad_cmd_cwd_changed
