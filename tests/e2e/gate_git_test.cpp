// The command gate and the git checkout rules end to end, with real repositories and
// worktrees made by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "support/e2e_case.hpp"

namespace {

using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;
using test_support::RunOptions;
using test_support::Sandbox;

// Builds the gate's whole refusal text: the reason goes after the fixed opening, and `prefix`
// (default `tap`) names the wrapper every statement must start with. The cases expect exactly this
// text, so its wording must match the gate's refusal character for character.
std::string gate_message(const std::string& reason, const std::string& prefix = "tap") {
  return "Blocked by the vrel command gate: " + reason + ". Every command in this session must run as `" + prefix +
         " <command>`, one simple statement per tool call — no `&&`, `;`, `|`, command substitution, or control "
         "flow. Split compound work into separate tool calls.";
}

// Every gate case runs in the `{project}` working folder.
std::string payload(const char* command) { return bash_payload(command, "{project}"); }

// `VREL_CMD_GATE` set to `1` turns the gate on; the custom-prefix case shows that `on` works too.
// Cases without this variable run with the gate off.
const std::map<std::string, std::string> kGateOn = {{"VREL_CMD_GATE", "1"}};

// Each case pins one gate behaviour. A statement list passes when each statement starts with the
// prefix, even when the prefix is given by path (`/opt/bin/tap`). A custom prefix with blanks
// around it still matches `run`. Events other than the default pass, and so do tools without a
// command. A wrapped command is still judged by the statement rules (`find /`). With the gate off,
// the `tap` prefix is looked through, so bare `cargo` is still refused while its `kavna` twin
// passes.
const E2eCase kGateCases[] = {
    {.name = "gate_refuses_unwrapped_program",
     .payload = payload("git status"),
     .env = kGateOn,
     .exit_code = 2,
     .out = deny_line(gate_message("`git` was not invoked through `tap`")),
     .err = "[vrel cmd-gate] " + gate_message("`git` was not invoked through `tap`") + "\n",
     .log = {"GATE-BLOCKED: [vrel cmd-gate] " + gate_message("`git` was not invoked through `tap`")}},
    {.name = "gate_passes_prefixed_statements",
     .payload = payload("tap git status && /opt/bin/tap make 2>&1"),
     .env = kGateOn,
     .exit_code = 0,
     .out = "",
     .err = ""},
    {.name = "gate_custom_prefix",
     .payload = payload("run make"),
     .env = {{"VREL_CMD_GATE", "on"}, {"VREL_CMD_GATE_PREFIX", " run "}},
     .exit_code = 0,
     .out = ""},
    {.name = "gate_refuses_substitution",
     .payload = payload("tap echo \"$(date)\""),
     .env = kGateOn,
     .exit_code = 2,
     .out = deny_line(gate_message("the command uses command substitution, which runs a program the gate cannot see or wrap"))},
    {.name = "gate_refuses_compound",
     .payload = payload("if tap true; then tap a; fi"),
     .env = kGateOn,
     .exit_code = 2,
     .out = deny_line(gate_message("`if` introduces a compound command; the gate cannot prove every branch is wrapped"))},
    {.name = "gate_off_for_other_events",
     .payload = payload("git status"),
     .args = {"--event", "PostToolUse"},
     .env = kGateOn,
     .exit_code = 0,
     .out = ""},
    {.name = "gate_ignores_non_shell_tool_without_command",
     .payload = R"({"tool_name":"Read","tool_input":{"file_path":"/x"}})",
     .env = kGateOn,
     .exit_code = 0,
     .out = ""},
    {.name = "gate_pass_still_evaluates_rules",
     .payload = payload("tap find / -name x"),
     .env = kGateOn,
     .exit_code = 2,
     .err_contains = {"`find /` walks the entire filesystem"}},
    {.name = "gate_prefix_is_seen_through_by_statement_rules",
     .payload = payload("tap env FOO=1 cargo build"),
     .exit_code = 2,
     .err_contains = {"instead of bare `cargo`"}},
    {.name = "gate_prefix_twin_passes",
     .payload = payload("tap kavna cargo build"),
     .exit_code = 0,
     .out = ""},
};

// Runs each case through `check_case`. The name lambda turns each case's `name` into the test
// name, so names must be unique and may hold only letters, digits and underscores, as gtest
// requires.
class GateCases : public ::testing::TestWithParam<E2eCase> {};
TEST_P(GateCases, Run) { test_support::check_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2e, GateCases, ::testing::ValuesIn(kGateCases),
                         [](const auto& test) { return std::string(test.param.name); });

// `extern_root` is the folder beside the main repository whose name is the repository folder's
// name plus `-extern`. The tests pass `box.root() + "/project-extern"` for a repository at
// `project`.
std::string clone_denial(const std::string& extern_root) {
  return "git clone outside this repo's extern directory is discouraged: cross-repo checkouts belong beside the "
         "repo, at " + extern_root + "/<name>, so vrel can reclaim them and so linters and build scripts pointed at "
         "the repo never walk into them. Set VREL_BAD_CMD_OVERRIDE=\"git-clone-outside-extern-repos:<your reason "
         "for needing the raw command>\" to clone elsewhere anyway.";
}

// A clone into `/tmp` from inside a git repository is refused with exit 2, and the refusal names
// the extern folder beside `project`.
TEST(E2eGit, CloneOutsideExternDirectoryIsDeniedInARepository) {
  Sandbox box;
  box.git_init(box.project());
  RunOptions options;
  options.stdin_text = bash_payload("git clone https://example.invalid/tool.git /tmp/tool", box.project());
  const auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, deny_line(clone_denial(box.root() + "/project-extern")));
}

