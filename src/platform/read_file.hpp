#pragma once

#include <cstddef>
#include <string>

#include <tl/expected.hpp>

namespace platform {

// Why a file could not be read whole.
struct ReadFileError {
  int sys_errno = 0;    // 0 when the file was readable but unfit (not regular, too large)
  std::string message;  // display text
};

// The whole content of the regular file at `path` (links followed), at most `max_bytes`.
// Opened without blocking, so a FIFO put in a file's place cannot hold the caller.
[[nodiscard]] tl::expected<std::string, ReadFileError> read_file(const std::string& path, std::size_t max_bytes);

}  // namespace platform
