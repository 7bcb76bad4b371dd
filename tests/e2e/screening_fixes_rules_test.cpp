// Screening fixes end to end: passthrough prefixes of configured rules next to the
// gate-prefix see-through (gate off and on), the filesystem-root `find` rule behind `sudo`
// and after `--`, the hook log when something other than a regular file stands at its path
// or many runs reach the rotation size together.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/e2e_case.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::find_denial;
using test_support::refusing;
using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;
using test_support::RunOptions;
using test_support::Sandbox;

std::string payload(const char* command) { return bash_payload(command, "{project}"); }

std::string provenance(const std::string& token, const std::string& rule, const std::string& pointer) {
  return "\nBlocked `" + token + "` (normalized: `" + token + "`) " + rule + " from `{project}/.vrel/settings.json#" +
         pointer + "`.";
}

// ---- passthrough prefixes and the gate prefix --------------------------------------------

// Every statement must run through `tap`; `curl` is refused wherever it runs.
const char* kTapRules =
    R"({"bad_commands":[)"
    R"({"match":"*","reason":"Run commands through tap.","replacement":"tap <command>","passthrough_prefixes":["tap"]},)"
    R"({"match":"curl","reason":"Network access goes through the fetch tool.","replacement":"the fetch tool","id":"no-curl"}]})";

const std::map<std::string, std::string> kTapFiles = {{"project/.vrel/settings.json", kTapRules}};
const std::map<std::string, std::string> kGateOn = {{"VREL_CMD_GATE", "1"}};

const std::string kRunThroughTap = "Run commands through tap. Use `tap <command>` instead.";
const std::string kNoCurl = "Network access goes through the fetch tool. Use `the fetch tool` instead.";

