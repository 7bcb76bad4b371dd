/*
 * Tests the process API by launching a helper executable whose first argument selects a behaviour,
 * such as emitting text, exiting, signalling itself or sleeping. The helper is started through
 * spawn, spawn_shell or spawn_detached. A Child handle is driven in one of two ways. One is
 * read_line on one stream with a time-out, then wait, try_wait or kill. The other is exchange,
 * which writes stdin while collecting both outputs up to a per-stream byte limit. Exit codes come
 * back as the code itself, and a death by signal as the negated signal number. Tests that kill
 * processes or probe pids afterwards run in their own pid namespace.
 */
#include "platform/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/pid_namespace.hpp"
#include "support/scratch_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::LineOutcome;
using platform::OutputMode;
using platform::OutputStream;
using platform::ProcessErrorKind;
using platform::SpawnOptions;
using platform::StdinMode;

// VREL_TEST_CHILD_EXE is set at build time; start prepends this path as argv[0], so callers name
// only the helper's mode and its arguments.
const std::string kChild = VREL_TEST_CHILD_EXE;

// On a spawn failure the error text goes into the test log and the whole binary aborts, because
// there is no Child to return and callers would dereference an empty result.
platform::Child start(std::vector<std::string> args, SpawnOptions options = {}) {
  args.insert(args.begin(), kChild);
  auto child = platform::spawn(args, options);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().text());
  if (!child) std::abort();
  return std::move(*child);
}

// Every line of `stream` until its end, failing the test on a time-out.
std::vector<std::string> all_lines(platform::Child& child, OutputStream stream) {
  std::vector<std::string> lines;
  for (;;) {
    // Each line gets its own 10-second bound, so a hung child fails the test instead of stalling
    // it.
    auto read = child.read_line(stream, 10s);
    EXPECT_TRUE(read.has_value());
    if (!read) return lines;
    if (read->outcome == LineOutcome::EndOfStream) return lines;
    // A TimedOut outcome ends collection here, returning the lines gathered so far.
    EXPECT_EQ(read->outcome, LineOutcome::Line);
    if (read->outcome != LineOutcome::Line) return lines;
    lines.push_back(read->text);
  }
}

// kill with signal 0 only checks existence; a zombie still answers it, so this is true only once
// the process has also been reaped.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Process, SeparateStreamsDeliverNonEmptyLinesWithoutLineEnds) {
  // "1:" text goes to stdout and "2:" text to stderr. Traced: "1:\n\n" gives two empty lines that
  // are dropped, "out2\r\n" loses both \r and \n, "2:\r\n" is an empty line and is dropped, and
  // the unterminated "tail" still counts as a last line.
  auto child = start({"emit", "1:out1\n", "2:err1\n", "1:\n\n", "1:out2\r\n", "2:\r\n", "1:tail"});
  EXPECT_EQ(all_lines(child, OutputStream::Stdout), (std::vector<std::string>{"out1", "out2", "tail"}));
  EXPECT_EQ(all_lines(child, OutputStream::Stderr), (std::vector<std::string>{"err1"}));
  // The end of a stream is reported again on later reads.
  auto again = child.read_line(OutputStream::Stdout, 10ms);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->outcome, LineOutcome::EndOfStream);
  EXPECT_EQ(child.wait(10s).value_or(-100), 0);
}

TEST(Process, MergedOutputKeepsTheOrderOfWrites) {
  SpawnOptions options;
  options.output = OutputMode::Merged;
  auto child = start({"emit", "1:a\n", "2:b\n", "1:c\n"}, options);
  EXPECT_EQ(all_lines(child, OutputStream::Merged), (std::vector<std::string>{"a", "b", "c"}));
  // With merged output there is no separate stderr to read, so asking for it is rejected as
  // InvalidInput rather than reported as end of stream.
  auto err = child.read_line(OutputStream::Stderr, 10ms);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().kind, ProcessErrorKind::InvalidInput);
}

