#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.hpp"

namespace platform {

tl::expected<FileLock, IoError> lock_file_exclusive(const std::string& path, std::chrono::milliseconds timeout) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return tl::unexpected(IoError::from_errno(errno));
  UniqueFd fd(raw);
  // flock has no time-out of its own: poll without blocking, backing off from 2 ms to
  // 50 ms so that a short hold costs little and a long one little CPU.
  const auto deadline = SteadyClock::now() + timeout;
  std::chrono::nanoseconds pause = std::chrono::milliseconds(2);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd));
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) return tl::unexpected(IoError::from_errno(err));
    const auto now = SteadyClock::now();
    if (now >= deadline) {
      return tl::unexpected(IoError::make(IoErrorKind::TimedOut, "lock wait timed out"));
    }
    sleep_for(std::min<std::chrono::nanoseconds>(pause, deadline - now));
    pause = std::min<std::chrono::nanoseconds>(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace platform
