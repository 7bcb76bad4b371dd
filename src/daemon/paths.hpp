#pragma once
// Where the daemon and its clients meet: the state directory.

#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/io_error.hpp"

namespace vrel_daemon::paths {

// The state directory from the values of `VREL_DAEMON_STATE_DIR` and `HOME` the caller read
// (none: unset; the variable also when not UTF-8): the variable when it is an absolute
// path (used as it is), else `<home>/.vrel/state` with the home folder of vrel_home_dir;
// an error when there is none. A relative value, the empty one too, counts as unset: it
// names a different folder in every working folder, the user's project among them.
[[nodiscard]] tl::expected<std::string, platform::IoError> default_state_dir(
    const std::optional<std::string>& state_dir_variable, const std::optional<std::string>& home);

// `home` (HOME as read) when not empty, else the account's home folder.
[[nodiscard]] std::optional<std::string> vrel_home_dir(const std::optional<std::string>& home);

}  // namespace vrel_daemon::paths