TEST(Process, MergedReadOfSeparateStreamsTakesLinesOfBoth) {
  // A Merged read of a child with separate pipes takes lines as they arrive from either pipe, in
  // no fixed order, hence the sort before comparing.
  auto child = start({"emit", "1:a\n", "2:b\n", "1:c\n", "2:d"});
  auto lines = all_lines(child, OutputStream::Merged);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(Process, ExitCodesAndSignals) {
  VREL_IN_OWN_PID_NAMESPACE();
  const struct {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"exit", "0"}, 0},
      {{"exit", "7"}, 7},
      {{"exit", "255"}, 255},
      {{"self-signal", "15"}, -SIGTERM},
      {{"self-signal", "9"}, -SIGKILL},
  };
  for (const auto& c : cases) {
    auto child = start(c.args);
    // 255 is the largest exit code; a child ended by SIGTERM reports -15 and one ended by SIGKILL
    // reports -9.
    EXPECT_EQ(child.wait(10s).value_or(-1000), c.code) << c.args[0] << " " << c.args[1];
    // A reaped child keeps its code.
    EXPECT_EQ(child.try_wait().value_or(std::nullopt).value_or(-1000), c.code);
    // kill after the child is reaped returns the stored code instead of an error.
    EXPECT_EQ(child.kill().value_or(-1000), c.code);
  }
}

TEST(Process, WaitTimeOutNeverKills) {
  VREL_IN_OWN_PID_NAMESPACE();
  auto child = start({"sleep", "30"});
  // A wait that runs out of time returns a TimedOut error and leaves the child running; try_wait
  // then gives an empty optional, meaning still running.
  const auto waited = child.wait(100ms);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, ProcessErrorKind::TimedOut);
  EXPECT_EQ(waited.error().text(), "process timed out");
  auto running = child.try_wait();
  ASSERT_TRUE(running.has_value());
  EXPECT_FALSE(running->has_value());
  EXPECT_FALSE(process_gone(child.pid()));
  EXPECT_EQ(child.kill().value_or(0), -SIGKILL);
}

TEST(Process, ReadTimeOutWhileTheChildIsQuiet) {
  auto child = start({"sleep", "30"});
  const auto before = std::chrono::steady_clock::now();
  auto read = child.read_line(OutputStream::Stdout, 100ms);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->outcome, LineOutcome::TimedOut);
  // read_line waits out the whole time-out before reporting TimedOut.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
  // A zero time-out acts as a poll and reports TimedOut at once when nothing is buffered.
  auto zero = child.read_line(OutputStream::Stderr, 0ms);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->outcome, LineOutcome::TimedOut);
}

TEST(Process, KillEndsAChildThatIgnoresTerm) {
  VREL_IN_OWN_PID_NAMESPACE();
  auto child = start({"ignore-term", "30"});
  EXPECT_EQ(child.kill().value_or(0), -SIGKILL);
  // This holds right after kill returns, so kill also reaps: an unreaped zombie would still answer
  // kill(pid, 0).
  EXPECT_TRUE(process_gone(child.pid()));
}

TEST(Process, DestroyingARunningChildKillsAndReapsIt) {
  // The last look names the pid after its reaping, when the system may have given it to
  // another process: only this namespace's processes can hold it.
  VREL_IN_OWN_PID_NAMESPACE();
  pid_t pid = -1;
  {
    auto child = start({"sleep", "30"});
    pid = child.pid();
    platform::Child moved = std::move(child);  // ownership moves with the handle
    EXPECT_EQ(moved.pid(), pid);
    EXPECT_FALSE(process_gone(pid));
  }
  // Both handles are destroyed at the closing brace, and the process must be gone afterwards,
  // zombie included.
  EXPECT_TRUE(process_gone(pid));
}

TEST(Process, NullStdinGivesImmediateEndOfInput) {
  // Without a piped stdin the helper reads end of input at once, prints nothing and exits 0.
  auto child = start({"echo-stdin"});
  EXPECT_TRUE(all_lines(child, OutputStream::Stdout).empty());
  EXPECT_EQ(child.wait(10s).value_or(-1), 0);
  // Non-empty input needs a piped stdin, and this is refused even after the child has exited.
  auto write = child.exchange("x", 1s);
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().kind, ProcessErrorKind::InvalidInput);
}