// Two destinations pass: the sibling `../project-extern/tool` and `.extern-repos/tool` inside the
// repository. `options` is reused, and only its input changes between rounds. The log's last line
// must be `allowed`.
TEST(E2eGit, CloneIntoExternDirectoryIsAllowed) {
  Sandbox box;
  box.git_init(box.project());
  RunOptions options;
  for (const std::string dest : {"../project-extern/tool", ".extern-repos/tool"}) {
    options.stdin_text = bash_payload("git clone https://example.invalid/tool.git " + dest, box.project());
    const auto run = box.run(options);
    EXPECT_EQ(run.exit_code, 0) << dest << "\n" << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.log.back(), "allowed");
  }
}

// `sudo` before `git` and `-b main` before the URL do not hide the clone from the rule. The
// override value is the rule id, then a colon, then the reason.
TEST(E2eGit, CloneOverrideIsLoggedAndAllowed) {
  Sandbox box;
  box.git_init(box.project());
  RunOptions options;
  options.stdin_text = bash_payload("sudo git clone -b main https://example.invalid/tool.git /tmp/tool", box.project());
  options.env = {{"VREL_BAD_CMD_OVERRIDE", "git-clone-outside-extern-repos:scratch copy"}};
  const auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  bool logged = false;
  // The override line is searched through the whole log, so its position is free. It records the
  // rule, the quoted reason and the destination path.
  for (const auto& line : run.log) {
    logged |= line == R"(BAD_CMD_OVERRIDE accepted rule=git-clone-outside-extern-repos reason="scratch copy" path="/tmp/tool")";
  }
  EXPECT_TRUE(logged);
}

// A linked worktree at `root/wt` takes its extern folder from the main repository. So
// `../wt-extern` is refused, and the refusal names `project-extern`.
TEST(E2eGit, WorktreeFindsTheMainRepositoryForTheExternRule) {
  Sandbox box;
  box.git_init(box.project());
  box.git(box.project(), {"worktree", "add", "-q", "-b", "feat", box.root() + "/wt"});
  RunOptions options;
  options.stdin_text = bash_payload("git clone https://example.invalid/tool.git ../wt-extern/tool", box.root() + "/wt");
  auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, deny_line(clone_denial(box.root() + "/project-extern")));

  // Seen from `root/wt`, `../project-extern/tool` resolves into the main repository's extern
  // folder, so this clone passes.
  options.stdin_text = bash_payload("git clone https://example.invalid/tool.git ../project-extern/tool", box.root() + "/wt");
  run = box.run(options);
  EXPECT_EQ(run.exit_code, 0) << run.out;
}

// A git that warns on standard error while it answers (as it does for an unreadable
// config file): the main repository root is read from its standard output alone.
TEST(E2eGit, GitWarningsDoNotBecomePartOfTheRepositoryRoot) {
  Sandbox box;
  box.git_init(box.project());
  // Finds the real git with only `PATH` passed through. The answer ends in a line feed, which is
  // cut off where the wrapper script is built.
  const std::string real_git = test_support::run_process({"/bin/sh", "-c", "command -v git"},
                                                         {std::string("PATH=") + std::getenv("PATH")}, "",
                                                         RunOptions::Stdin::Close, box.root())
                                   .out;
  ASSERT_FALSE(real_git.empty());
  box.write_file("bin/git", "#!/bin/sh\necho 'warning: unable to access config: Permission denied' >&2\nexec " +
                                real_git.substr(0, real_git.find('\n')) + " \"$@\"\n");
  ASSERT_EQ(::chmod((box.root() + "/bin/git").c_str(), 0755), 0);
  RunOptions options;
  options.env = {{"PATH", box.root() + "/bin:" + std::getenv("PATH")}};

  // This clone passes only if the repository root was read without the warning text.
  options.stdin_text = bash_payload("git clone https://example.invalid/tool.git ../project-extern/tool", box.project());
  auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, "");

  // The refusal proves the rule still ran, and its text shows a root free of warning text.
  options.stdin_text = bash_payload("git clone https://example.invalid/tool.git /tmp/tool", box.project());
  run = box.run(options);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, deny_line(clone_denial(box.root() + "/project-extern")));
}

// No `git_init` here, so `project` is no repository. Both the clone and the `worktree add` pass,
// and the log ends in `allowed`.
TEST(E2eGit, OutsideARepositoryClonesAreNotJudged) {
  Sandbox box;
  RunOptions options;
  options.stdin_text = bash_payload("git clone https://example.invalid/tool.git /tmp/tool && git worktree add ../wt",
                                    box.project());
  const auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.log.back(), "allowed");
}

}  // namespace
