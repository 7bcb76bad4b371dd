/*
 * Exercises the daemon client against a fake daemon process and a scratch state directory. Covered
 * are probing an existing daemon, deciding by its version whether to reuse, replace or refuse it,
 * starting one only when VREL_ALLOW_DAEMON_SPAWN is exactly `1`, and exchanging request lines over
 * TCP or a local socket. Before any start, bring-up takes a lock file in the state directory and
 * cleans up: stale launch specs, snapshots of dead sessions and the daemon.json of a dead process.
 * Files it does not recognize are left untouched and logged. Settings carry short bounds, or one
 * call-wide deadline, so every wait ends fast.
 */
#include "daemon/client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "daemon/io_helpers.hpp"
#include "daemon/types/launch_spec.hpp"
#include "daemon/types/session.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/process_table.hpp"
#include "support/fake_daemon.hpp"
#include "support/pid_namespace.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "daemon/wire_quelm/frame.hpp"

namespace {

using test_support::dead_pid;

using namespace std::chrono_literals;
using test_support::FakeDaemon;
using test_support::ScopedEnv;
using test_support::ScratchDir;
namespace client = vrel_daemon::client;

// Path of the helper test program, fixed at build time. Tests start it to get a live process that
// is not a daemon.
const std::string kChild = VREL_TEST_CHILD_EXE;

// Short bounds: every wait of these tests ends within about a second.
client::ClientSettings quick() {
  client::ClientSettings settings;
  settings.connect_timeout = 500ms;
  settings.request_timeout = 500ms;
  settings.lock_timeout = 300ms;
  settings.startup_timeout = 700ms;
  settings.stop_timeout = 300ms;
  return settings;
}

// F_OK asks only whether the path resolves, so a dangling symlink counts as missing.
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The state directory at `path`, made when missing and opened as the client opens it.
client::StateDir opened(const std::string& path) {
  // `true` lets open_state_dir create the directory. A failure aborts the test, because every
  // later step needs the handle.
  auto state = vrel_daemon::io_helpers::open_state_dir(path, true);
  if (!state) {
    ADD_FAILURE() << path << ": " << state.error().message;
    std::abort();
  }
  return std::move(*state);
}

// Holds the bring-up lock of `state` as another client's bring-up would.
platform::FileLock hold_bringup_lock(const std::string& state) {
  // A zero wait: the lock is taken at once or the test fails, and the client under test then finds
  // it held.
  auto lock = platform::FileLock::acquire(state + "/daemon.lock", 0ms);
  if (!lock) {
    ADD_FAILURE() << lock.error().message;
    std::abort();
  }
  return std::move(*lock);
}

void write_daemon_json(const ScratchDir& dir, std::uint32_t pid, std::uint16_t port, const std::string& version) {
  // Written by hand so tests can pair any pid with any port and version; no pid_start field is
  // included.
  dir.write_file("state/daemon.json", "{\"pid\":" + std::to_string(pid) + ",\"port\":" + std::to_string(port) +
                                          ",\"version\":\"" + version + "\"}");
}

void set_age(const std::string& path, std::chrono::seconds age) {
  // Sets both access and modification times to `age` before now. A negative age puts the file in
  // the future. AT_SYMLINK_NOFOLLOW changes a link itself, not its target.
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec times[2];
  // The nanosecond count is split into whole seconds and the remainder; 1'700'000'000'250'000'000
  // ns gives 1'700'000'000 s and 250'000'000 ns.
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Ends and reaps a daemon that a bring-up started as this process's child. Only a child
// not yet reaped is signalled: its pid cannot name any other process until it is reaped.
void stop_started_daemon(const std::string& state) {
  // The started daemon's pid comes from its daemon.json. With no readable file there is nothing to
  // stop.
  auto info = test_support::read_daemon_info_at(state);
  if (!info) return;
  const auto pid = static_cast<pid_t>(info->pid);
  if (pid <= 1 || ::waitpid(pid, nullptr, WNOHANG) != 0) return;  // not our child, or already reaped
  ::kill(pid, SIGKILL);
  (void)::waitpid(pid, nullptr, 0);
}

// ---- session snapshots and their rewrite ---------------------------------------------

vrel_daemon::types::SessionSnapshot snapshot(const std::string& id, std::uint32_t worker, std::uint64_t start) {
  // A background session with a fixed exit time and no exit code. Cleanup then decides its fate
  // from worker_pid and worker_pid_start.
  vrel_daemon::types::SessionSnapshot s;
  s.id = id;
  s.name = "build";
  s.background = true;
  s.worker_pid = worker;
  s.worker_pid_start = start;
  s.exited_at = 1700000000;
  s.command = {"cargo", "build"};
  return s;
}

std::string write_snapshot(const ScratchDir& dir, const vrel_daemon::types::SessionSnapshot& s) {
  // Stored under sessions/ and named by its id, as the daemon names it; the file's path is
  // returned.
  return dir.write_file("state/sessions/" + s.id + ".json", vrel_daemon::types::to_pretty_json_text(s));
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

vrel_daemon::types::SessionSnapshot read_snapshot(const std::string& path) {
  // A parse failure fails the test and gives a default snapshot, so the caller's checks still run.
  auto read = vrel_daemon::types::parse_session_snapshot(slurp(path));
  EXPECT_TRUE(read) << path;
  return read ? *read : vrel_daemon::types::SessionSnapshot{};
}

// A launch spec as the daemon keeps it in `specs/`.
std::string launch_spec_text() {
  // Cleanup deletes a stale spec file only when it reads as this record, so tests start from this
  // text and damage copies of it.
  vrel_daemon::types::WorkerLaunchSpec spec;
  spec.plan.command = {"claude", "-p", "fix the build"};
  spec.plan.iterations = 1;
  spec.name = "build";
  spec.client_env = {{"TERM", "xterm"}};
  return *vrel_daemon::types::to_json_text(spec);
}

// A bring-up with no daemon and no permission to start one: it cleans up, then is
// refused. Gives what it logged.
std::vector<std::string> clean_up(const std::string& state) {
  // Spawn permission is unset, so ensure_daemon stops at the permission check, which comes after
  // cleanup. The log callback gathers every entry the client writes.
  ScopedEnv none("VREL_ALLOW_DAEMON_SPAWN", nullptr);
  std::vector<std::string> log;
  client::ClientSettings settings = quick();
  settings.log = [&](const std::string& entry) { log.push_back(entry); };
  const auto ensured = client::ensure_daemon(opened(state), settings);
  EXPECT_FALSE(ensured);
  if (!ensured) {
    EXPECT_EQ(ensured.error().kind, platform::IoErrorKind::PermissionDenied) << ensured.error().message;
  }
  return log;
}

// The log line of a cleanup that left `files` alone.
std::string left_alone_line(const std::string& state, std::size_t count, const std::string& files) {
  // Files are listed quoted and comma-separated, by their paths relative to the state directory.
  return "daemon_state_left_alone state=\"" + state + "\" count=" + std::to_string(count) + " files=" + files +
         " reason=not a record the daemon writes there";
}


TEST(Probe, FindsALiveDaemonWithAnOpenPort) {
  // FakeDaemon writes its own daemon.json into the state directory and listens on a port.
  // probe_existing accepts it only while that process lives and the port answers.
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  FakeDaemon daemon(state, {"--version", "2.8.4"});
  const auto info = client::probe_existing(opened(state), quick());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, daemon.pid());
  EXPECT_EQ(info->version, "2.8.4");
}

TEST(Probe, NoDaemonForDeadProcessClosedPortOrBrokenFile) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  EXPECT_FALSE(client::probe_existing(opened(state), quick()));  // no file
  // Port 70000 is beyond the 16-bit range, so the file does not decode.
  dir.write_file("state/daemon.json", "{\"pid\":1,\"port\":70000}");
  EXPECT_FALSE(client::probe_existing(opened(state), quick()));  // undecodable
  {
    FakeDaemon listening(state);
    // The listening fake's real port, paired with a pid that no process has.
    write_daemon_json(dir, dead_pid(), listening.port(), "2.8.5");
    EXPECT_FALSE(client::probe_existing(opened(state), quick()));  // process gone, port open
  }
  FakeDaemon closed(state, {"--no-listen"});
  EXPECT_FALSE(client::probe_existing(opened(state), quick()));  // process alive, port closed
}

TEST(SpawnPermission, OnlyExactlyOne) {
  // Only the exact value `1` grants permission. Padding, other true-sounding words, an empty value
  // and an unset variable are all refused with the same message, which names the action passed in.
  const std::pair<const char*, bool> cases[] = {{"1", true}, {" 1", false}, {"1 ", false}, {"true", false},
                                                {"", false},  {nullptr, false}};
  for (const auto& [value, granted] : cases) {
    ScopedEnv permission("VREL_ALLOW_DAEMON_SPAWN", value);
    const auto result = client::require_daemon_spawn_permission("spawn");
    EXPECT_EQ(result.has_value(), granted) << (value ? value : "(unset)");
    if (!result) {
      EXPECT_EQ(result.error().kind, platform::IoErrorKind::PermissionDenied);
      EXPECT_EQ(result.error().message,
                "daemon spawn is not allowed from this vrel mode; only a normal vrel launch may set "
                "VREL_ALLOW_DAEMON_SPAWN=1");
    }
  }
  ScopedEnv none("VREL_ALLOW_DAEMON_SPAWN", nullptr);
  EXPECT_EQ(client::require_daemon_spawn_permission("replacement").error().message,
            "daemon replacement is not allowed from this vrel mode; only a normal vrel launch may set "
            "VREL_ALLOW_DAEMON_SPAWN=1");
}

TEST(IncompatibleDaemon, NamesBothVersions) {
  // A daemon newer than this client is refused. The message names its version twice, and
  // `<unknown>` when it has none.
  vrel_daemon::DaemonInfo info;
  info.version = "2.9.0";
  const auto error = client::incompatible_daemon_error(info);
  EXPECT_EQ(error.kind, platform::IoErrorKind::Unsupported);
  EXPECT_EQ(error.message,
            "refusing to stop daemon version 2.9.0 with older vrel 2.8.5; upgrade vrel or stop the daemon from "
            "version 2.9.0");
  info.version.reset();
  EXPECT_EQ(client::incompatible_daemon_error(info).message,
            "refusing to stop daemon version <unknown> with older vrel 2.8.5; upgrade vrel or stop the daemon from "
            "version <unknown>");
}

TEST(BringupLock, ABringUpWaitsForAnotherHolderAndTimesOut) {
  ScopedEnv none("VREL_ALLOW_DAEMON_SPAWN", nullptr);
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  // While the lock is held, ensure_daemon waits lock_timeout (300 ms) and then gives TimedOut.
  auto held = hold_bringup_lock(state);
  const auto behind = client::ensure_daemon(opened(state), quick());
  ASSERT_FALSE(behind);
  EXPECT_EQ(behind.error().kind, platform::IoErrorKind::TimedOut);
  EXPECT_EQ(behind.error().message, "timed out waiting for the daemon bring-up lock");
  held.release();
  // The lock free, the bring-up goes on as far as the spawn permission.
  EXPECT_EQ(client::ensure_daemon(opened(state), quick()).error().kind, platform::IoErrorKind::PermissionDenied);
}

TEST(Cleanup, OrphanSpecsOlderThanTenSecondsGo) {
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  const std::string spec = launch_spec_text();
  const std::string old_spec = dir.write_file("state/specs/old.json", spec);
  const std::string fresh_spec = dir.write_file("state/specs/fresh.json", spec);
  const std::string taken_spec = dir.write_file("state/specs/taken.json", spec);
  const std::string future_spec = dir.write_file("state/specs/future.json", spec);
  const std::string other_file = dir.write_file("state/specs/notes.txt", "");
  const std::string dotted = dir.write_file("state/specs/a.b.json", spec);
  auto taken = snapshot("taken", 1, 0);
  taken.exit_code = 0;
  write_snapshot(dir, taken);
  // Ages are set after all files are written, because writing makes every file new.
  for (const auto& path : {old_spec, taken_spec, other_file, dotted}) set_age(path, 60s);
  set_age(fresh_spec, 8s);
  set_age(future_spec, -3600s);
  // Deleted are specs older than ten seconds that no session names (old, a.b). Kept are one 8 s
  // old, one named by the snapshot `taken`, one dated in the future, and notes.txt. That last is
  // not a .json file, so it is not even logged as left alone.
  EXPECT_EQ(clean_up(state), std::vector<std::string>{});
  EXPECT_FALSE(exists(old_spec));
  EXPECT_FALSE(exists(dotted));
  EXPECT_TRUE(exists(fresh_spec));
  EXPECT_TRUE(exists(taken_spec));
  EXPECT_TRUE(exists(future_spec));
  EXPECT_TRUE(exists(other_file));
}

TEST(Cleanup, FilesThatAreNotTheDaemonsRecordsAreLeftAloneAndLoggedOnce) {
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  const std::string spec = launch_spec_text();
  std::string lower_case_backend = spec;
  // The counts 8 and 6 are the lengths of the quoted words being replaced, quotes included. Each
  // copy of the valid spec then carries a single fault.
  lower_case_backend.replace(lower_case_backend.find("\"Claude\""), 8, "\"claude\"");
  std::string no_plan = spec;
  no_plan.replace(no_plan.find("\"plan\""), 6, "\"tasks\"");
  const std::pair<const char*, std::string> not_specs[] = {
      {"api.json", R"({"openapi":"3.0.0","info":{"title":"API","version":"1"},"paths":{}})"},
      {"empty.json", "{}"},
      {"cut.json", spec.substr(0, spec.size() / 2)},
      {"lower-case-backend.json", lower_case_backend},
      {"no-plan.json", no_plan},
  };
  std::vector<std::string> kept;
  for (const auto& [name, text] : not_specs) kept.push_back(dir.write_file(std::string("state/specs/") + name, text));
  // A folder and a symlink named .json are left alone too, even though the link's target is a
  // valid stale spec.
  kept.push_back(dir.make_dir("state/specs/folder.json"));
  const std::string outside = dir.write_file("outside/spec.json", spec);
  kept.push_back(state + "/specs/link.json");
  ASSERT_EQ(::symlink(outside.c_str(), kept.back().c_str()), 0);
  for (const auto& path : kept) set_age(path, 3600s);
  set_age(outside, 3600s);
  // `{}` is not a snapshot, so this file is kept as written and logged.
  const std::string notes = dir.write_file("state/sessions/notes.json", "{}");
  // A dead session's snapshot under another session's name.
  const std::string misnamed = dir.write_file("state/sessions/other.json",
                                              vrel_daemon::types::to_pretty_json_text(snapshot("gone", dead_pid(), 0)));
  const std::string misnamed_before = slurp(misnamed);
  // The harmless twins: a stale launch spec, and a dead session's snapshot.
  const std::string orphan = dir.write_file("state/specs/orphan.json", spec);
  set_age(orphan, 3600s);
  const std::string dead = write_snapshot(dir, snapshot("dead", dead_pid(), 0));

  // One line covers all nine files left alone, sorted by relative path. The recognized stale spec
  // and dead session are acted on without being logged.
  EXPECT_EQ(clean_up(state),
            std::vector<std::string>{left_alone_line(
                state, 9,
                R"("sessions/notes.json","sessions/other.json","specs/api.json","specs/cut.json","specs/empty.json",)"
                R"("specs/folder.json","specs/link.json","specs/lower-case-backend.json","specs/no-plan.json")")});
  for (const auto& path : kept) EXPECT_TRUE(exists(path)) << path;
  EXPECT_TRUE(exists(outside));
  EXPECT_EQ(slurp(notes), "{}");
  EXPECT_EQ(slurp(misnamed), misnamed_before);
  EXPECT_FALSE(exists(orphan));
  EXPECT_EQ(read_snapshot(dead).exit_code, 137);
}

TEST(Cleanup, TheLogNamesTenOfMany) {
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  for (int i = 0; i < 12; ++i) {
    // Twelve undecodable specs named n00 to n11, zero-padded so that name order matches number
    // order.
    set_age(dir.write_file("state/specs/n" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".json", "{}"), 60s);
  }
  std::string named;
  // The first ten names come in order and are followed by `,...`, while count stays 12.
  for (int i = 0; i < 10; ++i) named += std::string(i == 0 ? "" : ",") + "\"specs/n0" + std::to_string(i) + ".json\"";
  EXPECT_EQ(clean_up(state), std::vector<std::string>{left_alone_line(state, 12, named + ",...")});
}

TEST(Cleanup, DaemonFileOfADeadProcessGoesAndOfALiveOneStays) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  // A dead pid: cleanup removes the file. A live fake that does not listen then keeps its file,
  // since removal goes by whether the process lives, not by the probe.
  write_daemon_json(dir, dead_pid(), 1, "2.8.5");
  (void)clean_up(state);
  EXPECT_FALSE(exists(state + "/daemon.json"));
  // Alive with its port closed: not a daemon to the probe, but its file stays.
  FakeDaemon closed(state, {"--no-listen"});
  (void)clean_up(state);
  EXPECT_TRUE(exists(state + "/daemon.json"));
}

