#include "block_bad_cmd_cwd_changed/cwd_changed.hpp"

#include <cstdlib>

namespace block_bad_cmd_cwd_changed {

std::optional<std::string> session_parent_root() {
  const char* dir = std::getenv("CLAUDE_PROJECT_DIR");
  if (dir == nullptr || dir[0] == '\0') return std::nullopt;
  return std::string(dir);
}

// PLACEHOLDER: the drift warning is not built yet; the event only lets the session go on.
int handle_cwd_changed(std::string_view, const std::optional<std::string>&) { return 0; }

}  // namespace block_bad_cmd_cwd_changed
