/*
 * Reads the whole of an already open descriptor into a string. Folders, other non-regular files
 * and anything past the size limit are refused with a FileError of the matching kind. The buffer
 * starts one byte past the size fstat gave and doubles as needed, never past max_bytes + 1, so a
 * file that grew beyond the limit is seen and refused.
 */
#include "platform/read_open.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace platform {

tl::expected<std::string, FileError> read_open_regular_file(int fd, std::size_t max_bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return tl::unexpected(FileError::from_errno(errno));
  if (S_ISDIR(info.st_mode)) {
    return tl::unexpected(FileError{EISDIR, std::system_category().message(EISDIR), FileError::Kind::NotRegular});
  }
  if (!S_ISREG(info.st_mode)) return tl::unexpected(FileError{0, "not a regular file", FileError::Kind::NotRegular});
  const FileError too_large{EFBIG, "file is larger than " + std::to_string(max_bytes) + " bytes",
                            FileError::Kind::TooLarge};
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return tl::unexpected(too_large);

  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(std::min(text.size() * 2, max_bytes + 1));
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(FileError::from_errno(errno));
    }
    if (n == 0) break;
    // Measured before `used` moves, against the room this read was offered, so it tells whether
    // the read stopped early.
    const bool short_read = static_cast<std::size_t>(n) < text.size() - used;
    used += static_cast<std::size_t>(n);
    if (used > max_bytes) return tl::unexpected(too_large);
    // A regular file reads short only at its end (the hook catches no signals).
    if (short_read) break;
  }
  text.resize(used);
  return text;
}

}  // namespace platform