TEST(StopDaemon, TermThenKillForADaemonThatIgnoresTerm) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  // The fake ignores SIGTERM, so stop_daemon must escalate to SIGKILL after stop_timeout. It also
  // prints the restart reason with both versions and removes daemon.json.
  FakeDaemon stubborn(state, {"--version", "2.8.4", "--ignore-term"});
  const auto info = test_support::read_daemon_info_at(state);
  ASSERT_TRUE(info);
  testing::internal::CaptureStderr();
  client::stop_daemon(opened(state), *info, quick());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vrel] restarting daemon: running 2.8.4 != binary 2.8.5\n");
  EXPECT_EQ(stubborn.child().wait(1s), -SIGKILL);
  EXPECT_FALSE(exists(state + "/daemon.json"));
}

TEST(StopDaemon, DaemonWithoutVersionEndsOnTerm) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  // A daemon whose file has no version is shown as `<pre-2.0.15>`, and this one ends on SIGTERM
  // alone.
  FakeDaemon old(state, {"--no-version"});
  const auto info = test_support::read_daemon_info_at(state);
  ASSERT_TRUE(info);
  testing::internal::CaptureStderr();
  client::stop_daemon(opened(state), *info, quick());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vrel] restarting daemon: running <pre-2.0.15> != binary 2.8.5\n");
  EXPECT_EQ(old.child().wait(1s), -SIGTERM);
}