TEST(Process, CompleteEnvironmentAndWorkingDirectory) {
  test_support::ScratchDir dir;
  SpawnOptions options;
  // The given list replaces the whole environment, and the value with a space arrives intact
  // because no shell splits it.
  options.environment = std::vector<std::string>{"VREL_X=one two", "OTHER=1"};
  options.working_dir = dir.path();
  {
    auto child = start({"env", "VREL_X"}, options);
    EXPECT_EQ(all_lines(child, OutputStream::Stdout), (std::vector<std::string>{"VREL_X=one two"}));
  }
  {
    auto child = start({"env", "HOME"}, options);
    // HOME is absent from the replaced environment, and the env helper exits 3 when the variable
    // is missing.
    EXPECT_EQ(child.wait(10s).value_or(-1), 3);
  }
  {
    auto child = start({"pwd"}, options);
    EXPECT_EQ(all_lines(child, OutputStream::Stdout),
              (std::vector<std::string>{dir.path()}));
  }
}

TEST(Process, ProgramIsSearchedInTheChildsPath) {
  const std::filesystem::path exe(kChild);
  SpawnOptions options;
  // The program is looked up in the PATH of the child's environment, not the test's own: the first
  // entry does not exist, so the search goes on to the helper's folder.
  options.environment = std::vector<std::string>{"PATH=/nonexistent:" + exe.parent_path().string()};
  auto child = platform::spawn({exe.filename().string(), "exit", "4"}, options);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  EXPECT_EQ(child->wait(10s).value_or(-1), 4);
}

TEST(Process, ShellCommandString) {
  SpawnOptions options;
  // The string runs in a shell. printf gives "x" and then an empty line, which is dropped, and
  // "exit 3" becomes the child's code.
  auto child = platform::spawn_shell("echo one; echo two >&2; printf 'x\\n\\n'; exit 3", options);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  EXPECT_EQ(all_lines(*child, OutputStream::Stdout), (std::vector<std::string>{"one", "x"}));
  EXPECT_EQ(all_lines(*child, OutputStream::Stderr), (std::vector<std::string>{"two"}));
  EXPECT_EQ(child->wait(10s).value_or(-1), 3);
}

TEST(Process, OutputHeldOpenByABackgroundJobEndsInTimeOuts) {
  SpawnOptions options;
  options.output = OutputMode::Merged;
  // The background sleep inherits the merged pipe and keeps it open for about 3 s after the shell
  // exits. The wait still succeeds with 0, but read_line sees no end of stream and times out.
  auto child = platform::spawn_shell("sleep 3 & echo started", options);
  ASSERT_TRUE(child.has_value());
  auto first = child->read_line(OutputStream::Merged, 10s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->text, "started");
  EXPECT_EQ(child->wait(10s).value_or(-1), 0);
  auto next = child->read_line(OutputStream::Merged, 50ms);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->outcome, LineOutcome::TimedOut);
}

TEST(Process, EndlessOutputOnOneStreamDoesNotStallTheOther) {
  VREL_IN_OWN_PID_NAMESPACE();
  // yes writes "y" lines to stdout without end; the stderr read must still time out instead of
  // blocking behind the full stdout pipe.
  auto child = platform::spawn_shell("yes", SpawnOptions{});
  ASSERT_TRUE(child.has_value());
  auto quiet = child->read_line(OutputStream::Stderr, 200ms);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(quiet->outcome, LineOutcome::TimedOut);
  auto busy = child->read_line(OutputStream::Stdout, 10s);
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->text, "y");
  // A wait of 50 ms fails because yes never exits on its own.
  EXPECT_FALSE(child->wait(50ms).has_value());
  EXPECT_EQ(child->kill().value_or(0), -SIGKILL);
}

