#pragma once

#include <sys/types.h>

#include <string_view>

namespace platform {

// Writes all of `data` to `fd`, retrying on EINTR; stops silently on any other error
// (a closed pipe only loses the text: SIGPIPE is ignored by the hook).
void write_all(int fd, std::string_view data);

// Appends `data` to the regular file at `path` (created with `mode` when missing; its folder
// is not), without allocating: for a caller that may have run out of memory. Anything that
// is not a regular file is left alone; every error is ignored.
void append_to_regular_file(const char* path, std::string_view data, mode_t mode) noexcept;

}  // namespace platform
