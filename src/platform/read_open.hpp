#pragma once
// The one whole-file reader under `read_file` and `Folder::read_regular`, which differ only
// in how they open the file.

#include <tl/expected.hpp>

#include <cstddef>
#include <string>

#include "platform/files.hpp"

namespace platform {

// The contents of the file open on `fd`, which must be a regular one (a folder is refused
// as "Is a directory", anything else as "not a regular file") no larger than `max_bytes`.
// It is read straight into the text, sized from its length when looked at plus one byte to
// see its end; a file that grows meanwhile is read on up to `max_bytes`.
[[nodiscard]] tl::expected<std::string, FileError> read_open_regular_file(int fd, std::size_t max_bytes);

}  // namespace platform