TEST(SpawnAndAwait, StartedDaemonOfThisVersionEndsTheWait) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  ScopedEnv args("FAKE_DAEMON_ARGS", "--lifetime-ms 5000");
  client::ClientSettings settings = quick();
  settings.daemon_executable = test_support::kFakeDaemonExe;
  const auto started = client::spawn_and_await_daemon(opened(state), settings);
  EXPECT_TRUE(started) << started.error().message;
  const auto info = test_support::read_daemon_info_at(state);
  ASSERT_TRUE(info);
  EXPECT_NE(info->pid, static_cast<std::uint32_t>(::getpid()));
  // Detached: a session of its own, with the daemon marker in its environment.
  EXPECT_EQ(::getsid(static_cast<pid_t>(info->pid)), static_cast<pid_t>(info->pid));
  std::ifstream environ("/proc/" + std::to_string(info->pid) + "/environ");
  std::string environment((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
  // Entries in /proc/<pid>/environ end in a NUL byte. The marker is searched together with its
  // terminator, 21 bytes in all, so only the whole value matches.
  EXPECT_NE(environment.find(std::string("PROCVANE_IS_DAEMON=1\0", 21)), std::string::npos);
  // Kills and reaps the started daemon so that it does not outlive the test.
  stop_started_daemon(state);
}

TEST(SpawnAndAwait, OnlyTheExactVersionEndsTheWait) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  ScopedEnv args("FAKE_DAEMON_ARGS", "--version 2.8.5+build.7 --lifetime-ms 3000");
  client::ClientSettings settings = quick();
  settings.daemon_executable = test_support::kFakeDaemonExe;
  const auto began = std::chrono::steady_clock::now();
  // A started daemon reporting 2.8.5+build.7 does not end the wait, which wants the exact version
  // string. The call therefore runs the full startup_timeout, even though an existing daemon with
  // that version is reused.
  const auto started = client::spawn_and_await_daemon(opened(state), settings);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, platform::IoErrorKind::TimedOut);
  EXPECT_EQ(started.error().message, "timed out waiting for daemon startup");
  EXPECT_GE(std::chrono::steady_clock::now() - began, settings.startup_timeout);
  stop_started_daemon(state);
}

