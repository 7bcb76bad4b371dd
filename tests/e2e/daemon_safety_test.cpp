// The daemon client against a hostile or careless state directory, end to end: the real
// hook, a `daemon.json` that names processes which are not the daemon, each run in a PID
// namespace of its own so that a fault can reach nothing else on the machine.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "platform/process_table.hpp"
#include "platform/socket.hpp"
#include "support/e2e_case.hpp"
#include "support/fake_daemon.hpp"
#include "support/pid_namespace.hpp"

namespace {

using test_support::dead_pid;

using namespace std::chrono_literals;
using test_support::bash_payload;
using test_support::FakeDaemon;
using test_support::HookRun;
using test_support::RunOptions;
using test_support::Sandbox;

// Test helper executable; `sleep 30` on it gives a long-lived process that is not a daemon, and
// the tests check that it survives.
const std::string kChild = VREL_TEST_CHILD_EXE;
// Bash command in every payload here; the hook logs it as a git-clone capture of /tmp/tool and
// hands that capture to the daemon.
const std::string kClone = "git clone https://example.invalid/tool.git /tmp/tool";
// Expected stderr when daemon.json names version 2.8.4. That is the version OlderDaemonFile writes
// and the version the older FakeDaemon reports.
const std::string kRestartNote = "[vrel] restarting daemon: running 2.8.4 != binary 2.8.5\n";

// Exact match against one log entry as returned in HookRun::log.
bool has_line(const std::vector<std::string>& log, const std::string& line) {
  for (const auto& entry : log) {
    if (entry == line) return true;
  }
  return false;
}

// True if any entry begins with prefix; rfind at position 0 looks only at the start of each entry.
bool has_prefix(const std::vector<std::string>& log, const std::string& prefix) {
  for (const auto& entry : log) {
    if (entry.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Start time of a live process from the process table, or 0 when it cannot be read, as for a
// process that has already gone.
std::uint64_t start_of(std::uint32_t pid) {
  const auto entry = platform::read_process(pid);
  return entry ? entry->start_unix : 0;
}

// A state directory whose `daemon.json` names some process as an older daemon, with a
// port that accepts connections (held by the test) and permission to replace it.
struct OlderDaemonFile {
  // Must come first, because members initialise in declaration order and state is created inside
  // this sandbox.
  Sandbox box;
  std::string state = box.make_dir("state");
  // Listener held for the object's lifetime, so the port written to daemon.json accepts
  // connections. abort is used because a default member initialiser cannot use gtest assertions,
  // and it ends the whole test binary.
  platform::TcpListener port = [] {
    auto listener = platform::listen_loopback_tcp();
    if (!listener) std::abort();
    return std::move(*listener);
  }();

  // Writes daemon.json naming pid with start time start, the held port and version 2.8.4. This
  // makes pid the older daemon the hook will try to replace.
  void name(std::uint32_t pid, std::uint64_t start) {
    box.write_file("state/daemon.json", "{\"pid\":" + std::to_string(pid) + ",\"pid_start\":" +
                                            std::to_string(start) + ",\"port\":" + std::to_string(port.port) +
                                            ",\"version\":\"2.8.4\"}");
  }

  // Runs the hook on the clone payload with this state directory and with spawning allowed, so it
  // goes as far as starting a new daemon.
  [[nodiscard]] HookRun run() const {
    RunOptions options;
    options.stdin_text = bash_payload(kClone, box.project());
    // Without VREL_ALLOW_DAEMON_SPAWN the hook stops with the kNoSpawn error before any start, as
    // the state-directory tests below show.
    options.env = {{"VREL_DAEMON_STATE_DIR", state}, {"VREL_ALLOW_DAEMON_SPAWN", "1"}};
    return box.run(options);
  }
};

// What every run here ends with: the call is allowed, the replacement went on as far as
// it may (the note, `daemon.json` deleted, a start that no daemon answers).
void expect_replacement_went_on(const OlderDaemonFile& f, const HookRun& run) {
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  // The restart note is the only stderr, so a refusal to signal is logged and never printed.
  EXPECT_EQ(run.err, kRestartNote);
  // No new daemon comes up in these runs, so inserting the capture fails with a startup timeout,
  // while the call itself stays allowed.
  EXPECT_TRUE(has_line(run.log,
                       "git_path_capture_daemon_insert_failed kind=git-clone path=\"/tmp/tool\" "
                       "error=timed out waiting for daemon startup"))
      << testing::PrintToString(run.log);
  // daemon.json is removed even though the process it named was spared.
  EXPECT_EQ(::access((f.state + "/daemon.json").c_str(), F_OK), -1);
}

TEST(E2eDaemonSignals, AnUnrelatedProcessWithItsExactStartTimeSurvives) {
  VREL_IN_OWN_PID_NAMESPACE();
  OlderDaemonFile f;
  auto sleeper = platform::spawn({kChild, "sleep", "30"}, {});
  ASSERT_TRUE(sleeper);
  const auto pid = static_cast<std::uint32_t>(sleeper->pid());
  // The pid and its real start time are both correct, so sparing the sleeper cannot rest on a
  // start-time mismatch; the log gives "not a daemon of this state directory" as the reason.
  f.name(pid, start_of(pid));
  const auto run = f.run();
  expect_replacement_went_on(f, run);
  EXPECT_TRUE(has_line(run.log, "daemon_not_signalled pid=" + std::to_string(pid) +
                                    " reason=not a daemon of this state directory"))
      << testing::PrintToString(run.log);
  // try_wait yields an exit status only once the child has ended, and value_or turns a failed wait
  // into no status as well. So this passes unless an exit was actually seen.
  EXPECT_FALSE(sleeper->try_wait().value_or(std::nullopt)) << "the sleeper was signalled";
}

TEST(E2eDaemonSignals, PidOneAndEverythingBelowItSurvive) {
  VREL_IN_OWN_PID_NAMESPACE();
  // This test is the namespace's process 1: the hook's parent and the root of every
  // process here, among them a bystander.
  OlderDaemonFile f;
  auto bystander = platform::spawn({kChild, "sleep", "30"}, {});
  ASSERT_TRUE(bystander);
  // Names pid 1 with its true start time, so only the pid 1 rule can spare it.
  f.name(1, start_of(1));
  const auto run = f.run();
  expect_replacement_went_on(f, run);
  EXPECT_TRUE(has_line(run.log, "daemon_not_signalled pid=1 reason=pid 1 or below")) << testing::PrintToString(run.log);
  EXPECT_FALSE(bystander->try_wait().value_or(std::nullopt)) << "the bystander was signalled";
}

TEST(E2eDaemonSignals, TheHooksOwnParentAndItsOtherChildrenSurvive) {
  VREL_IN_OWN_PID_NAMESPACE();
  OlderDaemonFile f;
  // A shell that starts a sleeper, names itself in daemon.json and runs the hook; it
  // prints its own id and afterwards whether its sleeper still lives.
  const std::string script =
      "echo $$\n"
      "'" + kChild + "' sleep 30 & s=$!\n"
      "printf '{\"pid\":%d,\"port\":" + std::to_string(f.port.port) + ",\"version\":\"2.8.4\"}' $$ > '" + f.state +
      "/daemon.json'\n"
      "'" + std::string(VREL_CMD_SCAN_EXE) + "' --event PreToolUse; code=$?\n"
      "if kill -0 $s; then echo sleeper-alive; fi\n"
      "kill $s; exit $code\n";
  // run_process does not go through Sandbox::run, so the environment is built here. HOME points
  // into the sandbox and system git config is left out. Leak checking is off, and PATH is copied
  // so the shell finds its tools.
  std::vector<std::string> env = {"HOME=" + f.box.home(), "GIT_CONFIG_NOSYSTEM=1", "ASAN_OPTIONS=detect_leaks=0",
                                  "VREL_DAEMON_STATE_DIR=" + f.state, "VREL_ALLOW_DAEMON_SPAWN=1"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  // Stdin gets the clone payload and the working folder is the project; stdin is closed after the
  // payload.
  const auto shell = test_support::run_process({"/bin/sh", "-c", script}, env, bash_payload(kClone, f.box.project()),
                                               RunOptions::Stdin::Close, f.box.project());
  // The hook's stdout went into shell.out, so run.out stays empty and the check on shell.out below
  // covers it.
  HookRun run;
  run.exit_code = shell.exit_code;
  run.err = shell.err;
  run.log = f.box.log_entries();
  // The script echoes $$ first, so the first stdout line is the shell's pid. That same pid went
  // into daemon.json through printf, with no pid_start.
  const std::string parent = shell.out.substr(0, shell.out.find('\n'));
  // stdout holds exactly the pid and sleeper-alive: the hook printed nothing, and the shell's
  // other child outlived the hook's run.
  EXPECT_EQ(shell.out, parent + "\nsleeper-alive\n");
  expect_replacement_went_on(f, run);
  // The shell is the hook's parent, so it is spared as this process or one of its ancestors.
  EXPECT_TRUE(has_line(run.log, "daemon_not_signalled pid=" + parent + " reason=this process or one of its ancestors"))
      << testing::PrintToString(run.log);
}

TEST(E2eDaemonSignals, AnOlderDaemonOfThisStateDirectoryIsStillReplaced) {
  VREL_IN_OWN_PID_NAMESPACE();
  Sandbox box;
  const std::string state = box.make_dir("state");
  auto bystander = platform::spawn({kChild, "sleep", "30"}, {});
  ASSERT_TRUE(bystander);
  // A FakeDaemon reporting 2.8.4 is a true daemon of this state directory, unlike the processes in
  // the tests above, so replacing it includes signalling it.
  FakeDaemon old(state, {"--version", "2.8.4"});
  RunOptions options;
  options.stdin_text = bash_payload(kClone, box.project());
  options.env = {{"VREL_DAEMON_STATE_DIR", state}, {"VREL_ALLOW_DAEMON_SPAWN", "1"}};
  const auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, kRestartNote);
  // The old daemon must end by SIGTERM, which this wait reports as the negated signal number; 2s
  // bounds the wait.
  EXPECT_EQ(old.child().wait(2s), -SIGTERM);
  // No refusal is logged, so none of the sparing rules fire for a true daemon.
  EXPECT_FALSE(has_prefix(run.log, "daemon_not_signalled")) << testing::PrintToString(run.log);
  EXPECT_TRUE(has_line(run.log,
                       "git_path_capture_daemon_insert_failed kind=git-clone path=\"/tmp/tool\" "
                       "error=timed out waiting for daemon startup"))
      << testing::PrintToString(run.log);
  // The signal reached the old daemon and nothing else.
  EXPECT_FALSE(bystander->try_wait().value_or(std::nullopt)) << "the bystander was signalled";
}

// ---- a state directory no one else controls ---------------------------------------------

void set_age(const std::string& path, std::chrono::seconds age) {
  // Sets both access and modification times to now minus age, e.g. 3600s makes a file an hour old.
  // AT_SYMLINK_NOFOLLOW changes a link's own times, so ageing a link does not age its target.
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // ASSERT_EQ here returns only from set_age, so the calling test keeps running after a failure.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// lstat does not follow links, so a link is checked as itself and a dangling link still counts as
// existing.
bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Keeps the permission bits together with setuid, setgid and sticky, e.g. a private folder's
// 040700 becomes 0700.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Error logged when the hook may not start a daemon. Tests that leave spawning off end here, after
// the state-directory work they check has already happened.
const std::string kNoSpawn =
    "error=daemon spawn is not allowed from this vrel mode; only a normal vrel launch may set "
    "VREL_ALLOW_DAEMON_SPAWN=1";
// Start of every failed-capture log line; the error text follows it.
const std::string kCloneFailed = "git_path_capture_daemon_insert_failed kind=git-clone path=\"/tmp/tool\" ";

// A launch spec and a running session's snapshot, as the daemon writes them.
const std::string kLaunchSpec =
    R"({"plan":{"command":["claude","-p","fix the build"],"iterations":1,"backend":"Claude","routing_mode":"direct",)"
    R"("model_provider":null,"requested_harness":null,"effective_harness":null,"provider_source":null,)"
    R"("harness_source":null,"launch_mode":"pty","cwd":"/src/app","graphics":{"mode":"auto","image_path":null},)"
    R"("repeat_schedule":null,"task_summary":null,"loop_markers":null,"stream_json_progress":false,)"
    R"("codex_model":null,"model_selection":null,"failover":null,"failover_allow_metered":false},)"
    R"("kind":"pty","name":"build","detachable":true,"background_on_launch":false,"attachable":true,"rows":24,)"
    R"("cols":80,"repeat_interval_secs":null,"repeat_run_command":null,"backlog_bytes":null,)"
    R"("transcript_path":null,"client_env":[["TERM","xterm"]]})";

// Session record in two-space indented JSON with the given id and worker pid. background is true
// so the test can see it turned off once the worker is found dead.
std::string session_snapshot(const std::string& id, std::uint32_t worker_pid) {
  return "{\n  \"id\": \"" + id + "\",\n  \"kind\": \"pty\",\n  \"command\": [\n    \"claude\"\n  ],\n"
         "  \"background\": true,\n  \"daemon_pid\": 7,\n  \"worker_pid\": " + std::to_string(worker_pid) +
         ",\n  \"worker_port\": 4100,\n  \"exited_at\": null\n}";
}

// Whole file read as raw bytes.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// env is taken by value, so the state variable is added to a copy; emplace keeps any
// VREL_DAEMON_STATE_DIR already in env. Spawning stays off unless the caller passes
// VREL_ALLOW_DAEMON_SPAWN.
HookRun clone_with_state(const Sandbox& box, const std::string& state, std::map<std::string, std::string> env = {}) {
  RunOptions options;
  options.stdin_text = bash_payload(kClone, box.project());
  env.emplace("VREL_DAEMON_STATE_DIR", state);
  options.env = std::move(env);
  return box.run(options);
}

TEST(E2eStateDir, ALinkedSpecsFolderLeavesWhatItPointsToAlone) {
  Sandbox box;
  const std::string state = box.make_dir("state");
  const std::string manifest = box.write_file("project/package.json", "{}");
  const std::string tsconfig = box.write_file("project/tsconfig.json", "{}");
  // Aged an hour, so these files would count as stale if the cleanup treated the linked folder as
  // its specs folder.
  for (const auto& path : {manifest, tsconfig}) set_age(path, 3600s);
  // state/specs is a link to the project itself.
  ASSERT_EQ(::symlink(box.project().c_str(), (state + "/specs").c_str()), 0);
  const auto run = clone_with_state(box, state);
  EXPECT_EQ(run.exit_code, 0);
  // The run still reaches the spawn refusal, so the state work ran and left the linked folder
  // alone.
  EXPECT_TRUE(has_line(run.log, kCloneFailed + kNoSpawn)) << testing::PrintToString(run.log);
  EXPECT_TRUE(exists(manifest));
  EXPECT_TRUE(exists(tsconfig));

  // The harmless twin: an orphan spec of a real specs folder still goes, and a link
  // inside it stays, as does what it points to.
  Sandbox twin;
  const std::string own_state = twin.make_dir("state");
  const std::string orphan = twin.write_file("state/specs/orphan.json", kLaunchSpec);
  const std::string outside = twin.write_file("project/openapi.json", "{}");
  const std::string link = own_state + "/specs/link.json";
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  // The link and its target are aged too, so only being a link keeps link.json.
  for (const auto& path : {orphan, outside, link}) set_age(path, 3600s);
  const auto cleaned = clone_with_state(twin, own_state);
  EXPECT_TRUE(has_line(cleaned.log, kCloneFailed + kNoSpawn)) << testing::PrintToString(cleaned.log);
  // The stale orphan is gone, which shows the cleanup did run in this state directory.
  EXPECT_FALSE(exists(orphan));
  EXPECT_TRUE(exists(link));
  EXPECT_TRUE(exists(outside));
}

TEST(E2eStateDir, ALinkedLockFileCreatesNothingAtItsTarget) {
  Sandbox box;
  const std::string state = box.make_dir("state");
  // A path in the sandbox root that must never come into being.
  const std::string target = box.root() + "/planted.lock";
  // daemon.lock is a dangling link to that path.
  ASSERT_EQ(::symlink(target.c_str(), (state + "/daemon.lock").c_str()), 0);
  const auto run = clone_with_state(box, state);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  // Opening the lock fails with ELOOP instead of following the link, and the capture error carries
  // that text.
  EXPECT_TRUE(has_line(run.log, kCloneFailed + "error=Too many levels of symbolic links (os error 40)"))
      << testing::PrintToString(run.log);
  EXPECT_FALSE(exists(target));
  // Even this failure ends in an allowed call.
  EXPECT_EQ(run.log.back(), "allowed");
}

TEST(E2eStateDir, AFolderOthersControlIsRefusedAndAPrivateOneStillWorks) {
  // Giving the folder to another uid needs root, so the test skips otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::string reason;
  };
  // Two refusals: a mode writable by others, and an owner other than the current user. The reason
  // shows uid 0 because the test runs as root.
  const Case cases[] = {
      {"writable by all", 0, 0777, "writable by group or others (mode 0777)"},
      {"another user's", 65534, 0700, "owned by uid 65534, not by this user (uid 0)"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    const std::string state = box.make_dir("state");
    const std::string orphan = box.write_file("state/specs/orphan.json", "{}");
    set_age(orphan, 3600s);
    ASSERT_EQ(::chown(state.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(state.c_str(), c.mode), 0);
    // Spawning is allowed, so only the ownership and mode checks can stop the start.
    const auto run = clone_with_state(box, state, {{"VREL_ALLOW_DAEMON_SPAWN", "1"}});
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_TRUE(has_line(run.log, kCloneFailed + "error=refusing state directory \"" + state + "\": " + c.reason))
        << c.name << "\n" << testing::PrintToString(run.log);
    EXPECT_EQ(run.log.back(), "allowed") << c.name;
    EXPECT_TRUE(exists(orphan)) << c.name;  // no cleanup
    EXPECT_FALSE(exists(state + "/daemon.lock")) << c.name;  // no lock, so no start either
  }

  // The harmless twin: this user's own private folder, with a daemon in it.
  Sandbox box;
  const std::string state = box.make_dir("state");
  // Mode 0700 and owned by the running user, so the state checks pass.
  ASSERT_EQ(::chmod(state.c_str(), 0700), 0);
  FakeDaemon daemon(state);
  const auto run = clone_with_state(box, state);
  // With a daemon answering, the capture is tracked instead of failing.
  EXPECT_TRUE(has_line(run.log, "git_path_capture_tracked kind=git-clone path=\"/tmp/tool\""))
      << testing::PrintToString(run.log);
}

TEST(E2eStateDir, AMissingStateDirectoryIsMadePrivate) {
  Sandbox box;
  // Two missing levels, made and state, neither created by the test.
  const std::string state = box.root() + "/made/state";
  const auto run = clone_with_state(box, state);
  EXPECT_TRUE(has_line(run.log, kCloneFailed + kNoSpawn)) << testing::PrintToString(run.log);
  // Both created folders get 0700, not only the last one.
  EXPECT_EQ(mode_of(box.root() + "/made"), 0700);
  EXPECT_EQ(mode_of(state), 0700);
  // The lock is taken even though the spawn is refused later in the run.
  EXPECT_TRUE(exists(state + "/daemon.lock"));
}

TEST(E2eStateDir, ARelativeStateDirectoryVariableIsTheDefaultNotAFolderOfTheProject) {
  // Each names the project, or a folder in it, from the project as working folder.
  for (const char* relative : {"", ".", "./", "../project", "specs/..", "state"}) {
    Sandbox box;
    // The OpenAPI file and the aged launch spec would both be cleanup targets if the project or
    // its state folder were taken as the state directory.
    const std::string openapi = box.write_file("project/specs/api.json", R"({"openapi":"3.0.0","paths":{}})");
    const std::string spec = box.write_file("project/state/specs/old.json", kLaunchSpec);
    for (const auto& path : {openapi, spec}) set_age(path, 3600s);
    const auto run = clone_with_state(box, relative);
    EXPECT_EQ(run.exit_code, 0) << relative;
    EXPECT_EQ(run.out, "") << relative;
    EXPECT_TRUE(has_line(run.log, kCloneFailed + kNoSpawn)) << relative << "\n" << testing::PrintToString(run.log);
    // No left-alone report, so the project was never treated as a state directory.
    EXPECT_FALSE(has_prefix(run.log, "daemon_state_left_alone")) << relative;
    EXPECT_EQ(slurp(openapi), R"({"openapi":"3.0.0","paths":{}})") << relative;
    EXPECT_TRUE(exists(spec)) << relative;
    EXPECT_FALSE(exists(box.project() + "/daemon.lock")) << relative;
    EXPECT_FALSE(exists(box.project() + "/state/daemon.lock")) << relative;
    // The default under the sandbox home is used instead.
    EXPECT_TRUE(exists(box.home() + "/.vrel/state/daemon.lock")) << relative;
  }

  // The harmless twin: an absolute folder named in the variable is used.
  Sandbox twin;
  const std::string state = twin.root() + "/named";
  (void)clone_with_state(twin, state);
  // An absolute path is used as given, and the default folder is not created.
  EXPECT_TRUE(exists(state + "/daemon.lock"));
  EXPECT_FALSE(exists(twin.home() + "/.vrel/state"));
}

TEST(E2eStateDir, TheProjectAsStateDirectoryLosesNoFileThatIsNotTheDaemons) {
  VREL_IN_OWN_PID_NAMESPACE();
  Sandbox box;
  const std::string openapi_text = R"({"openapi":"3.0.0","info":{"title":"API","version":"1"},"paths":{}})";
  const std::string openapi = box.write_file("project/specs/api.json", openapi_text);
  const std::string notes = box.write_file("project/sessions/2024-05-01.json", R"({"attendees":["a","b"]})");
  const std::string manifest = box.write_file("project/package.json", R"({"name":"app"})");
  // All three are aged an hour, so their age alone would not spare them.
  for (const auto& path : {openapi, notes, manifest}) set_age(path, 3600s);
  // 0755 is not writable by group or others, so the project passes the mode check and the run
  // reaches the cleanup.
  ASSERT_EQ(::chmod(box.project().c_str(), 0755), 0);
  const auto run = clone_with_state(box, box.project());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // Compares the last three entries in order, or the whole log if it is shorter. Only files under
  // sessions and specs are reported (count=2); package.json at the top level lies in neither
  // folder.
  EXPECT_EQ(run.log.size() >= 3 ? std::vector<std::string>(run.log.end() - 3, run.log.end()) : run.log,
            (std::vector<std::string>{
                "daemon_state_left_alone state=\"" + box.project() +
                    "\" count=2 files=\"sessions/2024-05-01.json\",\"specs/api.json\" "
                    "reason=not a record the daemon writes there",
                kCloneFailed + kNoSpawn, "allowed"}));
  // Every file is unchanged byte for byte.
  EXPECT_EQ(slurp(openapi), openapi_text);
  EXPECT_EQ(slurp(notes), R"({"attendees":["a","b"]})");
  EXPECT_EQ(slurp(manifest), R"({"name":"app"})");
  // The bring-up lock is taken in the folder named, as always: an empty file.
  EXPECT_EQ(slurp(box.project() + "/daemon.lock"), "");

  // The harmless twin: in a real state directory a stale launch spec still goes, and a
  // session whose worker is gone is still marked as ended by SIGKILL.
  Sandbox twin;
  // A private folder the state checks accept, so the cleanup runs here.
  const std::string state = twin.make_dir("state");
  ASSERT_EQ(::chmod(state.c_str(), 0700), 0);
  // s1 is aged an hour, while s2 keeps its fresh modification time.
  const std::string orphan = twin.write_file("state/specs/s1.json", kLaunchSpec);
  set_age(orphan, 3600s);
  const std::string fresh = twin.write_file("state/specs/s2.json", kLaunchSpec);
  // dead_pid gives a pid with no live process, so the session's worker counts as gone.
  const std::string session = twin.write_file("state/sessions/s3.json", session_snapshot("s3", dead_pid()));
  const auto cleaned = clone_with_state(twin, state);
  EXPECT_EQ(cleaned.exit_code, 0);
  EXPECT_TRUE(has_line(cleaned.log, kCloneFailed + kNoSpawn)) << testing::PrintToString(cleaned.log);
  EXPECT_FALSE(has_prefix(cleaned.log, "daemon_state_left_alone")) << testing::PrintToString(cleaned.log);
  EXPECT_FALSE(exists(orphan));
  EXPECT_TRUE(exists(fresh));  // younger than 10 s
  const std::string marked = slurp(session);
  // 137 is 128 plus SIGKILL's 9, the shell convention for a killed process. background is cleared
  // and the id is kept.
  EXPECT_NE(marked.find("\"exit_code\": 137"), std::string::npos) << marked;
  EXPECT_NE(marked.find("\"background\": false"), std::string::npos) << marked;
  EXPECT_NE(marked.find("\"id\": \"s3\""), std::string::npos) << marked;
}

// ---- texts of other processes stay on one line in the log -----------------------------

std::vector<std::string> raw_log_lines(const Sandbox& box) {
  // Reads the log file itself, split only at newlines, so an unescaped newline in logged text
  // would show up as a separate line.
  std::ifstream in(box.log_path(), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// True if any raw line begins with prefix.
bool any_line_starts_with(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(E2eLogLines, ADaemonErrorCannotStartALogEntry) {
  Sandbox box;
  const std::string state = box.make_dir("state");
  // The fake daemon answers with an error message shaped like a further log entry.
  FakeDaemon daemon(state, {"--reply", "error-forged"});
  const auto run = clone_with_state(box, state, {{"VREL_DAEMON_WIRE", "json"}});
  EXPECT_EQ(run.exit_code, 0);
  // The newline, the carriage return and the other control characters and U+2028 are written as
  // escapes, so the message stays inside one entry.
  EXPECT_TRUE(has_line(run.log, kCloneFailed + "error=boom\\n[42] pid=1 FORGED-ENTRY\\r\\u{2028}x\\u{7}"))
      << testing::PrintToString(run.log);
  // No raw line starts with the forged entry's [42].
  EXPECT_FALSE(any_line_starts_with(raw_log_lines(box), "[42]"));

  // The harmless twin: a plain message is logged as it is.
  Sandbox twin;
  const std::string own_state = twin.make_dir("state");
  // Same path with an ordinary error message.
  FakeDaemon plain(own_state, {"--reply", "error"});
  const auto refused = clone_with_state(twin, own_state, {{"VREL_DAEMON_WIRE", "json"}});
  EXPECT_TRUE(has_line(refused.log, kCloneFailed + "error=registry is read-only")) << testing::PrintToString(refused.log);
}

TEST(E2eLogLines, ADeclaredHooksOutputCannotStartALogEntry) {
  Sandbox box;
  box.git_init(box.project());
  // The hook refuses with a two-line message whose second line imitates a log entry.
  box.write_file("project/.vrel/hooks.json",
                 R"({"hooks":{"PreToolUse":[{"command":"printf 'no\\n[42] pid=1 FORGED-HOOK\\n' >&2; exit 2"}]}})");
  RunOptions options;
  options.stdin_text = bash_payload("make", box.project());
  const auto run = box.run(options);
  // A PreToolUse refusal blocks the call, so the exit code is 2.
  EXPECT_EQ(run.exit_code, 2);
  // The frontend sees the hook's words as they are; the log keeps them on one line.
  EXPECT_EQ(run.err, "[vrel hooks] PreToolUse hook refused \"Bash\": no\n[42] pid=1 FORGED-HOOK\n");
  // In the log the inner newline is escaped as \n and the final newline is dropped.
  EXPECT_TRUE(has_line(run.log, "BLOCKED: [vrel hooks] PreToolUse hook refused \"Bash\": no\\n[42] pid=1 FORGED-HOOK"))
      << testing::PrintToString(run.log);
  EXPECT_FALSE(any_line_starts_with(raw_log_lines(box), "[42]"));
}

TEST(E2eLogLines, ACwdChangedHooksOutputCannotStartALogEntry) {
  Sandbox box;
  box.git_init(box.project());
  box.make_dir("project/sub");
  box.write_file("project/.vrel/hooks.json",
                 R"({"hooks":{"CwdChanged":[{"command":"printf 'stay\\n[42] pid=1 FORGED-CWD\\n' >&2; exit 2"}]}})");
  RunOptions options;
  options.args = {"--event", "CwdChanged"};
  // The payload moves the cwd to project/sub, inside the project, so the CwdChanged hook runs.
  options.stdin_text = R"({"hook_event_name":"CwdChanged","cwd":")" + box.project() + R"(/sub"})";
  const auto run = box.run(options);
  // The refusal is only reported, so the exit status stays 0.
  EXPECT_EQ(run.exit_code, 0);
  // The hook's text is escaped in the log the same way as for PreToolUse.
  EXPECT_TRUE(has_line(run.log, "cwd_changed_denial_not_enforceable: stay\\n[42] pid=1 FORGED-CWD"))
      << testing::PrintToString(run.log);
  EXPECT_FALSE(any_line_starts_with(raw_log_lines(box), "[42]"));
}

}  // namespace
