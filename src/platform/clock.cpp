/*
 * Reads the monotonic and real-time clocks through read_clock, which on Linux makes the system
 * call directly, and sleeps for a whole span.
 */
#include "platform/clock.hpp"

#include <time.h>

#include <cerrno>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

timespec read_clock(clockid_t id) noexcept {
  // Zeroed, so a failed read, whose result is ignored, gives zero.
  timespec ts{};
#if defined(__linux__) && defined(SYS_clock_gettime)
  (void)::syscall(SYS_clock_gettime, id, &ts);
#else
  (void)::clock_gettime(id, &ts);
#endif
  return ts;
}

}  // namespace

SteadyClock::time_point SteadyClock::now() noexcept {
  const timespec ts = read_clock(CLOCK_MONOTONIC);
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

std::int64_t unix_seconds() noexcept {
  const timespec ts = read_clock(CLOCK_REALTIME);
  return ts.tv_sec < 0 ? 0 : static_cast<std::int64_t>(ts.tv_sec);
}

void sleep_for(std::chrono::nanoseconds span) noexcept {
  if (span.count() <= 0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(span.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(span.count() % 1'000'000'000);
  // nanosleep stores the time left in ts, so a retry after a signal sleeps only the rest.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
