#pragma once
// Where the daemon and its clients meet: the state directory and the files in it.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/io_error.hpp"

namespace vrel_daemon::paths {

// `VREL_DAEMON_STATE_DIR` when it is set to valid UTF-8 and not empty (used as it is),
// else `<home>/.vrel/state`; an error when there is no home folder. An empty value counts
// as unset: it would make the working folder the state directory.
[[nodiscard]] tl::expected<std::string, platform::IoError> default_state_dir();

// The same for a value of `VREL_DAEMON_STATE_DIR` read beforehand (none: unset or not
// UTF-8; an empty value counts as unset).
[[nodiscard]] tl::expected<std::string, platform::IoError> state_dir_from(const std::optional<std::string>& variable);

// `HOME` when set and not empty, else the account's home folder.
[[nodiscard]] std::optional<std::string> vrel_home_dir();

// `<state>/<name>` (just `name` for the empty state directory).
[[nodiscard]] std::string state_file(std::string_view state_dir, std::string_view name);

// `<state>/sessions/<id>.json`.
[[nodiscard]] std::string session_snapshot_path(std::string_view state_dir, std::string_view session_id);

}  // namespace vrel_daemon::paths