TEST(SpawnAndAwait, ProgramThatNeverBecomesADaemonTimesOut) {
  ScratchDir dir;
  client::ClientSettings settings = quick();
  settings.daemon_executable = kChild;  // "test_child __daemon ..." exits at once
  const auto started = client::spawn_and_await_daemon(opened(dir.path() + "/state"), settings);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "timed out waiting for daemon startup");
  // A program that does not exist fails too.
  settings.daemon_executable = dir.path() + "/missing";
  EXPECT_FALSE(client::spawn_and_await_daemon(opened(dir.path() + "/state"), settings));
}

// ---- the TCP lane's exchange -------------------------------------------------------

tl::expected<void, platform::IoError> request_line(int fd, platform::Deadline deadline) {
  // The encoder callback. exchange_request_line calls it on the connected socket, and it writes
  // one metrics request line within the deadline.
  return platform::send_all(fd, "{\"op\":\"metrics\"}\n", deadline);
}

TEST(Exchange, SendsTheLineAndGivesTheFirstReplyLine) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  const std::string record = dir.path() + "/requests";
  // `--record` makes the fake log each request it receives, prefixed by its lane. two-lines sends
  // two reply lines, and only the first is returned, with its newline.
  FakeDaemon daemon(state, {"--reply", "two-lines", "--record", record});
  const auto reply = client::exchange_request_line(opened(state), request_line, quick());
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "{\"op\":\"gc\",\"reply\":{\"gc_op\":\"insert_ok\",\"inserted\":true}}\n");
  EXPECT_EQ(test_support::recorded_requests(record), (std::vector<std::string>{"tcp {\"op\":\"metrics\"}"}));
}

TEST(Exchange, ReplyWithoutLineEndIsTakenAtTheEndOfTheStream) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  FakeDaemon daemon(state, {"--reply", "no-newline"});
  const auto reply = client::exchange_request_line(opened(state), request_line, quick());
  ASSERT_TRUE(reply) << reply.error().message;
  // With no newline, the reply is whatever arrived before the peer closed.
  EXPECT_EQ(reply->back(), '}');
}

TEST(Exchange, Failures) {
  struct Case {
    const char* reply;
    platform::IoErrorKind kind;
    const char* message;
  };
  // close and blank, giving no reply or an empty one, both read as end of stream. hang outlasts
  // request_timeout.
  const Case cases[] = {
      {"close", platform::IoErrorKind::UnexpectedEof, "daemon closed connection without replying"},
      {"blank", platform::IoErrorKind::UnexpectedEof, "daemon closed connection without replying"},
      {"hang", platform::IoErrorKind::TimedOut, "timed out waiting for the daemon's reply"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string state = dir.path() + "/state";
    FakeDaemon daemon(state, {"--reply", c.reply, "--lifetime-ms", "3000"});
    const auto reply = client::exchange_request_line(opened(state), request_line, quick());
    ASSERT_FALSE(reply) << c.reply;
    EXPECT_EQ(reply.error().kind, c.kind) << c.reply;
    EXPECT_EQ(reply.error().message, c.message) << c.reply;
  }
}

TEST(Exchange, MissingDaemonFileAndRefusedConnection) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  // With no daemon.json the result is NotFound. A fake that writes its file but does not listen
  // gives ConnectionRefused.
  const auto no_file = client::exchange_request_line(opened(state), request_line, quick());
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().kind, platform::IoErrorKind::NotFound);
  FakeDaemon closed(state, {"--no-listen"});
  const auto refused = client::exchange_request_line(opened(state), request_line, quick());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, platform::IoErrorKind::ConnectionRefused);
}

TEST(Exchange, EncodingErrorWritesNothing) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  const std::string record = dir.path() + "/requests";
  FakeDaemon daemon(state, {"--record", record});
  const auto reply = client::exchange_request_line(
      opened(state),
      [](int, platform::Deadline) -> tl::expected<void, platform::IoError> {
        return tl::unexpected(platform::IoError::make(platform::IoErrorKind::InvalidData, "bad wire"));
      },
      quick());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "bad wire");
  // A short pause lets any stray request reach the fake's record before the record is checked.
  platform::sleep_for(50ms);
  EXPECT_TRUE(test_support::recorded_requests(record).empty());
}

TEST(ReplyLine, LongerThanTheCapIsRefused) {
  int fds[2];
  // A socket pair takes the daemon's place. A 100-byte line against a cap of 64 is refused as
  // InvalidData, and none of that line spills into the next read, which gives exactly `ok\n`.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  platform::UniqueFd a(fds[0]);
  platform::UniqueFd b(fds[1]);
  const auto soon = platform::SteadyClock::now() + 2s;
  ASSERT_TRUE(platform::send_all(a.get(), std::string(100, 'x') + "\n", soon));
  const auto capped = client::read_reply_line(b.get(), soon, 64);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, platform::IoErrorKind::InvalidData);
  ASSERT_TRUE(platform::send_all(a.get(), "ok\nnext\n", soon));
  EXPECT_EQ(client::read_reply_line(b.get(), soon, 64), std::string("ok\n"));
}

TEST(Cleanup, SessionsOfDeadWorkersAreMarkedKilled) {
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  // A live child gives a real pid and start time. A snapshot naming that pid with a different
  // start time is marked dead like the truly dead one. Only a matching pid and start time stays
  // running. A snapshot that already has an exit code is kept byte for byte.
  auto live_child = platform::spawn({kChild, "sleep", "30"}, {});
  ASSERT_TRUE(live_child);
  const auto live = static_cast<std::uint32_t>(live_child->pid());
  const auto live_start = platform::read_process(live)->start_unix;

  const std::string dead = write_snapshot(dir, snapshot("dead", dead_pid(), 0));
  const std::string reused = write_snapshot(dir, snapshot("reused", live, live_start - 50));  // another start
  const std::string running = write_snapshot(dir, snapshot("running", live, live_start));
  auto ended = snapshot("ended", dead_pid(), 0);
  ended.exit_code = 3;
  const std::string finished = write_snapshot(dir, ended);
  const std::string before_finished = slurp(finished);
  // A broken .json snapshot is left alone and logged, while the .txt file is ignored without
  // logging.
  dir.write_file("state/sessions/broken.json", "{");
  dir.write_file("state/sessions/notes.txt", "x");
  // Rewritten through `<stem>.tmp` beside it; a leftover temporary that links elsewhere
  // is replaced, never written through.
  const std::string dotted = write_snapshot(dir, snapshot("a.b", dead_pid(), 0));
  const std::string victim = dir.write_file("victim", "keep");
  ASSERT_EQ(::symlink(victim.c_str(), (state + "/sessions/a.b.tmp").c_str()), 0);

  EXPECT_EQ(clean_up(state), std::vector<std::string>{left_alone_line(state, 1, "\"sessions/broken.json\"")});
  // Marking sets exit code 137 and clears background, and keeps every other field as written.
  for (const auto& path : {dead, reused, dotted}) {
    const auto s = read_snapshot(path);
    EXPECT_EQ(s.exit_code, 137) << path;
    EXPECT_FALSE(s.background) << path;
    EXPECT_EQ(s.exited_at, 1700000000u) << path;  // left as it was
    EXPECT_EQ(s.command, (std::vector<std::string>{"cargo", "build"})) << path;
  }
  EXPECT_FALSE(read_snapshot(running).exit_code);
  EXPECT_TRUE(read_snapshot(running).background);
  EXPECT_EQ(slurp(finished), before_finished);
  EXPECT_EQ(slurp(state + "/sessions/broken.json"), "{");
  // Pretty, with no line feed after it.
  const std::string text = slurp(dotted);
  // The rewritten file is exactly the pretty form of what it holds.
  EXPECT_EQ(text, vrel_daemon::types::to_pretty_json_text(read_snapshot(dotted)));
  EXPECT_EQ(text.substr(0, 12), "{\n  \"id\": \"a");
  EXPECT_NE(text.back(), '\n');
  // The temporary is gone after the replacement, and the file its link pointed at is untouched.
  EXPECT_FALSE(exists(state + "/sessions/a.b.tmp"));
  EXPECT_EQ(slurp(victim), "keep");
}

