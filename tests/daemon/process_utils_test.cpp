#include "daemon/process_utils.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/process.hpp"

namespace {

using namespace std::chrono_literals;
using vrel_daemon::process_utils::ProcessIdentity;

const std::string kChild = VREL_TEST_CHILD_EXE;

platform::Child start(const std::vector<std::string>& argv) {
  auto child = platform::spawn(argv, {});
  if (!child) std::abort();
  return std::move(*child);
}

std::uint32_t pid_of(const platform::Child& child) { return static_cast<std::uint32_t>(child.pid()); }

std::uint64_t start_of(std::uint32_t pid) {
  const auto entry = platform::read_process(pid);
  return entry ? entry->start_unix : 0;
}

// Waits up to two seconds for the child to end; gives its exit code.
std::optional<int> ended(platform::Child& child) {
  auto code = child.wait(2s);
  if (!code) return std::nullopt;
  return *code;
}

TEST(Identity, AliveWhenStartTimesMatchOrOneIsUnknown) {
  auto child = start({kChild, "sleep", "30"});
  const std::uint32_t pid = pid_of(child);
  const std::uint64_t start = start_of(pid);
  ASSERT_NE(start, 0u);
  EXPECT_TRUE(vrel_daemon::process_utils::identity_is_alive({pid, start}));
  EXPECT_TRUE(vrel_daemon::process_utils::identity_is_alive({pid, 0}));
  EXPECT_FALSE(vrel_daemon::process_utils::identity_is_alive({pid, start - 100}));
  (void)child.kill();
  EXPECT_FALSE(vrel_daemon::process_utils::identity_is_alive({pid, start}));
}

TEST(TreeOrder, ChildrenBeforeParentsRootLast) {
  // 10 -> 11 -> 13, 10 -> 12; 20 is another tree.
  const std::vector<platform::ProcessEntry> table = {
      {10, 1, 0}, {11, 10, 0}, {12, 10, 0}, {13, 11, 0}, {20, 1, 0}, {21, 20, 0}};
  const auto order = vrel_daemon::process_utils::tree_signal_order(table, 10);
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order.back(), 10u);
  const auto at = [&](std::uint32_t pid) { return std::find(order.begin(), order.end(), pid) - order.begin(); };
  EXPECT_LT(at(13), at(11));
  EXPECT_LT(at(11), at(10));
  EXPECT_LT(at(12), at(10));
  EXPECT_EQ(vrel_daemon::process_utils::tree_signal_order(table, 99), (std::vector<std::uint32_t>{99}));
}

TEST(TreeOrder, ParentLoopOfATornReadEnds) {
  const std::vector<platform::ProcessEntry> table = {{30, 31, 0}, {31, 30, 0}};
  EXPECT_EQ(vrel_daemon::process_utils::tree_signal_order(table, 30), (std::vector<std::uint32_t>{31, 30}));
}

TEST(SignalTree, ReachesEveryProcessBelowTheRoot) {
  // A shell with two children of its own.
  auto shell = start({"/bin/sh", "-c", "'" + kChild + "' sleep 30 & '" + kChild + "' sleep 30 & wait"});
  const std::uint32_t root = pid_of(shell);
  std::vector<std::uint32_t> children;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (children.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    children.clear();
    for (const auto& entry : platform::read_process_table()) {
      if (entry.parent == root) children.push_back(entry.pid);
    }
    platform::sleep_for(5ms);
  }
  ASSERT_EQ(children.size(), 2u);
  vrel_daemon::process_utils::signal_process_tree_as({root, start_of(root)}, SIGTERM);
  EXPECT_EQ(ended(shell), -SIGTERM);
  for (const std::uint32_t child : children) {
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (platform::read_process(child) && std::chrono::steady_clock::now() < until) platform::sleep_for(5ms);
    EXPECT_FALSE(platform::read_process(child)) << child;
  }
}

TEST(SignalTree, WrongStartTimeSignalsNothing) {
  auto child = start({kChild, "sleep", "30"});
  const std::uint32_t pid = pid_of(child);
  vrel_daemon::process_utils::signal_process_tree_as({pid, start_of(pid) + 5}, SIGTERM);
  EXPECT_TRUE(platform::read_process(pid));
}

TEST(SignalTree, UnknownStartTimeOnlyReachesTheDaemonMode) {
  // A process whose start time cannot be compared is signalled only when it runs the
  // daemon mode: the id may belong to anything by now.
  auto plain = start({kChild, "sleep", "30"});
  vrel_daemon::process_utils::signal_process_tree_as({pid_of(plain), 0}, SIGTERM);
  EXPECT_TRUE(platform::read_process(pid_of(plain)));

  // test_child ignores arguments after its mode's own.
  auto daemon = start({kChild, "sleep", "30", "__daemon"});
  vrel_daemon::process_utils::signal_process_tree_as({pid_of(daemon), 0}, SIGTERM);
  EXPECT_EQ(ended(daemon), -SIGTERM);
}

TEST(SignalTree, NeverThisProcessItsAncestorsOrInit) {
  // A tree rooted at init that holds this process: only the unrelated child is signalled.
  auto child = start({kChild, "sleep", "30"});
  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto parent = static_cast<std::uint32_t>(::getppid());
  const std::vector<platform::ProcessEntry> table = {
      {1, 0, 0}, {parent, 1, 0}, {self, parent, 0}, {pid_of(child), self, 0}};
  vrel_daemon::process_utils::signal_tree_in(table, 1, SIGTERM);
  EXPECT_EQ(ended(child), -SIGTERM);
  // Still here to tell.
  SUCCEED();
}

}  // namespace