TEST(Process, LargeOutputIsDrainedWhileWaiting) {
  // More than a pipe holds, never read before the wait: the wait must still see the exit.
  auto child = start({"flood", "4000000"});
  // The line read afterwards is whole, so the output drained during the wait was kept, not
  // dropped.
  EXPECT_EQ(child.wait(10s).value_or(-1), 0);
  auto line = child.read_line(OutputStream::Stdout, 10s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->outcome, LineOutcome::Line);
  EXPECT_EQ(line->text.size(), 4000000u);
}

// --- exchange: input written while both outputs are collected ---------------------

platform::Child start_piped(std::vector<std::string> args) {
  SpawnOptions options;
  // exchange sends non-empty input only through a piped stdin.
  options.stdin_mode = StdinMode::Piped;
  return start(std::move(args), options);
}

TEST(ProcessExchange, CollectsBothStreamsAsLinesWithLineEnds) {
  auto child = start_piped({"emit", "1:out1\n", "2:err1\n", "1:\n\n", "1:out2\r\n", "2:\r\n", "1:tail"});
  auto ex = child.exchange("", 10s);
  ASSERT_TRUE(ex.has_value()) << ex.error().text();
  // Unlike read_line, exchange returns each stream as text in which every kept line ends in one
  // "\n". Empty lines are dropped, "\r\n" becomes "\n", and the unterminated "tail" gains one.
  EXPECT_EQ(ex->out, "out1\nout2\ntail\n");
  EXPECT_EQ(ex->err, "err1\n");
  EXPECT_EQ(ex->input, platform::InputOutcome::Written);
  EXPECT_FALSE(ex->timed_out);
  EXPECT_EQ(child.wait(10s).value_or(-1), 0);
}

TEST(ProcessExchange, InputLargerThanAPipeReachesAReader) {
  std::string payload;
  // 20000 numbered lines add up to far more than a pipe buffer holds.
  for (int i = 0; i < 20000; ++i) payload += "line " + std::to_string(i) + "\n";
  auto child = start_piped({"echo-stdin"});
  // The 64 MiB limit keeps the echoed copy untruncated. The child blocks writing output until
  // exchange reads it, so input and output must move together.
  auto ex = child.exchange(payload, 10s, {.kept_bytes_per_stream = 64 << 20});
  ASSERT_TRUE(ex.has_value());
  EXPECT_EQ(ex->input, platform::InputOutcome::Written);
  EXPECT_EQ(ex->out, payload);
  EXPECT_EQ(child.wait(10s).value_or(-1), 0);
}

TEST(ProcessExchange, AChildThatExitsWithoutReadingClosedItsInput) {
  // With a third argument the helper prints it and exits without reading stdin. The 4 MiB of input
  // then meets a closed pipe, which is reported as ClosedByChild and not as an input error.
  auto child = start_piped({"exit", "0", "bye"});
  auto ex = child.exchange(std::string(4 << 20, 'p'), 10s);
  ASSERT_TRUE(ex.has_value());
  EXPECT_EQ(ex->input, platform::InputOutcome::ClosedByChild);
  EXPECT_FALSE(ex->input_error.has_value());
  EXPECT_EQ(ex->out, "bye\n");
  EXPECT_FALSE(ex->timed_out);
  EXPECT_EQ(child.wait(10s).value_or(-1), 0);
}

TEST(ProcessExchange, AChildThatNeverReadsEndsTheExchangeAtTheTimeOut) {
  VREL_IN_OWN_PID_NAMESPACE();
  auto child = start_piped({"sleep", "30"});
  const auto started = std::chrono::steady_clock::now();
  // sleep never reads, so the input stays Unfinished and the exchange ends only at its time-out.
  auto ex = child.exchange(std::string(4 << 20, 'p'), 300ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(ex.has_value());
  EXPECT_EQ(ex->input, platform::InputOutcome::Unfinished);
  EXPECT_TRUE(ex->timed_out);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 30s);  // ended by the time-out, not by the child
  // The exchange never kills: the child still runs until it is killed.
  EXPECT_FALSE(child.wait(10ms).has_value());
  EXPECT_EQ(child.kill().value_or(0), -SIGKILL);
}

