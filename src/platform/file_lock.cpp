#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/clock.hpp"
#include "platform/exact_mode.hpp"
#include "platform/files.hpp"

namespace platform {

namespace {

// O_NONBLOCK: a FIFO planted at the path is not waited on; a regular file ignores it.
// A link planted at the path (even one to a missing file) is refused, so the lock never
// creates or takes a file elsewhere. A missing file is made private to the user whatever
// the file-creation mask: under umask 000 anyone could otherwise open it and hold the
// lock.
int open_lock_path(const std::string& path) {
  return open_or_create_exact(AT_FDCWD, path.c_str(), O_RDWR | O_NONBLOCK, 0600);
}

LockError error_of(LockErrorKind kind, int error) {
  return LockError{kind, error, std::system_category().message(error)};
}

}  // namespace

tl::expected<FileLock, LockError> FileLock::acquire(const std::string& path, std::chrono::milliseconds max_wait) {
  // The folder is made only when the file cannot be opened for its lack: the usual call
  // finds both in place and pays one open.
  UniqueFd fd(open_lock_path(path));
  if (!fd.valid() && errno == ENOENT) {
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      if (auto made = create_private_directories(path.substr(0, slash)); !made) {
        return tl::unexpected(LockError{LockErrorKind::CreateFolder, made.error().sys_errno, made.error().message});
      }
    }
    fd.reset(open_lock_path(path));
  }
  if (!fd.valid()) return tl::unexpected(error_of(LockErrorKind::Open, errno));
  return lock(std::move(fd), max_wait);
}

tl::expected<FileLock, LockError> FileLock::lock(UniqueFd fd, std::chrono::milliseconds max_wait) {
  // flock cannot wait with a deadline, so a held lock is polled: briefly at first, at
  // most every 5 ms, until the deadline (the clock is read only once the lock is found held).
  std::optional<SteadyClock::time_point> deadline;
  auto pause = std::chrono::microseconds(250);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd));
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) return tl::unexpected(error_of(LockErrorKind::Lock, error));
    const auto now = SteadyClock::now();
    if (!deadline) deadline = now + max_wait;
    if (now >= *deadline) {
      return tl::unexpected(LockError{LockErrorKind::TimedOut, EWOULDBLOCK,
                                      "held by another process for more than " +
                                          std::to_string(max_wait.count()) + " ms"});
    }
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(pause, *deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

}  // namespace platform
