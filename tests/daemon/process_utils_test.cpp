/*
 * Tests the process helpers that decide whether a recorded daemon identity is still alive and that
 * signal a daemon's whole process tree. Live tests spawn the test child executable or a shell,
 * poll the process table until descendants appear, call signal_process_tree_as, then check the
 * outcome and which processes survive. Pure tests feed hand-built tables to tree_signal_order and
 * signal_tree_in. Signalling tests run in their own pid namespace, so only processes they started
 * can be reached; the two that switch user id skip unless run as root.
 */
#include "daemon/process_utils.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "support/pid_namespace.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ScratchDir;
using vrel_daemon::process_utils::ProcessIdentity;
using vrel_daemon::process_utils::TreeSignal;

// Path of the helper executable, fixed at build time; the tests run it in its sleep mode with 30
// as the argument.
const std::string kChild = VREL_TEST_CHILD_EXE;

// Aborts the whole test binary rather than failing one test, since every caller needs a live child
// to go on.
platform::Child start(const std::vector<std::string>& argv) {
  auto child = platform::spawn(argv, {});
  if (!child) std::abort();
  return std::move(*child);
}

std::uint32_t pid_of(const platform::Child& child) { return static_cast<std::uint32_t>(child.pid()); }

// Zero means the process could not be read; the identity check treats a zero start as unknown, so
// callers that need a real start assert it is nonzero.
std::uint64_t start_of(std::uint32_t pid) {
  const auto entry = platform::read_process(pid);
  return entry ? entry->start_unix : 0;
}

// Waits up to two seconds for the child to end; gives its exit code.
std::optional<int> ended(platform::Child& child) {
  // nullopt means the child was still running after two seconds; a signal death shows as the
  // negated signal number, as the -SIGTERM checks expect.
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
  // The same pid with a start 100 off models a reused id, so the identity must count as dead.
  EXPECT_FALSE(vrel_daemon::process_utils::identity_is_alive({pid, start - 100}));
  (void)child.kill();
  // Once the child is killed, even the exact start time no longer matches a live process.
  EXPECT_FALSE(vrel_daemon::process_utils::identity_is_alive({pid, start}));
}

TEST(TreeOrder, ChildrenBeforeParentsRootLast) {
  // 10 -> 11 -> 13, 10 -> 12; 20 is another tree.
  const std::vector<platform::ProcessEntry> table = {
      {10, 1, 0}, {11, 10, 0}, {12, 10, 0}, {13, 11, 0}, {20, 1, 0}, {21, 20, 0}};
  const auto order = vrel_daemon::process_utils::tree_signal_order(table, 10);
  // Four ids: root 10 and its three descendants, nothing from the other tree.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order.back(), 10u);
  const auto at = [&](std::uint32_t pid) { return std::find(order.begin(), order.end(), pid) - order.begin(); };
  EXPECT_LT(at(13), at(11));
  EXPECT_LT(at(11), at(10));
  EXPECT_LT(at(12), at(10));
  // A root missing from the table yields just itself.
  EXPECT_EQ(vrel_daemon::process_utils::tree_signal_order(table, 99), (std::vector<std::uint32_t>{99}));
}

TEST(TreeOrder, ParentLoopOfATornReadEnds) {
  // 30 and 31 name each other as parent; the walk must visit each once and stop rather than loop,
  // giving child 31 before root 30.
  const std::vector<platform::ProcessEntry> table = {{30, 31, 0}, {31, 30, 0}};
  EXPECT_EQ(vrel_daemon::process_utils::tree_signal_order(table, 30), (std::vector<std::uint32_t>{31, 30}));
}

// The command line a client starts the daemon of `state` with, after `head`; test_child
// ignores arguments after its mode's own.
std::vector<std::string> as_daemon_of(std::vector<std::string> head, const std::string& state) {
  // Appends the three words runs_daemon_of looks for, adjacent and in the order it requires.
  head.insert(head.end(), {"__daemon", "--state-dir", state});
  return head;
}

// Waits up to five seconds until `count` processes have `parent`; gives their ids.
std::vector<std::uint32_t> children_of(std::uint32_t parent, std::size_t count) {
  std::vector<std::uint32_t> children;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The list is cleared and rebuilt from one full scan each pass, so the result never mixes
  // snapshots; on timeout it may hold fewer than count, which callers assert against.
  while (children.size() < count && std::chrono::steady_clock::now() < deadline) {
    children.clear();
    for (const auto& entry : platform::read_process_table()) {
      if (entry.parent == parent) children.push_back(entry.pid);
    }
    platform::sleep_for(5ms);
  }
  return children;
}

bool gone_within_two_seconds(std::uint32_t pid) {
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (platform::read_process(pid) && std::chrono::steady_clock::now() < until) platform::sleep_for(5ms);
  return !platform::read_process(pid);
}

