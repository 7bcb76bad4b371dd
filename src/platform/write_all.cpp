#include "platform/write_all.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void append_to_private_file(const char* folder, const char* name, std::string_view data) noexcept {
  const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  const uid_t user = ::geteuid();
  struct stat info {};
  if (::fstat(dir, &info) != 0 || info.st_uid != user || (info.st_mode & 022) != 0) {
    ::close(dir);
    return;
  }
  // O_NONBLOCK: opening a FIFO does not wait for a reader; O_NOCTTY: a terminal behind the
  // name never becomes the controlling one.
  const int fd = ::openat(dir, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          0600);
  ::close(dir);
  if (fd < 0) return;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == user) write_all(fd, data);
  ::close(fd);
}

}  // namespace platform