// ---- bring-up ------------------------------------------------------------------------

// A bring-up that may start the stand-in daemon (as `__daemon`), with short bounds.
client::ClientSettings startable() {
  client::ClientSettings settings = quick();
  settings.daemon_executable = test_support::kFakeDaemonExe;
  return settings;
}

TEST(VersionDisposition, ByVersion) {
  // A missing or older version, a pre-release of the client's own included, is replaced. The same
  // version with any build metadata is reused. A newer or unparseable version is incompatible.
  const std::pair<std::optional<std::string>, client::VersionDisposition> cases[] = {
      {std::nullopt, client::VersionDisposition::Replace},
      {"2.8.4", client::VersionDisposition::Replace},
      {"2.8.5-rc.1", client::VersionDisposition::Replace},
      {"2.8.5", client::VersionDisposition::Reuse},
      {"2.8.5+build.7", client::VersionDisposition::Reuse},
      {"2.9.0", client::VersionDisposition::Incompatible},
      {"banana", client::VersionDisposition::Incompatible},
  };
  for (const auto& [version, disposition] : cases) {
    vrel_daemon::DaemonInfo info;
    info.version = version;
    EXPECT_EQ(client::daemon_version_disposition(info), disposition) << version.value_or("(none)");
  }
}

TEST(EnsureDaemon, CurrentDaemonIsReusedWithoutTheLock) {
  VREL_IN_OWN_PID_NAMESPACE();
  for (const char* version : {"2.8.5", "2.8.5+build.7"}) {
    ScratchDir dir;
    const std::string state = dir.path() + "/state";
    FakeDaemon daemon(state, {"--version", version});
    // The lock is held throughout, yet ensure_daemon succeeds: a current daemon is found before
    // the lock is needed.
    auto held = hold_bringup_lock(state);  // another bring-up in progress
    EXPECT_TRUE(client::ensure_daemon(opened(state), quick())) << version;
  }
}

TEST(EnsureDaemon, NewerOrUnreadableVersionIsNeverTouched) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScopedEnv permission("VREL_ALLOW_DAEMON_SPAWN", "1");
  // Even with permission, a newer or unreadable version is refused as Unsupported and the fake is
  // not signalled. try_wait giving no exit status shows the fake still runs.
  for (const char* version : {"2.9.0", "banana"}) {
    ScratchDir dir;
    const std::string state = dir.path() + "/state";
    FakeDaemon daemon(state, {"--version", version});
    const auto ensured = client::ensure_daemon(opened(state), startable());
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error().kind, platform::IoErrorKind::Unsupported);
    EXPECT_EQ(ensured.error().message, std::string("refusing to stop daemon version ") + version +
                                           " with older vrel 2.8.5; upgrade vrel or stop the daemon from version " +
                                           version);
    EXPECT_FALSE(daemon.child().try_wait().value_or(std::nullopt)) << version << " was signalled";
  }
}

TEST(EnsureDaemon, OlderDaemonWithoutPermissionKeepsRunning) {
  VREL_IN_OWN_PID_NAMESPACE();
  // Without exactly `1`, an older daemon is neither stopped nor replaced, and its daemon.json
  // stays.
  for (const char* permission : {static_cast<const char*>(nullptr), " 1", "true"}) {
    ScopedEnv allow("VREL_ALLOW_DAEMON_SPAWN", permission);
    ScratchDir dir;
    const std::string state = dir.path() + "/state";
    FakeDaemon daemon(state, {"--no-version"});
    const auto ensured = client::ensure_daemon(opened(state), startable());
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error().message,
              "daemon replacement is not allowed from this vrel mode; only a normal vrel launch may set "
              "VREL_ALLOW_DAEMON_SPAWN=1");
    EXPECT_FALSE(daemon.child().try_wait().value_or(std::nullopt));
    EXPECT_TRUE(exists(state + "/daemon.json"));
  }
}

TEST(EnsureDaemon, OlderDaemonIsReplacedWithPermission) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScopedEnv allow("VREL_ALLOW_DAEMON_SPAWN", "1");
  ScopedEnv args("FAKE_DAEMON_ARGS", "--lifetime-ms 5000");
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  // The old fake ignores SIGTERM, so replacement kills it and then starts a new fake. The new
  // daemon.json carries a new pid and the client's own version.
  FakeDaemon old(state, {"--version", "2.8.4", "--ignore-term"});
  testing::internal::CaptureStderr();
  const auto ensured = client::ensure_daemon(opened(state), startable());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vrel] restarting daemon: running 2.8.4 != binary 2.8.5\n");
  ASSERT_TRUE(ensured) << ensured.error().message;
  EXPECT_EQ(old.child().wait(1s), -SIGKILL);
  const auto info = test_support::read_daemon_info_at(state);
  ASSERT_TRUE(info);
  EXPECT_NE(info->pid, old.pid());
  EXPECT_EQ(info->version, "2.8.5");
  stop_started_daemon(state);
}

TEST(EnsureDaemon, NoDaemonAndNoPermissionStillCleansUp) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScopedEnv allow("VREL_ALLOW_DAEMON_SPAWN", nullptr);
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  // Cleanup runs before the permission check. The dead session is marked, the 11 s old spec (past
  // ten seconds) is deleted and the dead daemon's file is removed. The lock file stays in the
  // directory.
  const std::string session = write_snapshot(dir, snapshot("gone", dead_pid(), 0));
  const std::string spec = dir.write_file("state/specs/orphan.json", launch_spec_text());
  set_age(spec, 11s);
  write_daemon_json(dir, dead_pid(), 1, "2.8.5");
  const auto ensured = client::ensure_daemon(opened(state), startable());
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().kind, platform::IoErrorKind::PermissionDenied);
  EXPECT_EQ(ensured.error().message,
            "daemon spawn is not allowed from this vrel mode; only a normal vrel launch may set "
            "VREL_ALLOW_DAEMON_SPAWN=1");
  EXPECT_EQ(read_snapshot(session).exit_code, 137);
  EXPECT_FALSE(exists(spec));
  EXPECT_FALSE(exists(state + "/daemon.json"));
  EXPECT_TRUE(exists(state + "/daemon.lock"));
}

