/*
 * Picks the state directory from the environment values the caller read, falling back to a folder
 * under the home directory.
 */
#include "daemon/paths.hpp"

#include "platform/user.hpp"

namespace vrel_daemon::paths {

tl::expected<std::string, platform::IoError> default_state_dir(const std::optional<std::string>& state_dir_variable,
                                                               const std::optional<std::string>& home) {
  if (state_dir_variable && state_dir_variable->starts_with('/')) return *state_dir_variable;
  if (auto folder = vrel_home_dir(home)) return *folder + "/.vrel/state";
  return tl::unexpected(
      platform::IoError::make(platform::IoErrorKind::Other, "no home directory; cannot resolve vrel state dir"));
}

std::optional<std::string> vrel_home_dir(const std::optional<std::string>& home) {
  // An empty HOME counts as unset and falls back to the account's home folder.
  if (home && !home->empty()) return home;
  return platform::account_home_dir();
}

}  // namespace vrel_daemon::paths
