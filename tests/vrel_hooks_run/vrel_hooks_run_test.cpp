/*
 * Runs real shell commands through run_hooks in a scratch folder and checks the HookRunReport it
 * returns: the refusal reason, the kept stdout and the log lines. It also checks the warnings
 * printed to stderr. The run helper turns a vector of entries into the pointer list that run_hooks
 * takes, times the call and captures stderr around it. Exit code 2 refuses and ends the run. Other
 * exits, signals and start failures warn and go on to the next hook.
 */
#include "vrel_hooks_run/vrel_hooks_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "text_util/text_util.hpp"

namespace {

using namespace std::chrono_literals;
using text_util::quoted_form;
using vrel_hooks::HookEntry;
using vrel_hooks_run::HookRunReport;

struct HookRun {
  HookRunReport report;
  std::string err;
  std::chrono::steady_clock::duration took{};
};

// The pointers point into hooks, which must outlive the call. The payload defaults to "{}".
HookRun run(const std::vector<HookEntry>& hooks, const std::string& root, std::string_view payload = "{}") {
  std::vector<const HookEntry*> entries;
  for (const HookEntry& h : hooks) entries.push_back(&h);
  testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  HookRun r{vrel_hooks_run::run_hooks(entries, root, payload), "", {}};
  // took covers only run_hooks; it is measured before stderr is collected.
  r.took = std::chrono::steady_clock::now() - started;
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// The test hooks carry no matcher.
HookEntry hook(std::string command, std::uint64_t timeout = 60) { return {std::move(command), std::nullopt, timeout}; }

// Builds the expected log lines, quoting the command with quoted_form exactly as the report does.
std::string ran(const std::string& command, int code) {
  return "vrel_hook_ran command=" + quoted_form(command) + " exit=" + std::to_string(code);
}
std::string blocked(const std::string& command) { return "vrel_hook_blocked command=" + quoted_form(command); }

// The reason given when a refusing hook gives no usable text.
std::string fixed_reason(const std::string& command) {
  return "Blocked by the project hook " + quoted_form(command) +
         " (declared in .vrel/hooks.json), which exited 2 without explaining why.";
}

TEST(RunHooks, RefusalReasonAndOutput) {
  test_support::ScratchDir root;
  struct Case {
    const char* name;
    std::string command;
    std::string reason;
    std::optional<std::string> raw_stdout;
  };
  const std::string blank_out = "printf '  \\n\\n \\n'; exit 2";
  // Stderr wins over stdout, with trailing spaces trimmed. stdout is used when stderr is blank.
  // The kept raw stdout drops \r and blank trailing lines but keeps inner spaces, e.g. "  out
  // reason \n". Stdout of only blanks counts as no output. An invalid byte becomes U+FFFD (EF BF
  // BD).
  const Case cases[] = {
      {"stderr_first", "echo said; echo 'deny: reason  ' >&2; exit 2", "deny: reason", "said\n"},
      {"stdout_when_stderr_blank", "printf '  out reason \\r\\n\\n'; echo '   ' >&2; exit 2", "out reason",
       "  out reason \n"},
      {"fixed_text", "exit 2", fixed_reason("exit 2"), std::nullopt},
      {"blank_stdout_is_no_output", blank_out, fixed_reason(blank_out), std::nullopt},
      {"invalid_utf8_replaced", "printf 'bad \\377 byte\\n' >&2; exit 2", "bad \xEF\xBF\xBD byte", std::nullopt},
  };
  for (const Case& c : cases) {
    const HookRun r = run({hook(c.command)}, root.path());
    ASSERT_TRUE(r.report.denial.has_value()) << c.name;
    EXPECT_EQ(*r.report.denial, c.reason) << c.name;
    EXPECT_EQ(r.report.raw_stdout, c.raw_stdout) << c.name;
    EXPECT_EQ(r.report.logs, (std::vector<std::string>{ran(c.command, 2), blocked(c.command)})) << c.name;
    // A refusal prints no warning; it is reported only through denial and logs.
    EXPECT_EQ(r.err, "") << c.name;
  }
}

TEST(RunHooks, OtherExitsWarnAndTheNextHookRuns) {
  test_support::ScratchDir root;
  // Exit 1 warns with its trimmed output. Exit 3 warns with no Output part. A missing program
  // gives 127 from the shell. A signal is logged as its negated number, -15 for TERM.
  const std::vector<HookEntry> hooks = {
      hook("echo ' went wrong ' >&2; exit 1"),
      hook("exit 3"),
      hook("no_such_program_for_vrel_tests"),
      hook("kill -TERM $$"),
      hook("true"),
      hook("echo last >&2; exit 2"),
  };
  const HookRun r = run(hooks, root.path());
  EXPECT_EQ(r.report.denial, "last");
  EXPECT_EQ(r.report.logs, (std::vector<std::string>{ran(hooks[0].command, 1), ran(hooks[1].command, 3),
                                                      ran(hooks[2].command, 127), ran(hooks[3].command, -15),
                                                      ran(hooks[4].command, 0), ran(hooks[5].command, 2),
                                                      blocked(hooks[5].command)}));
  // Only the first three warnings are pinned as a prefix; the shell's text for the missing program
  // varies, so the kill warning is searched for separately.
  const std::string expected_start =
      "[vrel] warning: hook \"echo ' went wrong ' >&2; exit 1\" exited 1 (only exit 2 blocks); continuing. Output: "
      "went wrong\n"
      "[vrel] warning: hook \"exit 3\" exited 3 (only exit 2 blocks); continuing.\n"
      "[vrel] warning: hook \"no_such_program_for_vrel_tests\" exited 127 (only exit 2 blocks); continuing. Output: ";
  EXPECT_TRUE(r.err.starts_with(expected_start)) << r.err;
  EXPECT_NE(r.err.find("[vrel] warning: hook \"kill -TERM $$\" exited -15 (only exit 2 blocks); continuing.\n"),
            std::string::npos)
      << r.err;
}

TEST(RunHooks, ARefusalEndsTheRun) {
  test_support::ScratchDir root;
  // The second hook would leave a file if it ever started.
  const HookRun r = run({hook("exit 2"), hook("touch second-started")}, root.path());
  EXPECT_TRUE(r.report.denial.has_value());
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/second-started"));
}

TEST(RunHooks, NoRefusal) {
  test_support::ScratchDir root;
  const HookRun r = run({hook("echo fine")}, root.path());
  EXPECT_FALSE(r.report.denial.has_value());
  EXPECT_FALSE(r.report.raw_stdout.has_value());
  EXPECT_EQ(r.report.logs, (std::vector<std::string>{ran("echo fine", 0)}));
  EXPECT_EQ(r.err, "");
}

TEST(RunHooks, RootPayloadAndEnvironment) {
  test_support::ScratchDir root;
  // A lower-case and an upper-case variant are both set. The hook counts VREL_PROJECT_DIR
  // case-insensitively and expects 1, the one pointing at root.
  test_support::ScopedEnv lower("vrel_project_dir", "/elsewhere");
  test_support::ScopedEnv upper("VREL_PROJECT_DIR", "/elsewhere/too");
  test_support::ScopedEnv kept("VREL_RUN_HOOKS_TEST", "kept");
  const HookRun r = run({hook("pwd; env | grep -ci '^vrel_project_dir='; echo \"$VREL_PROJECT_DIR\"; "
                          "echo \"$VREL_RUN_HOOKS_TEST\"; cat; exit 2")},
                    root.path(), "{\"tool_name\":\"Bash\"}\nsecond line");
  ASSERT_TRUE(r.report.raw_stdout.has_value());
  // Output shows the working folder is root, the other variable kept, and the payload passed
  // verbatim on stdin. The payload's last line gains a newline in raw_stdout.
  EXPECT_EQ(*r.report.raw_stdout,
            root.path() + "\n1\n" + root.path() + "\nkept\n{\"tool_name\":\"Bash\"}\nsecond line\n");
  const auto env = vrel_hooks_run::hook_environment("/r");
  // The environment holds exactly one case-insensitive VREL_PROJECT_DIR entry, and it is the last
  // entry.
  EXPECT_EQ(std::count_if(env.begin(), env.end(),
                          [](const std::string& e) { return text_util::iequals_ascii(e.substr(0, 17), "VREL_PROJECT_DIR="); }),
            1);
  EXPECT_EQ(env.back(), "VREL_PROJECT_DIR=/r");
}

TEST(RunHooks, AHookThatNeverReadsItsInputDoesNotHang) {
  test_support::ScratchDir root;
  // 8 MiB that the hook never reads, so the payload writer must not block the run.
  const std::string payload(8 << 20, 'p');  // far more than a pipe holds
  const HookRun r = run({hook("sleep 0.2; echo done >&2; exit 2")}, root.path(), payload);
  EXPECT_EQ(r.report.denial, "done");
  EXPECT_LT(r.took, 50s);  // a hang would last twice the default timeout of 60 s
  // One that closes its input at once.
  const HookRun closed = run({hook("exec 0<&-; sleep 0.1; exit 0")}, root.path(), payload);
  EXPECT_EQ(closed.report.logs, (std::vector<std::string>{ran("exec 0<&-; sleep 0.1; exit 0", 0)}));
  EXPECT_EQ(closed.err, "");
}

TEST(RunHooks, AHookPastItsTimeoutIsKilledAfterReadingAndWaiting) {
  test_support::ScratchDir root;
  // With a 1 s timeout, the hook records its own pid and a background sleep's pid, then outlives
  // the limit. The 1 MiB payload is left unread.
  const HookRun r = run({hook("echo $$ > sh.pid; sleep 30 & echo $! > bg.pid; sleep 30", 1), hook("exit 2")},
                    root.path(), std::string(1 << 20, 'p'));
  EXPECT_GE(r.took, 2s);  // read for the timeout, then waited for it again
  EXPECT_LT(r.took, 30s);
  // A timeout logs its own line with the limit, and the next hook still runs.
  EXPECT_EQ(r.report.logs,
            (std::vector<std::string>{
                "vrel_hook_timeout command=\"echo $$ > sh.pid; sleep 30 & echo $! > bg.pid; sleep 30\" after=1s "
                "error=process timed out",
                ran("exit 2", 2), blocked("exit 2")}));
  EXPECT_EQ(r.err, "");
  for (const char* file : {"/sh.pid", "/bg.pid"}) {
    std::ifstream in(root.path() + file);
    int pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0) << file;
    // Killed: gone, or a zombie waiting for its new parent.
    std::string state;
    // Polls up to 500 times, 10 ms apart, reading the state field of /proc/<pid>/stat. A missing
    // file or state Z counts as killed.
    for (int i = 0; i < 500; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string pid_field, comm;
      if (!(stat >> pid_field >> comm >> state)) state = "gone";
      if (state == "gone" || state == "Z") break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(state == "gone" || state == "Z") << file << " state " << state;
  }
}

TEST(RunHooks, FloodedOutputIsBounded) {
  test_support::ScratchDir root;
  // About 6 MB on each stream.
  const HookRun r = run({hook("yes flood | head -c 6000000; yes err | head -c 6000000 >&2; exit 2")}, root.path());
  ASSERT_TRUE(r.report.raw_stdout.has_value());
  // 1 MiB of the stream, its cut last line ended like every other.
  EXPECT_LE(r.report.raw_stdout->size(), vrel_hooks_run::kKeptOutputBytes + 1);
  EXPECT_GE(r.report.raw_stdout->size(), vrel_hooks_run::kKeptOutputBytes - 8);
  ASSERT_TRUE(r.report.denial.has_value());
  EXPECT_LE(r.report.denial->size(), vrel_hooks_run::kKeptOutputBytes + 1);
}

TEST(RunHooks, StartFailure) {
  test_support::ScratchDir root;
  const std::string missing = root.path() + "/missing";
  // A missing working folder stops both hooks from starting. The exit 2 hook never ran, so there
  // is no refusal.
  const HookRun r = run({hook("true"), hook("exit 2")}, missing);
  ASSERT_EQ(r.report.logs.size(), 2u);  // neither could start; no refusal
  EXPECT_EQ(r.report.logs[0], "vrel_hook_spawn_failed command=\"true\" error=failed to start: No such file or "
                              "directory (os error 2)");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "[vrel] warning: hook \"true\" could not run: failed to start: No such file or directory (os error 2)\n");
  EXPECT_FALSE(r.report.denial.has_value());
}

}  // namespace
