#pragma once
// Reading the JSON records of the state directory.

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "daemon/daemon_info.hpp"
#include "daemon/types/session.hpp"
#include "platform/files.hpp"
#include "platform/folder.hpp"
#include "platform/io_error.hpp"

namespace vrel_daemon::io_helpers {

// State files are small; one beyond this is not one of them.
inline constexpr std::size_t kMaxStateFileBytes = std::size_t{16} << 20;

// A file operation's failure as an I/O error of the client.
[[nodiscard]] platform::IoError from_file_error(const platform::FileError& error);

// Reads the whole file at `path` and decodes one record with `decode` (text to record
// or error text). A read failure comes back as it is; a decode failure as `InvalidData`
// carrying the reader's message.
template <typename Decode>
[[nodiscard]] auto read_json_file(const std::string& path, Decode decode)
    -> tl::expected<typename decltype(decode(std::string_view()))::value_type, platform::IoError> {
  auto text = platform::read_file(path, kMaxStateFileBytes);
  if (!text) return tl::unexpected(from_file_error(text.error()));
  auto record = decode(std::string_view(*text));
  if (!record) return tl::unexpected(platform::IoError::make(platform::IoErrorKind::InvalidData, record.error()));
  return std::move(*record);
}

// Writes `snapshot` over `path` through `<path without extension>.tmp`: pretty JSON, the
// temporary file created exclusively (never through a link), then renamed over the target.
// When that rename fails the target is removed and the rename tried once more.
[[nodiscard]] tl::expected<void, platform::IoError> write_json_file(const std::string& path,
                                                                    const types::SessionSnapshot& snapshot);

// `<state>/daemon.json`, never read through a link.
[[nodiscard]] tl::expected<DaemonInfo, platform::IoError> read_daemon_info(std::string_view state_dir);
[[nodiscard]] tl::expected<DaemonInfo, platform::IoError> read_daemon_info(const platform::Folder& state);

// The state directory, open for the client's work. Everything the client reads, writes
// or deletes in it goes through `folder`, never through a link inside it.
struct StateDir {
  std::string path;
  platform::Folder folder;
};

// Opens the state directory; with `create`, a missing one is made first (mode 0700, its
// missing ancestors too). A folder that is not this user's own, or that group or others
// may write to, is refused (`PermissionDenied`): anyone who can change it could steer
// what the client deletes, locks, reads and starts.
[[nodiscard]] tl::expected<StateDir, platform::IoError> open_state_dir(std::string_view state_dir, bool create);

}  // namespace vrel_daemon::io_helpers
