#pragma once

#include <string_view>

namespace platform {

// Writes all of `data` to `fd`, retrying on EINTR; stops silently on any other error
// (a closed pipe only loses the text: SIGPIPE is ignored by the hook).
void write_all(int fd, std::string_view data);

}  // namespace platform
