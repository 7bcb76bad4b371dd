/*
 * Checks that SteadyClock reads the same time base as std::chrono::steady_clock, never goes
 * backwards across repeated reads, and serves as the clock of a standard condition-variable
 * deadline. It also checks that unix_seconds matches std::time.
 */
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

namespace platform {
namespace {

TEST(PlatformClock, SteadyClockAgreesWithTheLibraryClockAndNeverGoesBack) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto library = std::chrono::steady_clock::now().time_since_epoch();
  auto previous = SteadyClock::now();
  // The two clocks are read a moment apart, so a gap under one second counts as agreement.
  EXPECT_LT(duration_cast<milliseconds>(previous.time_since_epoch() - library).count(), 1000);
  for (int i = 0; i < 1000; ++i) {
    const auto now = SteadyClock::now();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(PlatformClock, WaitsUntilAnInstantOfTheClock) {
  std::mutex mutex;
  std::condition_variable ready;
  std::unique_lock lock(mutex);
  const auto start = SteadyClock::now();
  // The predicate never holds, so wait_until can only return false once the 20 ms deadline
  // computed on SteadyClock has passed.
  const bool woke = ready.wait_until(lock, start + std::chrono::milliseconds(20), [] { return false; });
  EXPECT_FALSE(woke);
  EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(20));
}

TEST(PlatformClock, UnixSecondsAgreeWithTheLibrary) {
  // Bracketing the call with two std::time reads tolerates a second boundary falling between them.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t ours = unix_seconds();
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_GE(ours, before);
  EXPECT_LE(ours, after);
}

}  // namespace
}  // namespace platform
