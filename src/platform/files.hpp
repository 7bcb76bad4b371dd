#pragma once
// Whole-file reads, folder creation and the replacement of a file through a temporary
// one, for state files that other processes read at any moment.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/io_error.hpp"

namespace platform {

// The whole content of `path` (symbolic links followed).
[[nodiscard]] tl::expected<std::string, IoError> read_file(const std::string& path);

// Creates `path` and its missing ancestors (mode 0777 before the umask). An existing
// folder, and the empty path (the current folder), are success.
[[nodiscard]] tl::expected<void, IoError> create_dir_all(const std::string& path);

// Writes `content` to `temp_path` and renames it over `target`. The temporary file is
// created exclusively and never through a symbolic link (one left behind by an earlier
// attempt is removed first), so the write cannot be redirected to another file. When
// the rename fails, the target is removed and the rename tried once more; a reader sees
// the whole old file or the whole new one (or, only in that retry, none for a moment).
[[nodiscard]] tl::expected<void, IoError> replace_file(const std::string& target, const std::string& temp_path,
                                                       std::string_view content);

}  // namespace platform