TEST(ProcessTable, OwnersAreRead) {
  const auto self = platform::read_process(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(self);
  // The ~0u fallback makes an unreadable uid fail the comparison instead of passing by accident.
  EXPECT_EQ(self->real_uid.value_or(~0u), ::getuid());
  EXPECT_EQ(self->effective_uid.value_or(~0u), ::geteuid());
  EXPECT_TRUE(self->owned_by(::geteuid()));
  EXPECT_FALSE(platform::ProcessEntry{}.owned_by(0));  // ids unknown: owned by no one
}

TEST(DaemonCommandLine, TheThreeWordsInARow) {
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  struct Case {
    std::vector<std::string> arguments;
    bool daemon;
  };
  // The state folder matches when it resolves to the same folder, so a trailing slash or a .. path
  // counts, while the parent or a suffixed sibling does not. The three words must be adjacent and
  // in order, but other words may come before or after them. A missing folder value or an empty
  // command line never matches.
  const Case cases[] = {
      {{"/usr/bin/vrel_cmd_scan", "__daemon", "--state-dir", state}, true},
      {{"vrel", "--verbose", "__daemon", "--state-dir", state, "--extra"}, true},
      {{"vrel", "__daemon", "--state-dir", state + "/"}, true},  // the same folder
      {{"vrel", "__daemon", "--state-dir", state + "/../state"}, true},
      {{"vrel", "__daemon", "--state-dir", dir.path()}, false},  // another folder
      {{"vrel", "__daemon", "--state-dir", state + "-other"}, false},
      {{"vrel", "--state-dir", state, "__daemon"}, false},  // out of order
      {{"vrel", "__daemon", "-v", "--state-dir", state}, false},
      {{"vrel", "__daemon", "--state-dir"}, false},
      {{"sleep", "30"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vrel_daemon::process_utils::runs_daemon_of(c.arguments, state), c.daemon)
        << testing::PrintToString(c.arguments);
  }
}

TEST(SignalTree, ReachesEveryProcessBelowADaemonOfThisStateDirectory) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  // A shell with two children of its own, started as a daemon of `state`.
  auto shell = start(as_daemon_of({"/bin/sh", "-c", "'" + kChild + "' sleep 30 & '" + kChild + "' sleep 30 & wait"},
                                  state));
  const std::uint32_t root = pid_of(shell);
  // Waits for both background children so the signal meets a full tree.
  const auto children = children_of(root, 2);
  ASSERT_EQ(children.size(), 2u);
  // The background children would outlive the shell, so their ending shows the signal went down
  // the tree and not just to the root.
  const auto sent = vrel_daemon::process_utils::signal_process_tree_as({root, start_of(root)}, state, SIGTERM);
  EXPECT_EQ(sent.outcome, TreeSignal::Outcome::Sent);
  EXPECT_EQ(ended(shell), -SIGTERM);
  for (const std::uint32_t child : children) EXPECT_TRUE(gone_within_two_seconds(child)) << child;
}

TEST(SignalTree, WrongStartTimeSignalsNothing) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  auto child = start(as_daemon_of({kChild, "sleep", "30"}, state));
  const std::uint32_t pid = pid_of(child);
  // A start 5 off from the real one makes the recorded daemon count as gone, so nothing is
  // signalled and the child stays alive.
  const auto sent = vrel_daemon::process_utils::signal_process_tree_as({pid, start_of(pid) + 5}, state, SIGTERM);
  EXPECT_EQ(sent.outcome, TreeSignal::Outcome::Gone);
  EXPECT_TRUE(platform::read_process(pid));
}

TEST(SignalTree, ARootThatIsNotADaemonOfThisStateDirectoryGetsNothing) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  const std::string other = dir.make_dir("other");
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"a plain process", {kChild, "sleep", "30"}},
      {"the daemon of another state directory", as_daemon_of({kChild, "sleep", "30"}, other)},
      {"the daemon words apart", {kChild, "sleep", "30", "__daemon", "x", "--state-dir", state}},
  };
  for (const Case& c : cases) {
    auto child = start(c.argv);
    const std::uint32_t pid = pid_of(child);
    // The exact start time and a zero one alike: neither makes a process a daemon.
    for (const std::uint64_t recorded : {start_of(pid), std::uint64_t{0}}) {
      // SIGKILL makes any wrongful signal show up, since the survival check below would then fail.
      const auto sent = vrel_daemon::process_utils::signal_process_tree_as({pid, recorded}, state, SIGKILL);
      EXPECT_EQ(sent.outcome, TreeSignal::Outcome::Refused) << c.name;
      EXPECT_EQ(sent.reason, "not a daemon of this state directory") << c.name;
    }
    EXPECT_TRUE(platform::read_process(pid)) << c.name;
  }
}

TEST(SignalTree, ThisProcessAndInitAreNeverTheRoot) {
  VREL_IN_OWN_PID_NAMESPACE();
  // Here this test is the namespace's first process: id 1.
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  auto bystander = start({kChild, "sleep", "30"});
  const auto self = static_cast<std::uint32_t>(::getpid());
  // With this process as pid 1 in the namespace, it is refused under the pid-1-or-below rule, and
  // the bystander child must survive too.
  const auto sent = vrel_daemon::process_utils::signal_process_tree_as({self, 0}, state, SIGTERM);
  EXPECT_EQ(sent.outcome, TreeSignal::Outcome::Refused);
  EXPECT_EQ(sent.reason, "pid 1 or below");
  EXPECT_TRUE(platform::read_process(pid_of(bystander)));
}

