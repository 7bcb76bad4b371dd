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
#include "platform/clock.hpp"
#include "platform/process_table.hpp"
#include "support/fake_daemon.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakeDaemon;
using test_support::ScopedEnv;
using test_support::ScratchDir;
namespace client = vrel_daemon::client;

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

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The id of a process that has ended and been reaped.
std::uint32_t dead_pid() {
  auto child = platform::spawn({kChild, "exit", "0"}, {});
  if (!child) std::abort();
  const auto pid = static_cast<std::uint32_t>(child->pid());
  (void)child->wait(5s);
  return pid;
}

void write_daemon_json(const ScratchDir& dir, std::uint32_t pid, std::uint16_t port, const std::string& version) {
  dir.write_file("state/daemon.json", "{\"pid\":" + std::to_string(pid) + ",\"port\":" + std::to_string(port) +
                                          ",\"version\":\"" + version + "\"}");
}

void set_age(const std::string& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Reaps a daemon that a bring-up started as this process's child, once it is told to end.
void stop_started_daemon(const std::string& state) {
  auto info = vrel_daemon::io_helpers::read_daemon_info(state);
  if (!info) return;
  ::kill(static_cast<pid_t>(info->pid), SIGKILL);
  (void)::waitpid(static_cast<pid_t>(info->pid), nullptr, 0);
}

TEST(Probe, FindsALiveDaemonWithAnOpenPort) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  FakeDaemon daemon(state, {"--version", "2.8.4"});
  const auto info = client::probe_existing(state, quick());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pid, daemon.pid());
  EXPECT_EQ(info->version, "2.8.4");
}

TEST(Probe, NoDaemonForDeadProcessClosedPortOrBrokenFile) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  EXPECT_FALSE(client::probe_existing(state, quick()));  // no file
  dir.write_file("state/daemon.json", "{\"pid\":1,\"port\":70000}");
  EXPECT_FALSE(client::probe_existing(state, quick()));  // undecodable
  {
    FakeDaemon listening(state);
    write_daemon_json(dir, dead_pid(), listening.port(), "2.8.5");
    EXPECT_FALSE(client::probe_existing(state, quick()));  // process gone, port open
  }
  FakeDaemon closed(state, {"--no-listen"});
  EXPECT_FALSE(client::probe_existing(state, quick()));  // process alive, port closed
}

TEST(SpawnPermission, OnlyExactlyOne) {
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

TEST(BringupLock, CreatesTheStateDirAndTimesOutBehindAnotherHolder) {
  ScratchDir dir;
  const std::string state = dir.path() + "/a/b/state";
  auto first = client::acquire_bringup_lock(state, quick());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(exists(state + "/daemon.lock"));
  const auto second = client::acquire_bringup_lock(state, quick());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, platform::IoErrorKind::TimedOut);
  EXPECT_EQ(second.error().message, "timed out waiting for the daemon bring-up lock");
  first->release();
  EXPECT_TRUE(client::acquire_bringup_lock(state, quick()));
}

TEST(BringupLock, StateDirThatCannotBeCreatedIsAnError) {
  ScratchDir dir;
  const std::string file = dir.write_file("plain", "x");
  EXPECT_FALSE(client::acquire_bringup_lock(file + "/state", quick()));
}

TEST(Cleanup, OrphanSpecsOlderThanTenSecondsGo) {
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  const std::string old_spec = dir.write_file("state/specs/old.json", "{}");
  const std::string fresh_spec = dir.write_file("state/specs/fresh.json", "{}");
  const std::string taken_spec = dir.write_file("state/specs/taken.json", "{}");
  const std::string future_spec = dir.write_file("state/specs/future.json", "{}");
  const std::string other_file = dir.write_file("state/specs/notes.txt", "");
  const std::string dotted = dir.write_file("state/specs/a.b.json", "{}");
  dir.write_file("state/sessions/taken.json", "{}");
  for (const auto& path : {old_spec, taken_spec, other_file, dotted}) set_age(path, 60s);
  set_age(fresh_spec, 8s);
  set_age(future_spec, -3600s);
  client::cleanup_stale_state(state);
  EXPECT_FALSE(exists(old_spec));
  EXPECT_FALSE(exists(dotted));
  EXPECT_TRUE(exists(fresh_spec));
  EXPECT_TRUE(exists(taken_spec));
  EXPECT_TRUE(exists(future_spec));
  EXPECT_TRUE(exists(other_file));
}

TEST(Cleanup, DaemonFileOfADeadProcessGoesAndOfALiveOneStays) {
  ScratchDir dir;
  const std::string state = dir.make_dir("state");
  write_daemon_json(dir, dead_pid(), 1, "2.8.5");
  client::cleanup_stale_state(state);
  EXPECT_FALSE(exists(state + "/daemon.json"));
  // Alive with its port closed: not a daemon to the probe, but its file stays.
  FakeDaemon closed(state, {"--no-listen"});
  client::cleanup_stale_state(state);
  EXPECT_TRUE(exists(state + "/daemon.json"));
}

TEST(StopDaemon, TermThenKillForADaemonThatIgnoresTerm) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  FakeDaemon stubborn(state, {"--version", "2.8.4", "--ignore-term"});
  const auto info = vrel_daemon::io_helpers::read_daemon_info(state);
  ASSERT_TRUE(info);
  testing::internal::CaptureStderr();
  client::stop_daemon(state, *info, quick());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vrel] restarting daemon: running 2.8.4 != binary 2.8.5\n");
  EXPECT_EQ(stubborn.child().wait(1s), -SIGKILL);
  EXPECT_FALSE(exists(state + "/daemon.json"));
}