TEST(ProcessExchange, FloodingBothStreamsKeepsTheLimitAndStallsNeither) {
  auto child = start_piped({"flood-both", "8000000"});
  // Each stream keeps at most 100000 bytes; the rest is read and dropped, which lets the child
  // finish and exit 0.
  auto ex = child.exchange("", 30s, {.kept_bytes_per_stream = 100000});
  ASSERT_TRUE(ex.has_value());
  EXPECT_FALSE(ex->timed_out);
  EXPECT_TRUE(ex->out_truncated);
  EXPECT_TRUE(ex->err_truncated);
  EXPECT_EQ(ex->out.size(), 100000u);  // whole lines of 100 bytes each
  EXPECT_EQ(ex->err.size(), 100000u);
  EXPECT_EQ(child.wait(10s).value_or(-1), 0);
}

TEST(ProcessExchange, OneHugeLineIsCutAtTheLimit) {
  auto child = start_piped({"flood", "3000000"});
  // A single 3,000,000-byte line under a 1000-byte limit keeps its first 1000 bytes plus an added
  // "\n", so out is 1001 bytes. The line end is counted outside the limit.
  auto ex = child.exchange("", 30s, {.kept_bytes_per_stream = 1000});
  ASSERT_TRUE(ex.has_value());
  EXPECT_EQ(ex->out, std::string(1000, 'x') + "\n");
  EXPECT_TRUE(ex->out_truncated);
  EXPECT_FALSE(ex->err_truncated);
}

TEST(ProcessExchange, OutputHeldOpenAfterTheExitEndsWhenItGoesQuiet) {
  SpawnOptions options;
  options.stdin_mode = StdinMode::Piped;
  auto child = platform::spawn_shell("sleep 3 & echo started", options);
  ASSERT_TRUE(child.has_value());
  auto ex = child->exchange("payload", 10s);
  ASSERT_TRUE(ex.has_value());
  EXPECT_FALSE(ex->timed_out);  // ended by the quiet after the exit, long before the time-out
  EXPECT_EQ(ex->out, "started\n");
  // A 10 ms wait succeeds because the exchange ended only after the child had exited.
  EXPECT_EQ(child->wait(10ms).value_or(-1), 0);

  // An unterminated last line held open the same way is the child's last line all the same.
  auto unterminated = platform::spawn_shell("sleep 3 & printf started", options);
  ASSERT_TRUE(unterminated.has_value());
  auto rest = unterminated->exchange("", 10s);
  ASSERT_TRUE(rest.has_value());
  EXPECT_FALSE(rest->timed_out);
  EXPECT_EQ(rest->out, "started\n");
  EXPECT_EQ(unterminated->wait(10ms).value_or(-1), 0);
}

TEST(ProcessExchange, InputNeedsAPipe) {
  // The default stdin is not piped.
  auto child = start({"exit", "0"});
  auto refused = child.exchange("x", 1s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ProcessErrorKind::InvalidInput);
  // Empty input needs no pipe and is reported as Written.
  auto ex = child.exchange("", 10s);
  ASSERT_TRUE(ex.has_value());
  EXPECT_EQ(ex->input, platform::InputOutcome::Written);
}

