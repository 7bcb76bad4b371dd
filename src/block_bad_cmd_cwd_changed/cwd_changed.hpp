#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace block_bad_cmd_cwd_changed {

// The session's parent root (CLAUDE_PROJECT_DIR when set), none otherwise.
[[nodiscard]] std::optional<std::string> session_parent_root();

// The report-only "CwdChanged" road; always returns 0.
[[nodiscard]] int handle_cwd_changed(std::string_view stdin_text, const std::optional<std::string>& parent_root);

}  // namespace block_bad_cmd_cwd_changed
