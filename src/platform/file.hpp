#pragma once
// What a path names, its canonical form, and reading a regular file whole.

#include <cstddef>
#include <optional>
#include <string>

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
