#pragma once
// Paths and files: what a path names, when it changed, a folder's names, its canonical
// form, whole-file reads, replacement through a temporary file and folder creation, errors
// as values. Nothing here blocks on a special file: a file is opened without waiting and
// read only when it is a regular one.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/process.hpp"

namespace platform {

enum class FileKind {
  Missing,  // nothing there, or it cannot be examined
  Regular,
  Directory,
  Link,  // only when links are not followed
  Other,
};

// The kind of what `path` names, following a link at its last step or not.
[[nodiscard]] FileKind file_kind(const std::string& path, bool follow_links);

// When what `path` names was last modified, following a link at its last step or not;
// none when it cannot be examined.
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> modified_time(const std::string& path,
                                                                                 bool follow_links);

// The names in a folder ("." and ".." left out), in the order the system gives them; none
// when the folder cannot be opened.
[[nodiscard]] std::optional<std::vector<std::string>> list_directory(const std::string& path);

// The path with every link, "." and ".." resolved; none when that fails.
[[nodiscard]] std::optional<std::string> canonical_path(const std::string& path);

struct FileError {
  // What went wrong, for callers that word it themselves: a failed system call, a path
  // that names no regular file (a folder, a device, a pipe), or a file over the limit.
  enum class Kind : unsigned char { System, NotRegular, TooLarge };

  int sys_errno = 0;    // the errno behind it; 0 for a condition of our own (not a regular file)
  std::string message;  // the system's error text, or ours
  Kind kind = Kind::System;

  [[nodiscard]] bool not_found() const noexcept;
  // A failed system call: `error` (an errno value) with the system's text for it.
  [[nodiscard]] static FileError from_errno(int error);
};

// The whole content of the regular file at `path` (links followed). A folder, a device
// or a pipe is an error (NotRegular: "Is a directory", "not a regular file"), and so is
// a file larger than `max_bytes` (TooLarge; nothing of it is kept).
[[nodiscard]] tl::expected<std::string, FileError> read_file(const std::string& path, std::size_t max_bytes);

// Whether `path` names a regular file, links followed.
[[nodiscard]] bool is_regular_file(const std::string& path);

// Whether an entry named `path` exists and is a folder or a regular file, links followed.
[[nodiscard]] bool is_file_or_directory(const std::string& path);

// Writes `content` to `temp_path` and renames it over `target`. The temporary file is
// created exclusively and never through a symbolic link (one left behind by an earlier
// attempt is removed first), so the write cannot be redirected to another file. When the
// rename fails, the target is removed and the rename tried once more: a reader sees the
// whole old file or the whole new one (or, only in that retry, none for a moment).
[[nodiscard]] tl::expected<void, FileError> replace_file(const std::string& target, const std::string& temp_path,
                                                         std::string_view content);

// Creates `path` and every missing ancestor with `mode` (before the file-creation mask);
// a folder that already exists is no error.
[[nodiscard]] tl::expected<void, FileError> create_directories(const std::string& path, mode_t mode);

// As create_directories, each folder it makes private to the user: mode 0700 exactly,
// whatever the file-creation mask. Folders that already exist are left as they are.
[[nodiscard]] tl::expected<void, FileError> create_private_directories(const std::string& path);

// An open regular file, its size when it was opened and its owner.
struct AppendFile {
  UniqueFd fd;
  std::uintmax_t size = 0;
  std::uint32_t uid = 0;
};

// Removes a file; false when it could not be removed (also when it was missing).
bool remove_file(const std::string& path);

// Renames `from` to `to`, replacing `to`; false on failure.
bool rename_file(const std::string& from, const std::string& to);

}  // namespace platform