TEST(EnsureDaemon, NoDaemonWithPermissionStartsOne) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScopedEnv allow("VREL_ALLOW_DAEMON_SPAWN", "1");
  ScopedEnv args("FAKE_DAEMON_ARGS", "--lifetime-ms 5000");
  ScratchDir dir;
  const std::string state = dir.path() + "/new/state";  // created on the way
  const auto ensured = client::ensure_daemon(opened(state), startable());
  ASSERT_TRUE(ensured) << ensured.error().message;
  // The started daemon answers a later probe.
  EXPECT_TRUE(client::probe_existing(opened(state), quick()));
  stop_started_daemon(state);
}

TEST(EnsureDaemon, UnreadableDaemonFileCountsAsNoDaemon) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScopedEnv allow("VREL_ALLOW_DAEMON_SPAWN", nullptr);
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  // Port 70000 does not fit, so the file is undecodable. It is treated as no daemon and left in
  // place, not removed.
  dir.write_file("state/daemon.json", R"({"pid":1,"port":70000,"version":"2.8.5"})");
  EXPECT_EQ(client::ensure_daemon(opened(state), startable()).error().kind, platform::IoErrorKind::PermissionDenied);
  EXPECT_TRUE(exists(state + "/daemon.json"));  // undecodable, so left alone
}

TEST(ReplaceStaleDaemon, NeverStopsADaemonThatIsNotOlder) {
  ScopedEnv allow("VREL_ALLOW_DAEMON_SPAWN", "1");
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  FakeDaemon current(state, {"--version", "2.8.5"});
  const auto info = test_support::read_daemon_info_at(state);
  ASSERT_TRUE(info);
  // Called directly on a current daemon, replace_stale_daemon checks the version itself and
  // refuses without signalling.
  const auto replaced = client::replace_stale_daemon(opened(state), *info, quick());
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().kind, platform::IoErrorKind::Unsupported);
  EXPECT_FALSE(current.child().try_wait().value_or(std::nullopt));
}

// ---- registration ------------------------------------------------------------------

client::InsertInput clone_of(const std::string& path) {
  // A registration of a sibling clone at `path` with a fixed creation time. repo_root, branch and
  // agent_id stay unset and go out as null.
  client::InsertInput input;
  input.kind = "sibling-clone";
  input.path = path;
  input.created_unix = 1700000000;
  return input;
}

TEST(GcClientInsert, EachReplyOfTheDaemon) {
  struct Case {
    const char* reply;
    std::optional<std::string> error;  // none: success
  };
  // Replies the fake sends on the json wire. Success comes in plain, framed and other forms,
  // whether inserted or not. Daemon errors pass their message through, and unexpected replies are
  // shown in a debug form. A bad frame names its payload protocol. close, blank and hang behave as
  // in the exchange tests.
  const Case cases[] = {
      {"insert-ok", std::nullopt},
      {"insert-not-inserted", std::nullopt},
      {"insert-ok-frame", std::nullopt},
      {"insert-ok-vrjs", std::nullopt},
      {"error", "registry is read-only"},
      {"error-frame", "registry is read-only"},
      {"gc-error", "path is not a checkout"},
      {"unexpected-reply", "unexpected gc reply: ReconcileOk { inserted: 3 }"},
      {"unexpected-response", "unexpected daemon response: ShutdownAck { pid: 7 }"},
      {"close", "daemon closed connection without replying"},
      {"blank", "daemon closed connection without replying"},
      {"bad-frame", "invalid vrel daemon frame line: invalid payload protocol \"zzzzzzzz\""},
      {"hang", "timed out waiting for the daemon's reply"},
  };
  ScopedEnv json("VREL_DAEMON_WIRE", "json");
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string state = dir.path() + "/state";
    FakeDaemon daemon(state, {"--reply", c.reply, "--lifetime-ms", "5000"});
    const auto inserted = client::gc_client_insert(state, clone_of("/src/lib"), quick());
    EXPECT_EQ(inserted.has_value(), !c.error) << c.reply;
    if (c.error && !inserted) {
      EXPECT_EQ(inserted.error().message, *c.error) << c.reply;
    }
  }
}

TEST(GcClientInsert, GarbageReplyIsAJsonError) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  FakeDaemon daemon(state, {"--reply", "garbage"});
  const auto inserted = client::gc_client_insert(state, clone_of("/src/lib"), quick());
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().kind, platform::IoErrorKind::InvalidData);
  // Only the prefix of the message is fixed; the rest comes from the JSON parser.
  EXPECT_EQ(inserted.error().message.substr(0, 24), "json conversion failed: ");
}

TEST(GcClientInsert, RequestBytesInBothForms) {
  for (const char* wire : {"json", "quelm"}) {
    ScopedEnv format("VREL_DAEMON_WIRE", wire);
    ScratchDir dir;
    const std::string state = dir.path() + "/state";
    const std::string record = dir.path() + "/requests";
    FakeDaemon daemon(state, {"--record", record});
    auto input = clone_of("/src/lib");
    input.repo_root = "/src/app";
    ASSERT_TRUE(client::gc_client_insert(state, input, quick())) << wire;
    const auto requests = test_support::recorded_requests(record);
    ASSERT_EQ(requests.size(), 1u) << wire;
    // The same payload in both forms; the json wire wraps it in an op envelope.
    const std::string json = R"({"gc_op":"insert","kind":"sibling-clone","path":"/src/lib","repo_root":"/src/app",)"
                             R"("branch":null,"agent_id":null,"created_unix":1700000000})";
    if (std::string(wire) == "json") {
      EXPECT_EQ(requests[0], "tcp {\"op\":\"gc\",\"payload\":" + json + "}");
    } else {
      // A quelm request is one frame line with a fixed prefix. The decoder gets the line after the
      // fake's four-character `tcp ` record prefix.
      const std::string prefix = "tcp VREL-FRAME/1 5652454c ";
      ASSERT_EQ(requests[0].substr(0, prefix.size()), prefix);
      const auto line = vrel_daemon::wire_quelm::frame::decode_wire_frame_line(requests[0].substr(4));
      ASSERT_TRUE(line && *line);
      // Lengths past 127 take two varint bytes.
      const auto length = [](std::size_t n) {
        return std::string{static_cast<char>(0x80 | (n & 0x7F)), static_cast<char>(n >> 7)};
      };
      // The payload's bytes sit inside a nested record that is 3 bytes longer: the one byte before
      // the inner length and the two length bytes. A fixed trailing field follows.
      std::string expected = "\x3a" + length(json.size() + 3) + "\x0a" + length(json.size()) + json;
      expected += "\xa2\x06\x0e" "daemon-request";
      EXPECT_EQ((*line)->bytes, expected);
    }
  }
}