TEST(ProcessExchange, KillEndsTheWholeGroup) {
  VREL_IN_OWN_PID_NAMESPACE();
  // `sh` starts a background sleep and waits on a foreground one; killing the child
  // must take both, and their pipes end.
  test_support::ScratchDir dir;
  SpawnOptions options;
  options.stdin_mode = StdinMode::Piped;
  options.working_dir = dir.path();
  // The shell writes the background sleep's pid into bg.pid in the working folder, then blocks on
  // the foreground sleep, so the exchange times out.
  auto child = platform::spawn_shell("sleep 30 & echo $! > bg.pid; sleep 30", options);
  ASSERT_TRUE(child.has_value());
  auto ex = child->exchange("", 300ms);
  ASSERT_TRUE(ex.has_value());
  EXPECT_TRUE(ex->timed_out);
  // On a busy machine the shell may not have started the background sleep yet: it is
  // killed only once it has.
  pid_t bg = 0;
  for (const auto wait_until = std::chrono::steady_clock::now() + 20s;
       bg <= 0 && std::chrono::steady_clock::now() < wait_until; std::this_thread::sleep_for(10ms)) {
    std::ifstream in(dir.path() + "/bg.pid");
    std::string line;
    // atoi gives 0 for an empty or partly written file, so the loop keeps polling until a positive
    // pid appears or 20 s pass.
    if (std::getline(in, line)) bg = static_cast<pid_t>(std::atoi(line.c_str()));
  }
  ASSERT_GT(bg, 0);
  EXPECT_EQ(child->kill().value_or(0), -SIGKILL);
  // Killed; it may linger as a zombie until its new parent reaps it.
  const auto until = std::chrono::steady_clock::now() + 5s;
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(bg) + "/stat");
    std::string pid_field, comm, state;
    // The third field of /proc/<pid>/stat is the state; the comm of sleep holds no space, so
    // splitting on whitespace reaches it. An unreadable entry means the process is gone, and "Z"
    // means killed but not yet reaped.
    gone = !(stat >> pid_field >> comm >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone || process_gone(bg));
}

TEST(Process, StartFailures) {
  test_support::ScratchDir dir;
  const struct {
    std::vector<std::string> argv;
    std::string working_dir;
    ProcessErrorKind kind;
  } cases[] = {
      {{}, "", ProcessErrorKind::InvalidInput},
      {{"vrel-no-such-program-anywhere"}, "", ProcessErrorKind::NotFound},
      {{dir.path() + "/missing"}, "", ProcessErrorKind::NotFound},
      {{kChild, "exit", "0"}, dir.path() + "/missing", ProcessErrorKind::NotFound},
      {{kChild, std::string("a\0b", 3)}, "", ProcessErrorKind::InvalidInput},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    options.working_dir = c.working_dir;
    auto child = platform::spawn(c.argv, options);
    ASSERT_FALSE(child.has_value()) << (c.argv.empty() ? "" : c.argv[0]);
    EXPECT_EQ(child.error().kind, c.kind) << child.error().text();
    // Every failure carries a readable message.
    EXPECT_FALSE(child.error().text().empty());
  }
}

TEST(Process, DetachedStartRunsInItsOwnSessionWithTheGivenEnvironment) {
  test_support::ScratchDir dir;
  platform::DetachedOptions options;
  options.working_dir = dir.path();
  options.environment = std::vector<std::string>{"VREL_MARK=detached", "PATH=/usr/bin:/bin"};
  // spawn_detached returns only the pid, not a Child, and nothing reaps that pid for the caller.
  auto pid = platform::spawn_detached({"sh", "-c", "echo \"$VREL_MARK\" > out.txt; sleep 1"}, options);
  ASSERT_TRUE(pid.has_value()) << pid.error().text();
  // A session id equal to the pid shows the process became a session leader.
  EXPECT_EQ(::getsid(*pid), *pid);
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);  // the test reaps what the caller would leave
  // out.txt lands in the given working folder and holds the value from the given environment.
  std::ifstream in(dir.path() + "/out.txt");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "detached");
}

TEST(Process, CurrentEnvironmentHoldsSetVariables) {
  ::setenv("VREL_PROCESS_TEST_VAR", "v=1", 1);
  // The variable is set after start-up, so the list reflects the live environment, and a value's
  // own '=' stays part of the entry.
  const auto env = platform::current_environment();
  EXPECT_NE(std::find(env.begin(), env.end(), "VREL_PROCESS_TEST_VAR=v=1"), env.end());
  ::unsetenv("VREL_PROCESS_TEST_VAR");
}

}  // namespace
