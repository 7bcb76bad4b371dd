#pragma once
// Clocks read with plain system calls. The usual fast path maps two kernel pages into the
// process (the vDSO); a process that lives a couple of milliseconds and reads the clock
// a handful of times pays more for first-touching those pages than for the calls.

#include <chrono>
#include <cstdint>

namespace platform {

// Monotonic time, a drop-in for std::chrono::steady_clock.
struct SteadyClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<SteadyClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// Seconds since 1970 (0 for an earlier clock).
[[nodiscard]] std::int64_t unix_seconds() noexcept;

// Sleeps for `span` (the whole of it, also when a signal interrupts).
void sleep_for(std::chrono::nanoseconds span) noexcept;

}  // namespace platform