TEST(GcClientInsert, InvalidWireVariableFailsAfterConnectingAndWritesNothing) {
  // An unknown VREL_DAEMON_WIRE value fails only when the request is to be encoded, after
  // connecting, and nothing is sent.
  ScopedEnv format("VREL_DAEMON_WIRE", "protobuf");
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  const std::string record = dir.path() + "/requests";
  FakeDaemon daemon(state, {"--record", record});
  const auto inserted = client::gc_client_insert(state, clone_of("/src/lib"), quick());
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().kind, platform::IoErrorKind::InvalidData);
  EXPECT_EQ(inserted.error().message, "unsupported VREL_DAEMON_WIRE value \"protobuf\"; expected json or quelm");
  platform::sleep_for(50ms);
  EXPECT_TRUE(test_support::recorded_requests(record).empty());
}

TEST(GcClientInsert, BrokerLaneAnswerIsFinalEvenAnError) {
  // With PROCVANE_DISABLE unset, the fake's local socket is tried first. An error answered there
  // is final, so the request is not retried over TCP and only one `frame ` record exists.
  ScopedEnv disable("PROCVANE_DISABLE", nullptr);
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  const std::string record = dir.path() + "/requests";
  FakeDaemon daemon(state, {"--socket", dir.path() + "/d.sock", "--frame-reply", "error", "--record", record});
  const auto inserted = client::gc_client_insert(state, clone_of("/src/lib"), quick());
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().message, "registry is read-only");
  const auto requests = test_support::recorded_requests(record);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, 6), "frame ");
}

TEST(GcClientInsert, UndecodableBrokerReplyGoesOverTcp) {
  ScopedEnv disable("PROCVANE_DISABLE", nullptr);
  // A socket reply that cannot be decoded, or that carries the wrong id, sends the request again
  // over TCP, and that TCP attempt succeeds.
  for (const char* mode : {"garbage", "wrong-id"}) {
    ScratchDir dir;
    const std::string state = dir.path() + "/state";
    const std::string record = dir.path() + "/requests";
    FakeDaemon daemon(state, {"--socket", dir.path() + "/d.sock", "--frame-reply", mode, "--record", record});
    ASSERT_TRUE(client::gc_client_insert(state, clone_of("/src/lib"), quick())) << mode;
    const auto requests = test_support::recorded_requests(record);
    ASSERT_EQ(requests.size(), 2u) << mode;
    EXPECT_EQ(requests[0].substr(0, 6), "frame ");
    EXPECT_EQ(requests[1].substr(0, 4), "tcp ");
  }
}

}  // namespace

// ---- a state directory no one else controls ---------------------------------------------

namespace {

mode_t mode_of(const std::string& path) {
  // lstat is used, so a link reports its own mode. The setuid, setgid and sticky bits are kept
  // along with the permissions.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(StateDirectory, MissingFoldersAreMadePrivate) {
  ScopedEnv allow("VREL_ALLOW_DAEMON_SPAWN", nullptr);
  ScratchDir dir;
  const std::string state = dir.path() + "/new/state";
  // Without permission the insert ends in PermissionDenied, but only after it has made each
  // missing folder 0700 and created the lock file.
  EXPECT_EQ(client::gc_client_insert(state, clone_of("/tmp/tool"), quick()).error().kind,
            platform::IoErrorKind::PermissionDenied);
  EXPECT_EQ(mode_of(dir.path() + "/new"), 0700);
  EXPECT_EQ(mode_of(state), 0700);
  EXPECT_TRUE(exists(state + "/daemon.lock"));
}

TEST(StateDirectory, ARelativeOneOrOneThatCannotBeMadeIsRefused) {
  ScopedEnv allow("VREL_ALLOW_DAEMON_SPAWN", "1");
  // Every relative path, empty included, is refused as InvalidInput. A path that runs through a
  // regular file fails with the system's error text.
  for (const char* relative : {"", ".", "./", "state", "../state"}) {
    const auto inserted = client::gc_client_insert(relative, clone_of("/tmp/tool"), quick());
    ASSERT_FALSE(inserted) << relative;
    EXPECT_EQ(inserted.error().kind, platform::IoErrorKind::InvalidInput) << relative;
    EXPECT_EQ(inserted.error().message,
              "refusing state directory \"" + std::string(relative) + "\": not an absolute path");
  }
  ScratchDir dir;
  const std::string file = dir.write_file("plain", "x");
  EXPECT_EQ(client::gc_client_insert(file + "/state", clone_of("/tmp/tool"), quick()).error().message,
            "Not a directory (os error 20)");
}

TEST(StateDirectory, ForeignOrSharedFolderIsRefusedBeforeAnythingHappens) {
  VREL_IN_OWN_PID_NAMESPACE();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  ScopedEnv allow("VREL_ALLOW_DAEMON_SPAWN", "1");
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::string reason;
  };
  // A folder owned by another uid, or writable by group or others, is refused before cleanup,
  // locking or starting. open_state_dir refuses it too.
  const Case cases[] = {
      {"another user's", 65534, 0700, "owned by uid 65534, not by this user (uid 0)"},
      {"writable by all", 0, 0777, "writable by group or others (mode 0777)"},
      {"writable by the group", 0, 0770, "writable by group or others (mode 0770)"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string state = dir.make_dir("state");
    const std::string spec = dir.write_file("state/specs/orphan.json", launch_spec_text());
    set_age(spec, 3600s);
    write_daemon_json(dir, dead_pid(), 1, "2.8.5");
    // Group 0 in every case; only owner and mode vary.
    ASSERT_EQ(::chown(state.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(state.c_str(), c.mode), 0);
    const auto ensured = client::gc_client_insert(state, clone_of("/tmp/tool"), startable());
    ASSERT_FALSE(ensured) << c.name;
    EXPECT_EQ(ensured.error().kind, platform::IoErrorKind::PermissionDenied) << c.name;
    EXPECT_EQ(ensured.error().message, "refusing state directory \"" + state + "\": " + c.reason) << c.name;
    // No cleanup, no lock, no start.
    EXPECT_TRUE(exists(spec)) << c.name;
    EXPECT_TRUE(exists(state + "/daemon.json")) << c.name;
    EXPECT_FALSE(exists(state + "/daemon.lock")) << c.name;
    EXPECT_FALSE(vrel_daemon::io_helpers::open_state_dir(state, false)) << c.name;
  }
}

TEST(StateDirectory, LinkedSpecsAndSessionsFoldersAreNotFollowed) {
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  // Someone's project, an hour old, behind the links.
  const std::string manifest = dir.write_file("project/package.json", "{}");
  const std::string tsconfig = dir.write_file("project/tsconfig.json", "{}");
  write_snapshot(dir, snapshot("w", dead_pid(), 0));
  const std::string outside_sessions = dir.path() + "/outside-sessions";
  // The snapshot is written inside the state directory first, and then its folder is moved out and
  // linked back.
  ASSERT_EQ(::rename((state + "/sessions").c_str(), outside_sessions.c_str()), 0);
  for (const auto& path : {manifest, tsconfig}) set_age(path, 3600s);
  ASSERT_EQ(::symlink((dir.path() + "/project").c_str(), (state + "/specs").c_str()), 0);
  ASSERT_EQ(::symlink(outside_sessions.c_str(), (state + "/sessions").c_str()), 0);
  const std::string before = slurp(outside_sessions + "/w.json");
  EXPECT_EQ(clean_up(state), std::vector<std::string>{});
  EXPECT_TRUE(exists(manifest));
  EXPECT_TRUE(exists(tsconfig));
  EXPECT_EQ(slurp(outside_sessions + "/w.json"), before);
}

TEST(StateDirectory, OnlyRegularFilesAreDeleted) {
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  const std::string outside = dir.write_file("outside/keep.json", "{}");
  set_age(outside, 3600s);
  // Only the regular stale spec is deleted. A symlink and a folder with .json names are logged and
  // kept, and the link's target is untouched.
  const std::string regular = dir.write_file("state/specs/orphan.json", launch_spec_text());
  set_age(regular, 3600s);
  const std::string link = state + "/specs/link.json";
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  const std::string folder = dir.make_dir("state/specs/folder.json");
  for (const auto& path : {link, folder}) set_age(path, 3600s);
  // daemon.json that links to a daemon file elsewhere: read as no daemon, never deleted.
  dir.write_file("outside/daemon.json", "{\"pid\":" + std::to_string(dead_pid()) + ",\"port\":1}");
  ASSERT_EQ(::symlink((dir.path() + "/outside/daemon.json").c_str(), (state + "/daemon.json").c_str()), 0);
  EXPECT_EQ(clean_up(state),
            std::vector<std::string>{left_alone_line(state, 2, R"("specs/folder.json","specs/link.json")")});
  EXPECT_FALSE(exists(regular));
  struct stat link_info {};
  EXPECT_EQ(::lstat(link.c_str(), &link_info), 0);
  EXPECT_TRUE(S_ISLNK(link_info.st_mode));
  EXPECT_TRUE(exists(outside));
  EXPECT_TRUE(exists(folder));
  EXPECT_TRUE(exists(dir.path() + "/outside/daemon.json"));
  EXPECT_FALSE(test_support::read_daemon_info_at(state));
}

TEST(StateDirectory, LinkedLockFileIsRefusedAndNothingIsCreatedAtItsTarget) {
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  const std::string target = dir.path() + "/elsewhere-daemon.lock";
  // daemon.lock links to a missing target. The open refuses to follow the link and creates nothing
  // at the target.
  ASSERT_EQ(::symlink(target.c_str(), (state + "/daemon.lock").c_str()), 0);
  const auto lock = client::ensure_daemon(opened(state), quick());
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message, "Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(exists(target));
}

TEST(StopDaemon, AProcessThatIsNotTheDaemonGetsNoSignalAndTheFileGoes) {
  VREL_IN_OWN_PID_NAMESPACE();
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  // A live process that is not a daemon, with its real start time in info. stop_daemon still
  // prints the restart line, but logs that it sends no signal, leaves the process running and
  // removes daemon.json.
  auto sleeper = platform::spawn({kChild, "sleep", "30"}, {});
  ASSERT_TRUE(sleeper);
  const auto pid = static_cast<std::uint32_t>(sleeper->pid());
  vrel_daemon::DaemonInfo info;
  info.pid = pid;
  info.pid_start = platform::read_process(pid)->start_unix;
  info.version = "2.8.4";
  write_daemon_json(dir, pid, 1, "2.8.4");
  std::vector<std::string> log;
  client::ClientSettings settings = quick();
  settings.log = [&](const std::string& entry) { log.push_back(entry); };
  testing::internal::CaptureStderr();
  client::stop_daemon(opened(state), info, settings);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vrel] restarting daemon: running 2.8.4 != binary 2.8.5\n");
  EXPECT_EQ(log, (std::vector<std::string>{"daemon_not_signalled pid=" + std::to_string(pid) +
                                           " reason=not a daemon of this state directory"}));
  EXPECT_FALSE(sleeper->try_wait().value_or(std::nullopt));
  EXPECT_FALSE(exists(state + "/daemon.json"));
}

}  // namespace

