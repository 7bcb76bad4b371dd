#include "platform/exact_mode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

int openat_retrying(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Closes `fd` and gives `result`, keeping the errno of what failed before the close.
int close_keeping_errno(int fd, int result) {
  const int error = errno;
  ::close(fd);
  errno = error;
  return result;
}

}  // namespace

int open_or_create_exact(int dir, const char* name, int flags, mode_t mode) {
  flags = (flags & ~O_CREAT) | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  // The usual call finds the file and pays one open. Each round that loses a race (made,
  // then removed again, by others) tries again; a few rounds are plenty.
  for (int round = 0; round < 4; ++round) {
    const int fd = openat_retrying(dir, name, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int made = openat_retrying(dir, name, flags | O_CREAT | O_EXCL, mode);
    if (made >= 0) return ::fchmod(made, mode) == 0 ? made : close_keeping_errno(made, -1);
    if (errno != EEXIST) return -1;
  }
  errno = EAGAIN;
  return -1;
}

int make_folder_exact(int dir, const char* name, mode_t mode) {
  if (::mkdirat(dir, name, mode) != 0) return -1;
  const int fd = openat_retrying(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return close_keeping_errno(fd, ::fchmod(fd, mode));
  if (errno != EACCES) return -1;
  // The mask took the owner's read bit, so the new folder cannot be opened: its bits are
  // set by name, still never through a link.
  return ::fchmodat(dir, name, mode, AT_SYMLINK_NOFOLLOW);
}

}  // namespace platform
