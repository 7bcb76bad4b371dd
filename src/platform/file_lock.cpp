#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.hpp"

namespace platform {

std::optional<FileLock> lock_exclusive(const std::string& path, std::chrono::milliseconds patience) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;

  // Waits in short naps rather than blocking: a holder that was stopped must not hold
  // every other process forever.
  const auto deadline = SteadyClock::now() + patience;
  std::chrono::microseconds nap(200);
  while (true) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return FileLock(std::move(fd));
    if (errno != EWOULDBLOCK && errno != EINTR) return std::nullopt;
    const auto now = SteadyClock::now();
    if (now >= deadline) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
    const auto sleep_for = std::min(nap, left);
    timespec ts{static_cast<time_t>(sleep_for.count() / 1'000'000),
                static_cast<long>((sleep_for.count() % 1'000'000) * 1000)};
    (void)::nanosleep(&ts, nullptr);
    nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace platform
