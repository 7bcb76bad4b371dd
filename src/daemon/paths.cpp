#include "daemon/paths.hpp"

#include <cstdlib>

#include "platform/user.hpp"
#include "text_util/text_util.hpp"

namespace vrel_daemon::paths {

tl::expected<std::string, platform::IoError> default_state_dir() {
  std::optional<std::string> variable;
  if (const char* dir = std::getenv("VREL_DAEMON_STATE_DIR");
      dir != nullptr && *dir != '\0' && text_util::is_valid_utf8(dir)) {
    variable = std::string(dir);
  }
  return state_dir_from(variable);
}

tl::expected<std::string, platform::IoError> state_dir_from(const std::optional<std::string>& variable) {
  // An empty value is no folder: as a relative path it would be the working folder.
  if (variable && !variable->empty()) return *variable;
  if (auto home = vrel_home_dir()) return *home + "/.vrel/state";
  return tl::unexpected(
      platform::IoError::make(platform::IoErrorKind::Other, "no home directory; cannot resolve vrel state dir"));
}

std::optional<std::string> vrel_home_dir() { return platform::platform_home_dir(); }

std::string state_file(std::string_view state_dir, std::string_view name) {
  std::string path(state_dir);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string session_snapshot_path(std::string_view state_dir, std::string_view session_id) {
  return state_file(state_file(state_dir, "sessions"), std::string(session_id) + ".json");
}

}  // namespace vrel_daemon::paths
