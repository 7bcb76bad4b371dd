#include "platform/read_open.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

tl::expected<std::string, OpenReadError> read_open_regular_file(int fd, std::size_t size, std::size_t max_bytes) {
  std::string text(size + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(std::min(text.size() * 2, max_bytes + 1));
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(OpenReadError{false, errno});
    }
    if (n == 0) break;
    const bool short_read = static_cast<std::size_t>(n) < text.size() - used;
    used += static_cast<std::size_t>(n);
    if (used > max_bytes) return tl::unexpected(OpenReadError{true, 0});
    // A regular file reads short only at its end (the hook catches no signals).
    if (short_read) break;
  }
  text.resize(used);
  return text;
}

}  // namespace platform
