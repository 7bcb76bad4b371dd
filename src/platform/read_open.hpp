#pragma once

#include <tl/expected.hpp>

#include <cstddef>
#include <string>

namespace platform {

// The contents of the regular file open on `fd`, whose length was `size` when looked at: read
// straight into the text, sized from that length plus one byte to see its end; a file that
// grows meanwhile is read on up to `max_bytes`.
struct OpenReadError {
  bool too_large = false;  // the file holds more than `max_bytes`
  int sys_errno = 0;       // otherwise: a read failed with this
};
[[nodiscard]] tl::expected<std::string, OpenReadError> read_open_regular_file(int fd, std::size_t size, std::size_t max_bytes);

}  // namespace platform
