/*
 * Reads a whole regular file into a string under a size limit and reports failures as a
 * ReadFileError that carries errno and display text. The file is opened and checked with fstat to
 * be regular and no larger than the limit. It is then read in a loop into a buffer that starts one
 * byte past the known size and doubles as needed, never beyond one byte past the limit, so any
 * excess shows up and is refused.
 */
#include "platform/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The system's text for `err`, followed by " (os error N)" where N is `err`.
ReadFileError system_error(int err) {
  return {err, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

}  // namespace

tl::expected<std::string, ReadFileError> read_file(const std::string& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return tl::unexpected(system_error(errno));
  // Closes the descriptor on every return below, whether an error or the text.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return tl::unexpected(system_error(errno));
  if (!S_ISREG(info.st_mode)) return tl::unexpected(ReadFileError{0, "not a regular file"});
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return tl::unexpected(ReadFileError{0, "larger than " + std::to_string(max_bytes) + " bytes"});
  }
  // Sized from the length plus one byte to see the end; a file that grows meanwhile is
  // read on up to the limit.
  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    // The buffer is full. Once it holds max_bytes + 1 bytes the file is too large; otherwise it
    // grows. Example: max 10 and a 4-byte file that grows give a buffer of 5, then 10, then 11,
    // and the 11th byte refuses it.
    if (used == text.size()) {
      if (used > max_bytes) return tl::unexpected(ReadFileError{0, "larger than " + std::to_string(max_bytes) + " bytes"});
      text.resize(std::min(text.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(system_error(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > max_bytes) return tl::unexpected(ReadFileError{0, "larger than " + std::to_string(max_bytes) + " bytes"});
  text.resize(used);
  return text;
}

}  // namespace platform
