#include "platform/process_table.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/clock.hpp"
#include "platform/process.hpp"

namespace {

using namespace std::chrono_literals;

const std::string kChild = VREL_TEST_CHILD_EXE;

TEST(ProcessTable, ThisProcessHasItsParentAndAPlausibleStartTime) {
  const auto self = platform::read_process(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent, static_cast<std::uint32_t>(::getppid()));
  const auto now = static_cast<std::uint64_t>(platform::unix_seconds());
  EXPECT_LE(self->start_unix, now);
  EXPECT_GT(self->start_unix + 3600, now);  // a test process is younger than an hour
  const auto table = platform::read_process_table();
  const auto found = std::find_if(table.begin(), table.end(), [&](const platform::ProcessEntry& e) {
    return e.pid == self->pid;
  });
  ASSERT_NE(found, table.end());
  EXPECT_EQ(found->start_unix, self->start_unix);
  EXPECT_EQ(found->parent, self->parent);
}

TEST(ProcessTable, ChildIsListedWithItsArgumentsUntilItEnds) {
  auto child = platform::spawn({kChild, "sleep", "30"}, {});
  ASSERT_TRUE(child);
  const auto pid = static_cast<std::uint32_t>(child->pid());
  const auto entry = platform::read_process(pid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->parent, static_cast<std::uint32_t>(::getpid()));
  // The command line reads empty for a moment while the new program is set up.
  auto arguments = platform::read_process_arguments(pid);
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (arguments && arguments->empty() && std::chrono::steady_clock::now() < until) {
    platform::sleep_for(5ms);
    arguments = platform::read_process_arguments(pid);
  }
  ASSERT_TRUE(arguments);
  EXPECT_EQ(*arguments, (std::vector<std::string>{kChild, "sleep", "30"}));
  // Killed but not yet reaped: an ended process no longer counts.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (platform::read_process(pid) && std::chrono::steady_clock::now() < deadline) platform::sleep_for(5ms);
  EXPECT_FALSE(platform::read_process(pid));
  (void)child->kill();
  EXPECT_FALSE(platform::read_process(pid));
}

TEST(ProcessTable, UnknownIdsHaveNoEntry) {
  EXPECT_FALSE(platform::read_process(0));
  EXPECT_FALSE(platform::read_process(0x7FFFFFF0u));
  EXPECT_FALSE(platform::read_process_arguments(0x7FFFFFF0u));
}

}  // namespace
