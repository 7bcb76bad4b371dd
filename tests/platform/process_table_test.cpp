/*
 * Tests the process table reader: read_process and read_process_table for this process and a
 * spawned child, read_process_arguments for the child's command line, and parse_proc_stat on built
 * stat lines. The child test runs in its own PID namespace through a support macro. It spawns the
 * helper executable named by VREL_TEST_CHILD_EXE and tells it to sleep, so it stays alive while it
 * is inspected.
 */
#include "platform/process_table.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "support/pid_namespace.hpp"

namespace {

using namespace std::chrono_literals;

const std::string kChild = VREL_TEST_CHILD_EXE;

TEST(ProcessTable, ThisProcessHasItsParentAndAPlausibleStartTime) {
  const auto self = platform::read_process(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->parent, static_cast<std::uint32_t>(::getppid()));
  // start_unix is in Unix seconds, so it is compared directly with unix_seconds.
  const auto now = static_cast<std::uint64_t>(platform::unix_seconds());
  EXPECT_LE(self->start_unix, now);
  EXPECT_GT(self->start_unix + 3600, now);  // a test process is younger than an hour
  // The full table must report the same start time and parent for this process as the single read
  // does.
  const auto table = platform::read_process_table();
  const auto found = std::find_if(table.begin(), table.end(), [&](const platform::ProcessEntry& e) {
    return e.pid == self->pid;
  });
  ASSERT_NE(found, table.end());
  EXPECT_EQ(found->start_unix, self->start_unix);
  EXPECT_EQ(found->parent, self->parent);
}

TEST(ProcessTable, ChildIsListedWithItsArgumentsUntilItEnds) {
  VREL_IN_OWN_PID_NAMESPACE();
  auto child = platform::spawn({kChild, "sleep", "30"}, {});
  ASSERT_TRUE(child);
  const auto pid = static_cast<std::uint32_t>(child->pid());
  const auto entry = platform::read_process(pid);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->parent, static_cast<std::uint32_t>(::getpid()));
  // The command line reads empty for a moment while the new program is set up.
  auto arguments = platform::read_process_arguments(pid);
  const auto until = std::chrono::steady_clock::now() + 5s;
  // Poll every 5 ms for up to 5 s while the read succeeds but is empty. A failed read ends the
  // loop, and the ASSERT below reports it.
  while (arguments && arguments->empty() && std::chrono::steady_clock::now() < until) {
    platform::sleep_for(5ms);
    arguments = platform::read_process_arguments(pid);
  }
  ASSERT_TRUE(arguments);
  EXPECT_EQ(*arguments, (std::vector<std::string>{kChild, "sleep", "30"}));
  // Killed but not yet reaped: an ended process no longer counts.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // Poll until read_process stops reporting the killed process, which it must do while the process
  // is still an unreaped zombie.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (platform::read_process(pid) && std::chrono::steady_clock::now() < deadline) platform::sleep_for(5ms);
  EXPECT_FALSE(platform::read_process(pid));
  (void)child->kill();
  // After child->kill, whose result is ignored, the process still has no entry.
  EXPECT_FALSE(platform::read_process(pid));
}

// A /proc/<pid>/stat line as Linux writes it: pid, (comm), state, parent, then the other
// fields, with the start time as field 22 and 52 fields in all.
std::string stat_line(std::string_view comm, std::string_view state, std::string_view parent,
                      std::string_view start) {
  // The pid is fixed at 4242. Fields 5 to 52 hold their own number as text, except field 22, which
  // holds start, so a misread field shows up as a wrong number.
  std::string line = "4242 (" + std::string(comm) + ") " + std::string(state) + " " + std::string(parent);
  for (int field = 5; field <= 52; ++field) {
    line += ' ';
    line += field == 22 ? std::string(start) : std::to_string(field);
  }
  return line + "\n";
}

TEST(ProcessTable, ParsesStatLines) {
  const std::string whole = stat_line("sleep", "S", "17", "123456");
  // parsed says whether a line yields a ProcStat at all. Within a parsed line, a parent or start
  // time that is not a non-negative decimal number is absent rather than failing the whole line.
  // The states Z, X and x mark the process as ended.
  const struct {
    std::string line;
    bool parsed;
    bool ended;
    std::optional<std::uint32_t> parent;
    std::optional<std::uint64_t> start_ticks;
  } cases[] = {
      {whole, true, false, 17, 123456},
      {stat_line("Web Content", "R", "1", "99"), true, false, 1, 99},
      // The name ends at the last ')': what looks like fields inside it is name.
      {stat_line("a) Z 666 (b", "S", "17", "5"), true, false, 17, 5},
      {stat_line(")", "S", "0", "5"), true, false, 0, 5},
      {stat_line("x", "Z", "17", "5"), true, true, 17, 5},
      {stat_line("x", "X", "17", "5"), true, true, 17, 5},
      {stat_line("x", "x", "17", "5"), true, true, 17, 5},
      {stat_line("x", "S", "parent", "5"), true, false, std::nullopt, 5},
      {stat_line("x", "S", "-1", "5"), true, false, std::nullopt, 5},
      {stat_line("x", "S", "17", "5s"), true, false, 17, std::nullopt},
      {stat_line("x", "S", "17", ""), true, false, 17, std::nullopt},
      // Cut short: the start time is field 22.
      {whole.substr(0, whole.find(" 123456")), false, false, std::nullopt, std::nullopt},
      {whole.substr(0, whole.find(" 123456") + 7), true, false, 17, 123456},
      {"4242 (sleep)", false, false, std::nullopt, std::nullopt},
      {"4242 (sleep) S 17", false, false, std::nullopt, std::nullopt},
      {"4242 sleep S 17", false, false, std::nullopt, std::nullopt},
      {"", false, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<platform::ProcStat> got = platform::parse_proc_stat(c.line);
    ASSERT_EQ(got.has_value(), c.parsed) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->ended, c.ended) << c.line;
    EXPECT_EQ(got->parent, c.parent) << c.line;
    EXPECT_EQ(got->start_ticks, c.start_ticks) << c.line;
  }
}

TEST(ProcessTable, UnknownIdsHaveNoEntry) {
  // Pid 0 and a very large id both come back with no entry and no arguments.
  EXPECT_FALSE(platform::read_process(0));
  EXPECT_FALSE(platform::read_process(0x7FFFFFF0u));
  EXPECT_FALSE(platform::read_process_arguments(0x7FFFFFF0u));
}

}  // namespace