TEST(StopDaemon, DaemonWithoutVersionEndsOnTerm) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  FakeDaemon old(state, {"--no-version"});
  const auto info = vrel_daemon::io_helpers::read_daemon_info(state);
  ASSERT_TRUE(info);
  testing::internal::CaptureStderr();
  client::stop_daemon(state, *info, quick());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vrel] restarting daemon: running <pre-2.0.15> != binary 2.8.5\n");
  EXPECT_EQ(old.child().wait(1s), -SIGTERM);
}

TEST(SpawnAndAwait, StartedDaemonOfThisVersionEndsTheWait) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  ScopedEnv args("FAKE_DAEMON_ARGS", "--lifetime-ms 5000");
  client::ClientSettings settings = quick();
  settings.daemon_executable = test_support::kFakeDaemonExe;
  const auto started = client::spawn_and_await_daemon(state, settings);
  EXPECT_TRUE(started) << started.error().message;
  const auto info = vrel_daemon::io_helpers::read_daemon_info(state);
  ASSERT_TRUE(info);
  EXPECT_NE(info->pid, static_cast<std::uint32_t>(::getpid()));
  // Detached: a session of its own, with the daemon marker in its environment.
  EXPECT_EQ(::getsid(static_cast<pid_t>(info->pid)), static_cast<pid_t>(info->pid));
  std::ifstream environ("/proc/" + std::to_string(info->pid) + "/environ");
  std::string environment((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
  EXPECT_NE(environment.find(std::string("PROCVANE_IS_DAEMON=1\0", 21)), std::string::npos);
  stop_started_daemon(state);
}

TEST(SpawnAndAwait, OnlyTheExactVersionEndsTheWait) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  ScopedEnv args("FAKE_DAEMON_ARGS", "--version 2.8.5+build.7 --lifetime-ms 3000");
  client::ClientSettings settings = quick();
  settings.daemon_executable = test_support::kFakeDaemonExe;
  const auto began = std::chrono::steady_clock::now();
  const auto started = client::spawn_and_await_daemon(state, settings);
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
  const auto started = client::spawn_and_await_daemon(dir.path() + "/state", settings);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "timed out waiting for daemon startup");
  settings.daemon_executable = dir.path() + "/missing";
  EXPECT_FALSE(client::spawn_and_await_daemon(dir.path() + "/state", settings));
}

// ---- the TCP lane's exchange -------------------------------------------------------

tl::expected<std::string, platform::IoError> request_line() { return std::string("{\"op\":\"metrics\"}\n"); }

TEST(Exchange, SendsTheLineAndGivesTheFirstReplyLine) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  const std::string record = dir.path() + "/requests";
  FakeDaemon daemon(state, {"--reply", "two-lines", "--record", record});
  const auto reply = client::exchange_request_line(state, request_line, quick());
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "{\"op\":\"gc\",\"reply\":{\"gc_op\":\"insert_ok\",\"inserted\":true}}\n");
  EXPECT_EQ(test_support::recorded_requests(record), (std::vector<std::string>{"tcp {\"op\":\"metrics\"}"}));
}

TEST(Exchange, ReplyWithoutLineEndIsTakenAtTheEndOfTheStream) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  FakeDaemon daemon(state, {"--reply", "no-newline"});
  const auto reply = client::exchange_request_line(state, request_line, quick());
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->back(), '}');
}

TEST(Exchange, Failures) {
  struct Case {
    const char* reply;
    platform::IoErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"close", platform::IoErrorKind::UnexpectedEof, "daemon closed connection without replying"},
      {"blank", platform::IoErrorKind::UnexpectedEof, "daemon closed connection without replying"},
      {"hang", platform::IoErrorKind::TimedOut, "timed out waiting for the daemon's reply"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string state = dir.path() + "/state";
    FakeDaemon daemon(state, {"--reply", c.reply, "--lifetime-ms", "3000"});
    const auto reply = client::exchange_request_line(state, request_line, quick());
    ASSERT_FALSE(reply) << c.reply;
    EXPECT_EQ(reply.error().kind, c.kind) << c.reply;
    EXPECT_EQ(reply.error().message, c.message) << c.reply;
  }
}

TEST(Exchange, MissingDaemonFileAndRefusedConnection) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  const auto no_file = client::exchange_request_line(state, request_line, quick());
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().kind, platform::IoErrorKind::NotFound);
  FakeDaemon closed(state, {"--no-listen"});
  const auto refused = client::exchange_request_line(state, request_line, quick());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, platform::IoErrorKind::ConnectionRefused);
}

TEST(Exchange, EncodingErrorWritesNothing) {
  ScratchDir dir;
  const std::string state = dir.path() + "/state";
  const std::string record = dir.path() + "/requests";
  FakeDaemon daemon(state, {"--record", record});
  const auto reply = client::exchange_request_line(
      state,
      []() -> tl::expected<std::string, platform::IoError> {
        return tl::unexpected(platform::IoError::make(platform::IoErrorKind::InvalidData, "bad wire"));
      },
      quick());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "bad wire");
  platform::sleep_for(50ms);
  EXPECT_TRUE(test_support::recorded_requests(record).empty());
}

TEST(ReplyLine, LongerThanTheCapIsRefused) {
  int fds[2];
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

}  // namespace
