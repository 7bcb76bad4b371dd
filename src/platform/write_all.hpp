#pragma once

#include <sys/types.h>

#include <string_view>

namespace platform {

// Writes all of `data` to `fd`, retrying on EINTR; stops silently on any other error
// (a closed pipe only loses the text: SIGPIPE is ignored by the hook).
void write_all(int fd, std::string_view data);

// Appends `data` to the file `name` in the folder `folder`, without allocating: for a caller
// that may have run out of memory. Only a folder of this user's that group and others cannot
// write to is used (a link in its place is not followed), and only a regular file of this
// user's in it, never reached through a link (created 0600 when missing; the folder is not
// created). Anything else is left alone; every error is ignored.
void append_to_private_file(const char* folder, const char* name, std::string_view data) noexcept;

}  // namespace platform