const E2eCase kPassthroughCases[] = {
    {.name = "passthrough_prefix_lets_tap_through_gate_off",
     .payload = payload("tap ls -la"),
     .files = kTapFiles,
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {R"(BAD_CMD_PASSTHROUGH rule=* prefix="tap" matched_token="tap" command="tap ls -la")", "allowed"}},
    {.name = "passthrough_prefix_lets_tap_through_gate_on",
     .payload = payload("tap ls -la"),
     .env = kGateOn,
     .files = kTapFiles,
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {R"(BAD_CMD_PASSTHROUGH rule=* prefix="tap" matched_token="tap" command="tap ls -la")", "allowed"}},
    {.name = "statement_without_tap_is_refused_by_the_rule",
     .payload = payload("ls -la"),
     .files = kTapFiles,
     .exit_code = 2,
     .out = deny_line(kRunThroughTap + provenance("ls", "by an unnamed rule", "/bad_commands/0")),
     .err = refusing(kRunThroughTap + provenance("ls", "by an unnamed rule", "/bad_commands/0"))},
    {.name = "rule_behind_tap_still_meets_its_program_gate_off",
     .payload = payload("tap curl -s https://example.invalid"),
     .files = kTapFiles,
     .exit_code = 2,
     .out = deny_line(kNoCurl + provenance("curl", "by rule `no-curl`", "/bad_commands/1")),
     .log = {R"(BAD_CMD_PASSTHROUGH rule=* prefix="tap" matched_token="tap" command="tap curl -s https://example.invalid")"}},
    {.name = "rule_behind_tap_still_meets_its_program_gate_on",
     .payload = payload("tap env LANG=C curl -s https://example.invalid"),
     .env = kGateOn,
     .files = kTapFiles,
     .exit_code = 2,
     .out = deny_line(kNoCurl + provenance("curl", "by rule `no-curl`", "/bad_commands/1"))},
    {.name = "rule_behind_tap_twin_passes",
     .payload = payload("tap wget -q https://example.invalid"),
     .env = kGateOn,
     .files = kTapFiles,
     .exit_code = 0,
     .out = "",
     .err = ""},
    {.name = "passthrough_follows_a_custom_gate_prefix",
     .payload = payload("run ls"),
     .env = {{"VREL_CMD_GATE", "1"}, {"VREL_CMD_GATE_PREFIX", "run"}},
     .files = {{"project/.vrel/settings.json",
                R"({"bad_commands":[{"match":"*","replacement":"run <command>","passthrough_prefixes":["run"]}]})"}},
     .exit_code = 0,
     .out = ""},
};

class PassthroughCases : public ::testing::TestWithParam<E2eCase> {};
TEST_P(PassthroughCases, Run) { test_support::check_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2eScreeningFixes, PassthroughCases, ::testing::ValuesIn(kPassthroughCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- the filesystem-root find rule -------------------------------------------------------

const E2eCase kFindCases[] = {
    {.name = "sudo_find_root_denied",
     .payload = payload("sudo find / -name x"),
     .exit_code = 2,
     .out = deny_line(find_denial("/")),
     .err = refusing(find_denial("/"))},
    {.name = "sudo_with_options_and_env_find_root_denied",
     .payload = payload("sudo -u root env LANG=C find /tmp/.. -type f"),
     .exit_code = 2,
     .out = deny_line(find_denial("/tmp/.."))},
    {.name = "find_double_dash_root_denied",
     .payload = payload("find -- / -name x"),
     .exit_code = 2,
     .out = deny_line(find_denial("/"))},
    {.name = "find_options_then_double_dash_root_denied",
     .payload = payload("find -L -- /. -type f"),
     .exit_code = 2,
     .out = deny_line(find_denial("/."))},
    {.name = "sudo_find_relative_passes", .payload = payload("sudo find . -name x"), .exit_code = 0, .out = "", .err = ""},
    {.name = "find_double_dash_relative_passes",
     .payload = payload("find -- . -name x"),
     .exit_code = 0,
     .out = "",
     .err = ""},
    {.name = "sudo_find_root_override_accepted",
     .payload = payload("sudo find / -name x"),
     .env = {{"VREL_BAD_CMD_OVERRIDE", "find-filesystem-root:audit the whole disk"}},
     .exit_code = 0,
     .out = "",
     .log = {R"(BAD_CMD_OVERRIDE accepted rule=find-filesystem-root reason="audit the whole disk" path="/")",
             "allowed"}},
};

class FindCases : public ::testing::TestWithParam<E2eCase> {};
TEST_P(FindCases, Run) { test_support::check_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2eScreeningFixes, FindCases, ::testing::ValuesIn(kFindCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- the hook log -------------------------------------------------------------------------

std::vector<std::string> hook_environment(const Sandbox& box) {
  return {"HOME=" + box.home(), std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin"),
          "ASAN_OPTIONS=detect_leaks=0"};
}

// Runs the hook without reading the log afterwards (a FIFO at its path would block that).
test_support::ProcessResult run_hook(const Sandbox& box, const std::string& command) {
  return test_support::run_process({VREL_CMD_SCAN_EXE, "--event", "PreToolUse"}, hook_environment(box),
                                   bash_payload(command, box.project()), RunOptions::Stdin::Close, box.project());
}

std::string log_dir(const Sandbox& box) { return box.home() + "/.vrel/tools/hooks"; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The one note of a call whose log path holds no regular file (`why`: what it holds).
std::string log_note(const Sandbox& box, const std::string& why) {
  return "[vrel] hook log not written: \"" + box.log_path() + "\" " + why + "\n";
}

// The decisions stay exact whatever stands at the log path: a denial and an allowed call;
// each call adds the note that says why it wrote no log.
void expect_decisions_unchanged(const Sandbox& box, const std::string& note) {
  const auto denied = run_hook(box, "find / -name x");
  EXPECT_EQ(denied.exit_code, 2);
  EXPECT_EQ(denied.out, deny_line(find_denial("/")));
  EXPECT_EQ(denied.err, refusing(find_denial("/")) + note);
  const auto allowed = run_hook(box, "ls -la");
  EXPECT_EQ(allowed.exit_code, 0);
  EXPECT_EQ(allowed.out, "");
  EXPECT_EQ(allowed.err, note);
}

TEST(E2eScreeningFixesLog, FifoAtTheLogPathNeitherBlocksNorGetsEntries) {
  Sandbox box;
  fs::create_directories(log_dir(box));
  ASSERT_EQ(::mkfifo(box.log_path().c_str(), 0600), 0);
  // Nobody reads: opening it for writing would wait forever (the runner fails a child
  // silent for 30 s).
  expect_decisions_unchanged(box, log_note(box, "is not a regular file"));

  // Somebody reads: the open succeeds, but a FIFO is no log.
  const int reader = ::open(box.log_path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  expect_decisions_unchanged(box, log_note(box, "is not a regular file"));
  char buf[256];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "the FIFO received log entries";
  ::close(reader);

  struct stat st {};
  ASSERT_EQ(::lstat(box.log_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(E2eScreeningFixesLog, LogLinkedToStandardOutputOrErrorLeavesThemAlone) {
  for (const char* target : {"/dev/stdout", "/dev/stderr", "/dev/null"}) {
    SCOPED_TRACE(target);
    Sandbox box;
    fs::create_directories(log_dir(box));
    fs::create_symlink(target, box.log_path());
    expect_decisions_unchanged(box, log_note(box, "is a link"));
    EXPECT_TRUE(fs::is_symlink(box.log_path()));
  }
}

TEST(E2eScreeningFixesLog, SocketAtTheLogPathGetsNoEntries) {
  Sandbox box;
  fs::create_directories(log_dir(box));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(box.log_path().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, box.log_path().c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(sock, 4), 0);
  expect_decisions_unchanged(box, log_note(box, "is not a regular file"));
  struct stat st {};
  ASSERT_EQ(::lstat(box.log_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ::close(sock);
}

// A link is never followed, even to a regular file: the log could be sent anywhere.
TEST(E2eScreeningFixesLog, LinkToARegularFileGetsNoEntry) {
  Sandbox box;
  fs::create_directories(log_dir(box));
  const std::string target = box.write_file("elsewhere/hook.log", "");
  fs::create_symlink(target, box.log_path());
  const auto run = run_hook(box, "ls -la");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, log_note(box, "is a link"));
  EXPECT_EQ(read_file(target), "");
}

// One hook started with its standard input on a pipe, waiting for its payload.
struct WaitingHook {
  pid_t pid = -1;
  int stdin_fd = -1;
};

// Started with posix_spawn: forking this (large) test process 64 times takes seconds.
WaitingHook start_waiting_hook(const std::vector<std::string>& env) {
  std::vector<std::string> argv = {VREL_CMD_SCAN_EXE, "--event", "PreToolUse"};
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (auto& e : env_copy) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  if (failed != 0) {
    ::close(in[1]);
    return {};
  }
  return {pid, in[1]};
}

// Lines of a log that start an entry ("[secs] pid=N "), counted by the pid that wrote them.
std::map<std::string, int> entries_by_pid(const std::string& text) {
  std::map<std::string, int> counts;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    if (!line.starts_with('[')) continue;
    const std::size_t pid_at = line.find("] pid=");
    if (pid_at == std::string_view::npos) continue;
    const std::size_t digits = pid_at + 6;
    const std::size_t blank = line.find(' ', digits);
    if (blank == std::string_view::npos || blank == digits) continue;
    ++counts[std::string(line.substr(digits, blank - digits))];
  }
  return counts;
}

// Many runs reach the rotation size together: exactly one moves the log aside, the
// previous log survives whole, and every entry of every run is in one of the two files.
TEST(E2eScreeningFixesLog, ConcurrentRunsAtTheRotationEdgeKeepThePreviousLogAndEveryEntry) {
  constexpr std::size_t kRotateBytes = 10'485'760;
  constexpr int kRuns = 64;
  // The race is a matter of microseconds, so several trials; an instrumented build starts
  // each run so slowly that one is what its time allows.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kTrials = 1;
#else
  constexpr int kTrials = 5;
#endif
  std::signal(SIGPIPE, SIG_IGN);
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Sandbox box;
    const std::string command = "ls -la";

    // How many entries one run writes.
    RunOptions solo;
    solo.stdin_text = bash_payload(command, box.project());
    const auto first = box.run(solo);
    ASSERT_EQ(first.exit_code, 0);
    const int per_run = static_cast<int>(first.log.size());
    ASSERT_GE(per_run, 2);

    // A log at the size edge whose content is known to the byte.
    const std::string head = "[1] pid=1 the previous log\n";
    std::string previous = head + std::string(kRotateBytes - head.size() - 1, 'x') + "\n";
    ASSERT_EQ(previous.size(), kRotateBytes);
    { std::ofstream(box.log_path(), std::ios::binary | std::ios::trunc) << previous; }

    // They wait for their payload until every one has started.
    std::vector<std::string> env = hook_environment(box);
    env.push_back("VREL_HOOK_STDIN_DEADLINE_SEC=120");
    std::vector<WaitingHook> hooks;
    for (int i = 0; i < kRuns; ++i) {
      hooks.push_back(start_waiting_hook(env));
      ASSERT_GT(hooks.back().pid, 0);
    }
    ::usleep(200'000);  // let them all reach their read
    for (const WaitingHook& hook : hooks) {
      (void)!::write(hook.stdin_fd, solo.stdin_text.data(), solo.stdin_text.size());
      ::close(hook.stdin_fd);
    }
    std::vector<std::string> pids;
    for (const WaitingHook& hook : hooks) {
      int status = 0;
      while (::waitpid(hook.pid, &status, 0) < 0 && errno == EINTR) {
      }
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      pids.push_back(std::to_string(hook.pid));
    }

    const std::string rotated = read_file(box.log_path() + ".1");
    ASSERT_GE(rotated.size(), kRotateBytes) << "the previous log was lost";
    EXPECT_TRUE(rotated.compare(0, kRotateBytes, previous) == 0) << "the previous log was replaced";
    const std::string current = read_file(box.log_path());
    EXPECT_LT(current.size(), kRotateBytes) << "the log was moved aside more than once";

    std::map<std::string, int> counts = entries_by_pid(rotated);
    for (const auto& [pid, n] : entries_by_pid(current)) counts[pid] += n;
    for (const std::string& pid : pids) {
      EXPECT_EQ(counts[pid], per_run) << "entries of pid " << pid;
    }
  }
}

}  // namespace
