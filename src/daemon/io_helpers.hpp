#pragma once
// The state directory, open and checked, and the JSON records read from it.

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "daemon/daemon_info.hpp"
#include "platform/files.hpp"
#include "platform/folder.hpp"
#include "platform/io_error.hpp"

namespace vrel_daemon::io_helpers {

// State files are small; one beyond this is not one of them.
inline constexpr std::size_t kMaxStateFileBytes = std::size_t{16} << 20;

// A file operation's failure as an I/O error of the client.
[[nodiscard]] platform::IoError from_file_error(const platform::FileError& error);

// `daemon.json` of the open state directory, never read through a link.
[[nodiscard]] tl::expected<DaemonInfo, platform::IoError> read_daemon_info(const platform::Folder& state);

// The state directory, open for the client's work. Everything the client reads, writes
// or deletes in it goes through `folder`, never through a link inside it and never again
// by its path; `path` is only what a daemon started for it is told.
struct StateDir {
  std::string path;
  platform::Folder folder;
};

// Opens the state directory; with `create`, a missing one is made first (mode 0700, its
// missing ancestors too). A relative path is refused (`InvalidInput`): it names another
// folder in every working folder. A folder that is not this user's own, or that group or
// others may write to, is refused (`PermissionDenied`): anyone who can change it could
// steer what the client deletes, locks, reads and starts.
[[nodiscard]] tl::expected<StateDir, platform::IoError> open_state_dir(std::string_view state_dir, bool create);

}  // namespace vrel_daemon::io_helpers
