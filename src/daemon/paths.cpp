#include "daemon/paths.hpp"

#include "platform/user.hpp"

namespace vrel_daemon::paths {

tl::expected<std::string, platform::IoError> default_state_dir(const std::optional<std::string>& state_dir_variable,
                                                               const std::optional<std::string>& home) {
  // An empty value is no folder: as a relative path it would be the working folder.
  if (state_dir_variable && !state_dir_variable->empty()) return *state_dir_variable;
  if (auto folder = vrel_home_dir(home)) return *folder + "/.vrel/state";
  return tl::unexpected(
      platform::IoError::make(platform::IoErrorKind::Other, "no home directory; cannot resolve vrel state dir"));
}

std::optional<std::string> vrel_home_dir(const std::optional<std::string>& home) {
  if (home && !home->empty()) return home;
  return platform::account_home_dir();
}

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
