#pragma once
// Where the daemon and its clients meet: the state directory and the files in it.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/io_error.hpp"

namespace vrel_daemon::paths {

// The state directory from the values of `VREL_DAEMON_STATE_DIR` and `HOME` the caller read
// (none: unset; the variable also when not UTF-8): the variable when not empty (used as it
// is), else `<home>/.vrel/state` with the home folder of vrel_home_dir; an error when there
// is none. An empty variable counts as unset: it would make the working folder the state
// directory.
[[nodiscard]] tl::expected<std::string, platform::IoError> default_state_dir(
    const std::optional<std::string>& state_dir_variable, const std::optional<std::string>& home);

// `home` (HOME as read) when not empty, else the account's home folder.
[[nodiscard]] std::optional<std::string> vrel_home_dir(const std::optional<std::string>& home);

// `<state>/<name>` (just `name` for the empty state directory).
[[nodiscard]] std::string state_file(std::string_view state_dir, std::string_view name);

// `<state>/sessions/<id>.json`.
[[nodiscard]] std::string session_snapshot_path(std::string_view state_dir, std::string_view session_id);

}  // namespace vrel_daemon::paths