TEST(SignalTree, ADaemonOfAnotherUserIsNotSignalled) {
  VREL_IN_OWN_PID_NAMESPACE();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  // setpriv switches to uid and gid 65534 before running the shell, so the daemon's command line
  // ends up owned by another user.
  auto other = start(as_daemon_of({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   "/bin/sh", "-c", "sleep 30"},
                                  state));
  // setpriv hands over to the shell, which keeps the arguments it was given.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::optional<platform::ProcessEntry> entry;
  // Polls because the uid changes only once setpriv has acted; until then the process still
  // belongs to root.
  while (std::chrono::steady_clock::now() < deadline) {
    entry = platform::read_process(pid_of(other));
    if (entry && entry->real_uid == 65534u) break;
    platform::sleep_for(5ms);
  }
  ASSERT_TRUE(entry && entry->owned_by(65534));
  // The process carries the daemon words, yet the owner check must refuse it, even with an unknown
  // start.
  const auto sent = vrel_daemon::process_utils::signal_process_tree_as({pid_of(other), 0}, state, SIGKILL);
  EXPECT_EQ(sent.outcome, TreeSignal::Outcome::Refused);
  EXPECT_EQ(sent.reason, "owned by another user");
  EXPECT_TRUE(platform::read_process(pid_of(other)));
}

TEST(SignalTree, ProcessesOfAnotherUserBelowTheDaemonAreLeftAlone) {
  VREL_IN_OWN_PID_NAMESPACE();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  // One child drops to uid 65534 through setpriv and the other stays with this user; both sit
  // directly under the daemon shell.
  auto daemon = start(as_daemon_of(
      {"/bin/sh", "-c",
       "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sleep 30 & '" + kChild + "' sleep 30 & wait"},
      state));
  const std::uint32_t root = pid_of(daemon);
  auto children = children_of(root, 2);
  ASSERT_EQ(children.size(), 2u);
  std::uint32_t foreign = 0;
  std::uint32_t own = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Tells the children apart: ownership by 65534 marks the foreign one, and argv[0] equal to the
  // helper path marks this user's one. Polled because setpriv changes the uid only after it
  // starts.
  while ((foreign == 0 || own == 0) && std::chrono::steady_clock::now() < deadline) {
    for (const std::uint32_t child : children) {
      const auto entry = platform::read_process(child);
      if (entry && entry->owned_by(65534)) foreign = child;
      const auto arguments = platform::read_process_arguments(child);
      if (arguments && !arguments->empty() && arguments->front() == kChild) own = child;
    }
    platform::sleep_for(5ms);
  }
  ASSERT_NE(foreign, 0u);
  ASSERT_NE(own, 0u);
  // The outcome is Sent even though one descendant is skipped; only this user's processes below
  // the root are killed.
  const auto sent = vrel_daemon::process_utils::signal_process_tree_as({root, 0}, state, SIGKILL);
  EXPECT_EQ(sent.outcome, TreeSignal::Outcome::Sent);
  EXPECT_EQ(ended(daemon), -SIGKILL);
  EXPECT_TRUE(gone_within_two_seconds(own));
  EXPECT_TRUE(platform::read_process(foreign));
  ::kill(static_cast<pid_t>(foreign), SIGKILL);  // ours to clean up: this namespace's
}

TEST(SignalTree, NeverThisProcessItsAncestorsInitOrAnotherUser) {
  VREL_IN_OWN_PID_NAMESPACE();
  // A tree rooted at init that holds this process: only the unrelated child of this
  // user is signalled.
  auto child = start({kChild, "sleep", "30"});
  auto stranger = start({kChild, "sleep", "30"});
  const auto self = static_cast<std::uint32_t>(::getpid());
  const std::uint32_t uid = ::geteuid();
  const std::uint32_t other_uid = uid + 1;
  // Table with init at the root, this process under it, and two children. Both really belong to
  // this user, but the stranger's entry records a different uid.
  const std::vector<platform::ProcessEntry> table = {
      {1, 0, 0, uid, uid},
      {self, 1, 0, uid, uid},
      {pid_of(child), self, 0, uid, uid},
      {pid_of(stranger), self, 0, other_uid, other_uid},
  };
  // signal_tree_in must go by the table's owners and skip pid 1 and this process, signalling only
  // the child whose recorded uid matches.
  vrel_daemon::process_utils::signal_tree_in(table, 1, SIGTERM);
  EXPECT_EQ(ended(child), -SIGTERM);
  // The stranger survives only because its table entry names another uid, which shows the recorded
  // owner decides.
  EXPECT_TRUE(platform::read_process(pid_of(stranger)));
}

}  // namespace
