#pragma once
// What a path names, when it changed, a folder's names, its canonical form, and reading a
// regular file whole.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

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

struct FileReadError {
  enum class Kind { System, NotRegular, TooLarge };
  Kind kind = Kind::System;
  std::string message;  // System: the system's text for the error
};

// Reads a regular file whole. It is opened without blocking, so a FIFO at the path cannot
// stall the caller, and never more than `max_bytes` is held.
[[nodiscard]] tl::expected<std::string, FileReadError> read_regular_file(const std::string& path,
                                                                         std::size_t max_bytes);

}  // namespace platform