// ---- one deadline for all of a call's daemon work -------------------------------------

namespace {

// Default bounds (seconds each), but the whole call ends in `budget`.
client::ClientSettings ending_in(std::chrono::milliseconds budget) {
  client::ClientSettings settings;
  settings.daemon_executable = test_support::kFakeDaemonExe;
  // The deadline caps every wait of the call, while each own bound keeps its default.
  settings.deadline = platform::SteadyClock::now() + budget;
  return settings;
}

TEST(CallDeadline, EndsEveryWaitWhateverItsOwnBound) {
  struct Case {
    const char* name;
    std::vector<std::string> daemon_args;
    bool hold_lock;
    std::string error;
  };
  // Each case blocks at a different step. In the second, both the socket lane and TCP hang, so the
  // message depends on which step meets the deadline and is not checked.
  const Case cases[] = {
      {"a reply that never comes", {"--reply", "hang"}, false, "timed out waiting for the daemon's reply"},
      {"a direct socket that never answers, then TCP",
       {"--reply", "hang", "--frame-reply", "hang", "--socket", "SOCKET"}, false,
       ""},  // the TCP lane finds the time gone at any of its steps
      {"another bring-up that keeps the lock", {"--version", "2.8.4"}, true,
       "timed out waiting for the daemon bring-up lock"},
  };
  ScopedEnv allow("VREL_ALLOW_DAEMON_SPAWN", "1");
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string state = dir.path() + "/state";
    std::vector<std::string> args = c.daemon_args;
    for (auto& arg : args) {
      // The word SOCKET becomes a socket path inside this test's scratch directory.
      if (arg == "SOCKET") arg = dir.path() + "/d.sock";
    }
    FakeDaemon daemon(state, args);
    std::optional<platform::FileLock> held;
    // Holding the lock while an older daemon runs sends the client into bring-up, where it waits
    // for the lock.
    if (c.hold_lock) held.emplace(hold_bringup_lock(state));
    const auto began = std::chrono::steady_clock::now();
    const auto inserted = client::gc_client_insert(state, clone_of("/tmp/tool"), ending_in(400ms));
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(inserted) << c.name;
    EXPECT_EQ(inserted.error().kind, platform::IoErrorKind::TimedOut) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(inserted.error().message, c.error) << c.name;
    }
    // Each bound alone is seconds long (the reply 10 s, the lock 15 s).
    EXPECT_LT(took, 5s) << c.name;
    // The fake is never signalled: a call that times out does not stop even the older daemon.
    EXPECT_FALSE(daemon.child().try_wait().value_or(std::nullopt)) << c.name;
  }
}

TEST(CallDeadline, StartupWaitEndsWithIt) {
  ScopedEnv allow("VREL_ALLOW_DAEMON_SPAWN", "1");
  ScratchDir dir;
  client::ClientSettings settings = ending_in(300ms);
  settings.daemon_executable = kChild;  // never becomes a daemon
  const auto began = std::chrono::steady_clock::now();
  // The 300 ms call deadline cuts the startup wait short, and the call fails with the startup
  // timeout message.
  const auto ensured = client::ensure_daemon(opened(dir.path() + "/state"), settings);
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().message, "timed out waiting for daemon startup");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);  // the start-up wait alone is 5 s
}

}  // namespace
