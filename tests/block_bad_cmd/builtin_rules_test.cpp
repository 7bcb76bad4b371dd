/*
 * Tests the built-in bad-command rules: first the helpers that read gh, git clone and git worktree
 * words and resolve paths, then each rule family through its apply_ function (pull-request
 * watching and polling, git checkouts and the extern folder, find over the filesystem root, the
 * Rust toolchain and uv run in a hybrid project). The BuiltinRules fixture clears the override and
 * gate prefix variables, and its context() reads them again on each call, so a ScopedEnv set
 * inside a test reaches only the contexts built after it. Each rule returns whether it denied and
 * leaves its denial, logs, override records, stderr notes and git path captures in the
 * CommandEvaluation it is given. The last tests check that passing statements over by their
 * program word, through statement_rules_may_find and QuietPrograms, gives the same evaluation as
 * judging every statement in full.
 */
#include "block_bad_cmd/builtin_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "block_bad_cmd/evaluator.hpp"
#include "block_bad_cmd_gate/gate.hpp"
#include "block_bad_cmd_io/override.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "repo_vrel_config/rules.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace {

using test_support::ScopedEnv;

using namespace block_bad_cmd;
using block_bad_cmd_shell::command_words;
using block_bad_cmd_shell::tokenize;
using Strings = std::vector<std::string>;
using MaybeText = std::optional<std::string>;


// No override variable and the default gate prefix. The rules write no log: their
// override records go up with the evaluation.
class BuiltinRules : public ::testing::Test {
 protected:
  // temp_ is built from scratch_, which is declared before it and so already exists. The two
  // ScopedEnv members hold both variables unset for as long as the test runs.
  BuiltinRules()
      : temp_(scratch_.path()),
        override_env_("VREL_BAD_CMD_OVERRIDE", nullptr),
        gate_env_("VREL_CMD_GATE_PREFIX", nullptr) {}

  // The environment's gate prefix and override as the road reads them, at the time of the call.
  EvaluationContext context(std::optional<std::string> cwd = "/w/proj/sub",
                            std::optional<std::string> main_root = std::nullopt) const {
    // The context starts with no configured command or pipeline rules, so only the built-in rules
    // can act on it.
    EvaluationContext c{std::move(cwd), std::move(main_root), no_commands_, no_pipelines_};
    // With the variable unset this gives the default prefix, which the cases below show to be
    // "tap". Setting it to "wrap" makes "wrap" the prefix and stops "tap" from counting.
    c.gate_prefix = block_bad_cmd_gate::gate_prefix(std::getenv("VREL_CMD_GATE_PREFIX"));
    // Built from the environment at the time of the call. A test that sets the override after
    // building a context has to rebuild this request itself, as ClonesOutsideExternRootsAreDenied
    // does.
    c.override_request = block_bad_cmd_io::OverrideRequest::from_values(std::getenv("VREL_BAD_CMD_OVERRIDE"),
                                                                        std::getenv("VREL_SESSION_ID"));
    return c;
  }

  test_support::ScratchDir scratch_;  // a folder of this test's own, removed after it
  // Used as the cwd of the Rust toolchain cases: a fresh folder with neither pyproject.toml nor
  // Cargo.toml.
  std::filesystem::path temp_;
  ScopedEnv override_env_;
  ScopedEnv gate_env_;
  // With both lists empty, statement_rules_may_find answers for the built-in programs only.
  // OnlyTheProgramsTheRulesReadMayBeFoundIn depends on this.
  const std::vector<repo_vrel_config::BadCommandRule> no_commands_;
  const std::vector<repo_vrel_config::BadPipelineRule> no_pipelines_;
};

// These expected denials are compared whole, so any change to a rule's wording fails the tests.
const std::string kWatchDenial =
    "GitHub CLI watch commands wait locally and do not cancel the remaining matrix on first required failure. "
    "Use `vrel tool run github/pr_merge_watch.py <PR>` instead.";
// A polling loop gets a different text from a watch command, which lets a case tell which of the
// two pull-request rules denied.
const std::string kPollDenial =
    "Hand-written PR polling loops can wait for the entire matrix after a required check is already red. "
    "Use `vrel tool run github/pr_merge_watch.py <PR>` instead.";

// gh_positionals drops options, and also the value after -R, --repo and --hostname. So "-R o/r pr
// --repo x checks --hostname h 12 -q" leaves only pr, checks and 12.
TEST(BuiltinHelpers, GhPositionalsAndPollTargets) {
  EXPECT_EQ(gh_positionals(tokenize("-R o/r pr --repo x checks --hostname h 12 -q")),
            (Strings{"pr", "checks", "12"}));
  // An empty word still counts as a positional, and a trailing -R that has no value is dropped
  // without complaint.
  EXPECT_EQ(gh_positionals(Strings{"pr", "", "-R"}), (Strings{"pr", ""}));

  // A poll target is gh pr checks, gh run view or list, or gh pr view whose --json value names
  // statusCheckRollup. The value may come as the next word or after "=", and may be one item of a
  // comma list. A -q query does not count. The program is matched on its base name without regard
  // to case. In "gh --repo pr checks" the option swallows "pr", so no target remains.
  const struct {
    const char* words;
    bool expected;
  } cases[] = {
      {"gh pr checks 12", true},
      {"/usr/bin/GH run view 9", true},
      {"gh -R o/r run list", true},
      {"gh pr view 12 --json statusCheckRollup", true},
      {"gh pr view 12 --json=title,statusCheckRollup", true},
      {"gh pr view 12 --json title", false},
      {"gh pr view 12 -q .statusCheckRollup", false},
      {"gh pr checks", true},
      {"gh pr list", false},
      {"gh --repo pr checks", false},
      {"git pr checks", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gh_poll_target(tokenize(c.words)), c.expected) << c.words;
}

// Options named in kGitCloneValueOptions swallow the next word, unless written with "=" as in
// --depth=1. After "--" every word is positional, even words that look like options. A -b with
// nothing after it yields no positional.
TEST(BuiltinHelpers, CloneOptionsDecidePositionals) {
  const struct {
    const char* words;
    Strings expected;
  } cases[] = {
      {"--depth=1 URL", {"URL"}},
      {"-q --bare URL x", {"URL", "x"}},
      {"URL -- -x --depth", {"URL", "-x", "--depth"}},
      {"--recurse-submodules URL", {"URL"}},
      {"-b", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect_positionals(tokenize(c.words), kGitCloneValueOptions), c.expected) << c.words;
  }
  // An empty word is kept as a positional, the same as in gh_positionals.
  EXPECT_EQ(collect_positionals(Strings{"", "x"}, kGitCloneValueOptions), (Strings{"", "x"}));
}

// The destination is the first positional word after the options. -b, -B and --reason take a
// value, either as the next word or after "="; in "-B feat --reason why ../wt main" that leaves
// ../wt, and the commit-ish main is ignored. With no positional word there is no destination.
TEST(BuiltinHelpers, WorktreeAddDestination) {
  const struct {
    const char* words;
    MaybeText expected;
  } cases[] = {
      {"-b feat ../wt", "../wt"},
      {"-B feat --reason why ../wt main", "../wt"},
      {"--detach ../wt", "../wt"},
      {"--lock --reason=x ../wt", "../wt"},
      {"-b feat", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(git_worktree_add_destination(tokenize(c.words)), c.expected) << c.words;
}

// Resolution is purely lexical: the path is joined to the base, "." and ".." are collapsed, and a
// trailing slash is dropped. A ".." at the root stays at the root, so "/" with "../../x" gives
// "/x". Against a relative base, any ".." that would climb above the start is dropped, so
// "rel/dir" with "../../../x" gives "x".
TEST(BuiltinHelpers, PathsResolveLexically) {
  const struct {
    const char* base;
    const char* path;
    const char* expected;
  } cases[] = {
      {"/w/proj", "../x", "/w/x"},
      {"/w/proj", "/tmp/./a/../b/", "/tmp/b"},
      {"/w/proj", "a//b/.", "/w/proj/a/b"},
      {"/", "../../x", "/x"},
      {".", "repo", "repo"},
      {".", "../repo", "repo"},
      {"/w/proj/", "", "/w/proj"},
      {"rel/dir", "../../../x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_against(c.base, c.path), c.expected) << c.base << " " << c.path;
  EXPECT_EQ(lexically_normalize("/.."), "/");
  // A relative path that climbs past its start normalises to nothing, not to a leading "..".
  EXPECT_EQ(lexically_normalize("a/b/../../.."), "");
}

// The clone folder is the last segment after a "/" or ":", with a trailing slash removed and a
// whole ".git" suffix removed. So "a/.git" gives nothing, while "x.gi" keeps its name.
TEST(BuiltinHelpers, CloneDirectoryName) {
  const struct {
    const char* repository;
    const char* expected;
  } cases[] = {
      {"../remote/repo.git", "repo"},
      {"mirror:org/tool.git/", "tool"},
      {"https://host/org/name", "name"},
      {"host:name.git", "name"},
      {"a/.git", ""},
      {"a/x.gi", "x.gi"},
  };
  for (const auto& c : cases) EXPECT_EQ(git_clone_directory_name(c.repository), c.expected) << c.repository;
}

// Denied forms are --watch with or without "=value", gh pr merge with --auto, and gh run watch.
// They are caught behind the default "tap" prefix, behind env, after an earlier statement, and in
// the Cmd dialect as well. Forms that pass include --watchful, gh given as an argument to echo,
// and the same words inside a heredoc body.
TEST_F(BuiltinRules, WatchCommandsAreDenied) {
  const struct {
    const char* text;
    ShellDialect dialect;
    bool denied;
  } cases[] = {
      {"gh pr checks 12 --watch", ShellDialect::Posix, true},
      {"gh pr checks 12 --watch=5", ShellDialect::Posix, true},
      {"tap gh pr merge 12 --auto=squash", ShellDialect::Posix, true},
      {"gh -R o/r run watch 9", ShellDialect::Posix, true},
      {"echo hi; env gh pr merge 3 --auto", ShellDialect::Posix, true},
      {"gh pr checks 12 --watch", ShellDialect::Cmd, true},
      {"gh pr checks 12", ShellDialect::Posix, false},
      {"gh pr merge 12 --squash", ShellDialect::Posix, false},
      {"gh pr checks 12 --watchful", ShellDialect::Posix, false},
      {"tap", ShellDialect::Posix, false},
      {"echo gh pr checks 1 --watch", ShellDialect::Posix, false},
      {"cat <<EOF\ngh pr checks 1 --watch\nEOF", ShellDialect::Posix, false},
  };
  for (const auto& c : cases) {
    // A fresh evaluation for each case, so one case's denial cannot carry over into the next.
    CommandEvaluation evaluation;
    EXPECT_EQ(apply_pr_wait_rules(c.text, context(), c.dialect, evaluation), c.denied) << c.text;
    EXPECT_EQ(evaluation.denial, c.denied ? MaybeText(kWatchDenial) : std::nullopt) << c.text;
  }
}

TEST_F(BuiltinRules, WatchCommandsFollowTheGatePrefix) {
  // Set before context() is called, so the contexts below see "wrap" as the gate prefix.
  ScopedEnv gate("VREL_CMD_GATE_PREFIX", "wrap");
  CommandEvaluation wrapped;
  EXPECT_TRUE(apply_pr_wait_rules("wrap gh run watch 1", context(), ShellDialect::Posix, wrapped));
  CommandEvaluation tapped;
  // With the prefix replaced, "tap" is just an unknown program, so the gh command behind it is
  // never reached.
  EXPECT_FALSE(apply_pr_wait_rules("tap gh run watch 1", context(), ShellDialect::Posix, tapped));
}

// A loop is denied when its body or condition holds a poll target, including inside $( ) or
// backticks. The loops caught are while, until, for (( ; ; )), and in PowerShell while, do-while
// and for(;;). A for-in or foreach loop passes, as does a loop without a poll target. In
// PowerShell a Posix-style until is denied, but until ($x) is not. The Cmd dialect denies none.
// Words inside a heredoc body do not count.
TEST_F(BuiltinRules, PollingLoopsAreDenied) {
  const struct {
    const char* text;
    ShellDialect dialect;
    bool denied;
  } cases[] = {
      {"while true; do gh pr checks 12; sleep 30; done", ShellDialect::Posix, true},
      {"until gh pr view 12 --json statusCheckRollup; do sleep 5; done", ShellDialect::Posix, true},
      {"for (( ; ; )); do gh run view 3; done", ShellDialect::Posix, true},
      {"for i in 1 2; do gh pr checks $i; done", ShellDialect::Posix, false},
      {"while true; do sleep 1; done", ShellDialect::Posix, false},
      {"while true; do gh pr view 12 --json title; done", ShellDialect::Posix, false},
      {"gh pr checks 12", ShellDialect::Posix, false},
      {"while ($true) { gh pr checks 1; Start-Sleep 5 }", ShellDialect::PowerShell, true},
      {"do { gh run list } while ($true)", ShellDialect::PowerShell, true},
      {"for(;;) { gh pr checks 1 }", ShellDialect::PowerShell, true},
      {"foreach ($i in 1..3) { gh pr checks $i }", ShellDialect::PowerShell, false},
      {"until gh pr checks 1; do sleep 1; done", ShellDialect::PowerShell, true},
      {"until ($x) { gh pr checks 1 }", ShellDialect::PowerShell, false},
      {"while true; do gh pr checks 12; done", ShellDialect::Cmd, false},
      {"while [ \"$(gh pr view 1 --json statusCheckRollup -q x)\" != ok ]; do sleep 9; done", ShellDialect::Posix,
       true},
      {"while true; do s=`gh run list`; done", ShellDialect::Posix, true},
      {"while read l; do echo; done <<EOF\ngh pr checks 1\nEOF\n", ShellDialect::Posix, false},
      {"cat <<EOF\nwhile true\nEOF\ngh pr checks 1", ShellDialect::Posix, false},
  };
  for (const auto& c : cases) {
    CommandEvaluation evaluation;
    EXPECT_EQ(apply_pr_wait_rules(c.text, context(), c.dialect, evaluation), c.denied) << c.text;
    EXPECT_EQ(evaluation.denial, c.denied ? MaybeText(kPollDenial) : std::nullopt) << c.text;
  }
}

// The pull-request rules read every statement before any statement rule counts: a later
// watch command or polling loop wins over what earlier statements found, and those
// findings (captures, denials, override records) never appear.
TEST_F(BuiltinRules, PullRequestRulesComeBeforeStatementRules) {
  // The last two cases hold no watch command or polling loop, so the statement rules run. With no
  // main root the extern rule stays quiet, and each clone is only captured. In the last case the
  // cargo denial ends the evaluation, so the clone after it is never captured.
  const struct {
    const char* text;
    MaybeText denial;
    std::size_t captures;
  } cases[] = {
      {"git clone https://h/r.git /tmp/r; gh pr checks 1 --watch", kWatchDenial, 0},
      {"find / -name x; gh run watch 2", kWatchDenial, 0},
      {"git clone https://h/r.git /tmp/r; while true; do gh pr checks 1; done", kPollDenial, 0},
      {"(find / -name x); gh run watch 2", kWatchDenial, 0},
      {"git clone https://h/r.git /tmp/r; (git clone https://h/s.git /tmp/s); gh pr checks 1", std::nullopt, 2},
      {"git clone https://h/r.git /tmp/r && cargo build; git clone https://h/s.git /tmp/s",
       "Use `kavna cargo ...` instead of bare `cargo`. kavna resolves the pinned rustup-managed toolchain and "
       "avoids GNU/Chocolatey shims.",
       1},
  };
  // The same texts are tried with and without an override for find-filesystem-root. Even an
  // override that would accept the find adds no record, because the pull-request denial comes
  // first.
  for (const bool override_set : {false, true}) {
    ScopedEnv override_env("VREL_BAD_CMD_OVERRIDE", override_set ? "find-filesystem-root:scoped search" : nullptr);
    for (const auto& c : cases) {
      CommandEvaluation evaluation;
      block_bad_cmd::evaluate_command_into(c.text, context(), ShellDialect::Posix, 0, evaluation);
      EXPECT_EQ(evaluation.denial, c.denial) << c.text;
      EXPECT_EQ(evaluation.git_path_captures.size(), c.captures) << c.text;
      // Each `find /` above is in a text a watch command denies: none was judged.
      EXPECT_EQ(evaluation.override_records, Strings{}) << c.text << " " << override_set;
    }
  }
}

TEST_F(BuiltinRules, PullRequestRulesNeedTheirSwitch) {
  // pr_wait_fail_fast turns both pull-request rules on together. With it off, neither one denies,
  // and the shared evaluation keeps no denial.
  auto ctx = context();
  ctx.pr_wait_fail_fast = false;
  CommandEvaluation evaluation;
  EXPECT_FALSE(apply_pr_wait_rules("gh pr checks 12 --watch", ctx, ShellDialect::Posix, evaluation));
  EXPECT_FALSE(apply_pr_wait_rules("while true; do gh pr checks 1; done", ctx, ShellDialect::Posix, evaluation));
  EXPECT_EQ(evaluation.denial, std::nullopt);
}

// A capture records the destination resolved against the cwd, the cwd itself, and the kind:
// "git-clone" or "git-worktree-add". With no destination given, the clone's folder comes from the
// repository name. A clone behind sudo -u me is still read. In "git clone --depth 1", --depth
// swallows "1", so no repository is left and nothing is captured.
TEST_F(BuiltinRules, GitCheckoutsAreCaptured) {
  const struct {
    const char* statement;
    std::optional<GitPathCapture> capture;
  } cases[] = {
      {"git clone ../remote/repo.git", GitPathCapture{"/w/proj/sub/repo", "/w/proj/sub", "git-clone"}},
      {"git clone mirror:org/tool.git/", GitPathCapture{"/w/proj/sub/tool", "/w/proj/sub", "git-clone"}},
      {"git clone -b main URL ../x", GitPathCapture{"/w/proj/x", "/w/proj/sub", "git-clone"}},
      {"git clone --depth=1 https://h/o/name.git", GitPathCapture{"/w/proj/sub/name", "/w/proj/sub", "git-clone"}},
      {"sudo -u me git clone URL /tmp/x", GitPathCapture{"/tmp/x", "/w/proj/sub", "git-clone"}},
      {"git worktree add -b feat ../wt", GitPathCapture{"/w/proj/wt", "/w/proj/sub", "git-worktree-add"}},
      {"git clone --depth 1", std::nullopt},
      {"git worktree add -b feat", std::nullopt},
      {"git worktree list", std::nullopt},
      {"git status", std::nullopt},
      {"sudo --", std::nullopt},
      {"sudo -u", std::nullopt},
      {"git", std::nullopt},
  };
  for (const auto& c : cases) {
    CommandEvaluation evaluation;
    // Captures never deny: with no main root, the rule returns false in every case.
    EXPECT_FALSE(apply_git_checkout_rules(command_words(c.statement), context(), evaluation)) << c.statement;
    if (c.capture) {
      ASSERT_EQ(evaluation.git_path_captures.size(), 1u) << c.statement;
      EXPECT_EQ(evaluation.git_path_captures[0].path, c.capture->path) << c.statement;
      EXPECT_EQ(evaluation.git_path_captures[0].cwd, c.capture->cwd) << c.statement;
      EXPECT_EQ(evaluation.git_path_captures[0].kind, c.capture->kind) << c.statement;
    } else {
      EXPECT_TRUE(evaluation.git_path_captures.empty()) << c.statement;
    }
  }

  // With no cwd the path stays relative, and the recorded cwd is ".".
  CommandEvaluation no_cwd;
  EXPECT_FALSE(apply_git_checkout_rules(command_words("git clone URL/repo"), context(std::nullopt), no_cwd));
  ASSERT_EQ(no_cwd.git_path_captures.size(), 1u);
  EXPECT_EQ(no_cwd.git_path_captures[0].path, "repo");
  EXPECT_EQ(no_cwd.git_path_captures[0].cwd, ".");
}

// The options of `git clone` that take the next word as their value, written out here so
// that dropping one from the rule's table fails: each hides its value from the clone's
// destination, while an option that takes no value leaves the next word positional.
TEST_F(BuiltinRules, CloneValueOptionsHideTheirValue) {
  // Each option is followed by "value", then "URL" and "dir". Only when the option swallows
  // "value" does "URL" become the repository and "dir" the destination, /w/proj/sub/dir.
  const Strings value_options = {"--branch",       "-b",          "--origin",   "-o",
                                 "--depth",        "--config",    "-c",         "--template",
                                 "--reference",    "--reference-if-able",       "--separate-git-dir",
                                 "--filter",       "--shallow-since",           "--shallow-exclude",
                                 "--jobs",         "-j",          "--bundle-uri"};
  // Checks the count, so that removing an option from this list by mistake is noticed.
  ASSERT_EQ(value_options.size(), 17u);
  for (const std::string& option : value_options) {
    CommandEvaluation evaluation;
    EXPECT_FALSE(apply_git_checkout_rules(Strings{"git", "clone", option, "value", "URL", "dir"}, context(),
                                          evaluation))
        << option;
    ASSERT_EQ(evaluation.git_path_captures.size(), 1u) << option;
    EXPECT_EQ(evaluation.git_path_captures[0].path, "/w/proj/sub/dir") << option;
  }
  // Twins: an option without a value leaves the word after it to be the repository, whose
  // name then names the destination.
  for (const char* option : {"--bare", "--quiet", "-q", "--mirror", "--recurse-submodules", "-n", "-B"}) {
    // If one of these options wrongly swallowed the URL, no repository would remain and the
    // expected capture of /w/proj/sub/first would fail.
    CommandEvaluation evaluation;
    EXPECT_FALSE(
        apply_git_checkout_rules(Strings{"git", "clone", option, "https://h/o/first.git"}, context(), evaluation))
        << option;
    ASSERT_EQ(evaluation.git_path_captures.size(), 1u) << option;
    EXPECT_EQ(evaluation.git_path_captures[0].path, "/w/proj/sub/first") << option;
  }
}

// The extern folder named here sits beside the main root /w/proj as /w/proj-extern.
const std::string kCloneDenial =
    "git clone outside this repo's extern directory is discouraged: cross-repo checkouts belong beside the repo, "
    "at /w/proj-extern/<name>, so vrel can reclaim them and so linters and build scripts pointed at the repo never "
    "walk into them. Set VREL_BAD_CMD_OVERRIDE=\"git-clone-outside-extern-repos:<your reason for needing the raw "
    "command>\" to clone elsewhere anyway.";

// Both cwd and main root are /w/proj. ".extern-repos/x" resolves inside the repo and
// "../proj-extern/y" resolves to /w/proj-extern/y; both are allowed. A worktree add outside is not
// held to this rule. A denied clone gets no capture.
TEST_F(BuiltinRules, ClonesOutsideExternRootsAreDenied) {
  auto ctx = context("/w/proj", "/w/proj");
  const struct {
    const char* statement;
    bool denied;
  } cases[] = {
      {"git clone URL /tmp/x", true},
      {"git clone URL /w/proj-extern/x", false},
      {"git clone URL .extern-repos/x", false},
      {"git clone URL ../proj-extern/y", false},
      {"git worktree add /tmp/wt", false},
  };
  for (const auto& c : cases) {
    CommandEvaluation evaluation;
    EXPECT_EQ(apply_git_checkout_rules(command_words(c.statement), ctx, evaluation), c.denied) << c.statement;
    EXPECT_EQ(evaluation.denial, c.denied ? MaybeText(kCloneDenial) : std::nullopt) << c.statement;
    EXPECT_EQ(evaluation.git_path_captures.size(), c.denied ? 0u : 1u) << c.statement;
  }

  // The space after the colon does not reach the logged reason, which reads "scratch copy".
  ScopedEnv override("VREL_BAD_CMD_OVERRIDE", "git-clone-outside-extern-repos: scratch copy");
  // ctx was built before the variable was set, so the request has to be read in again here.
  ctx.override_request = block_bad_cmd_io::OverrideRequest::from_values(
      std::getenv("VREL_BAD_CMD_OVERRIDE"), std::getenv("VREL_SESSION_ID"));  // read as the road reads it
  CommandEvaluation overridden;
  // The accepted override clears the denial, keeps the capture, and returns both a log line naming
  // the path and an override record.
  EXPECT_FALSE(apply_git_checkout_rules(command_words("git clone URL /tmp/x"), ctx, overridden));
  EXPECT_EQ(overridden.denial, std::nullopt);
  ASSERT_EQ(overridden.git_path_captures.size(), 1u);
  EXPECT_EQ(overridden.logs,
            Strings{"BAD_CMD_OVERRIDE accepted rule=git-clone-outside-extern-repos reason=\"scratch copy\" "
                    "path=\"/tmp/x\""});
  EXPECT_EQ(overridden.override_records,
            Strings{R"({"accepted":true,"event":"bad_cmd_override","reason":"scratch copy",)"
                    R"("rule_id":"git-clone-outside-extern-repos"})"});
}

// The denial quotes the path word as written once quotes are removed, so "/." or "/tmp/.." appear
// unchanged in the text.
std::string find_denial_for(const std::string& word) {
  return "`find " + word +
         "` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
         "process on the host can start (vrel#589). Scope the search to a real directory, or use the Glob/Grep "
         "tools. Note `-maxdepth` does not make this safe. To do it anyway, set "
         "VREL_BAD_CMD_OVERRIDE=\"find-filesystem-root:<your reason for needing the raw command>\" for this tool "
         "call and re-run the exact same command unchanged.";
}

// Any spelling of the root is denied: "/", "/.", "/tmp/..", "//./" and backslashes. It is caught
// after find options (-D takes a value), after "--", as a later path following ".", and behind
// command, sudo, or sudo -u root env LANG=C. A "/" after the expression has started passes, as do
// "-D /" (the "/" is -D's value), "C:\" and a bare find.
TEST_F(BuiltinRules, FindOverTheFilesystemRootIsDenied) {
  const struct {
    const char* statement;
    MaybeText path_word;
  } cases[] = {
      {"find / -name x", "/"},
      {"find -L /. -type f", "/."},
      {"find \"/\" -maxdepth 1", "/"},
      {"find /tmp/.. -name x", "/tmp/.."},
      {"find -H -P -O3 -D tree / -name x", "/"},
      {"find . //./ -name x", "//./"},
      {"find \\\\ -name x", "\\\\"},
      {"command find /", "/"},
      {"find . -name x", std::nullopt},
      {"find /tmp -name x", std::nullopt},
      {"find C:\\ -name x", std::nullopt},
      {"find -name x /", std::nullopt},
      {"find . ! /", std::nullopt},
      {"find -D /", std::nullopt},
      {"sudo find /", "/"},
      {"sudo -u root env LANG=C find /. -name x", "/."},
      {"find -- / -name x", "/"},
      {"find -L -D tree -- /tmp/.. -type f", "/tmp/.."},
      {"sudo find . -name x", std::nullopt},
      {"sudo -u", std::nullopt},
      {"find -- . -name x", std::nullopt},
      {"find -- -name x /", std::nullopt},
      {"find", std::nullopt},
  };
  for (const auto& c : cases) {
    CommandEvaluation evaluation;
    // The return value is true exactly when a denial was made.
    EXPECT_EQ(apply_find_filesystem_root_rule(command_words(c.statement), context(), evaluation), c.path_word.has_value())
        << c.statement;
    EXPECT_EQ(evaluation.denial, c.path_word ? MaybeText(find_denial_for(*c.path_word)) : std::nullopt)
        << c.statement;
  }

  ScopedEnv override("VREL_BAD_CMD_OVERRIDE", "find-filesystem-root:audit");
  CommandEvaluation overridden;
  // Both path words are roots. The log names only the first one, and a single record is returned.
  EXPECT_FALSE(apply_find_filesystem_root_rule(command_words("find \"/\" /.. -name x"), context(), overridden));
  EXPECT_EQ(overridden.denial, std::nullopt);
  EXPECT_EQ(overridden.logs, Strings{"BAD_CMD_OVERRIDE accepted rule=find-filesystem-root reason=\"audit\" path=\"/\""});
  EXPECT_EQ(overridden.override_records,
            Strings{R"({"accepted":true,"event":"bad_cmd_override","reason":"audit","rule_id":"find-filesystem-root"})"});
}

// A rule is pure: judging an override needs no environment and no home folder for a log.
// The attempt, accepted or not, comes back in the evaluation, for the road to log.
TEST(BuiltinRulesPure, OverrideAttemptsComeBackWithTheEvaluation) {
  const ScopedEnv no_home("HOME", nullptr);
  const ScopedEnv no_override("VREL_BAD_CMD_OVERRIDE", nullptr);
  const std::vector<repo_vrel_config::BadCommandRule> no_commands;
  const std::vector<repo_vrel_config::BadPipelineRule> no_pipelines;
  // The rule lists are empty, so only built-in rules act.
  EvaluationContext ctx{"/w/proj", std::nullopt, no_commands, no_pipelines};
  const struct {
    const char* value;
    MaybeText denial;
    Strings logs;
    Strings records;
  } cases[] = {
      {"find-filesystem-root:audit", std::nullopt,
       Strings{"BAD_CMD_OVERRIDE accepted rule=find-filesystem-root reason=\"audit\" path=\"/\""},
       // The statement and then the shell's own reading judge the `find`: one record each.
       Strings(2, R"({"accepted":true,"event":"bad_cmd_override","reason":"audit","rule_id":"find-filesystem-root","session_id":"s9"})")},
      {"block-cd:moving", find_denial_for("/"), Strings{},
       Strings{R"({"accepted":false,"attempted_rule_id":"block-cd","event":"bad_cmd_override",)"
               R"("rejection_reason":"id_mismatch","rule_id":"find-filesystem-root","session_id":"s9"})"}},
  };
  for (const auto& c : cases) {
    ctx.override_request = block_bad_cmd_io::OverrideRequest::from_values(c.value, "s9");
    CommandEvaluation evaluation;
    block_bad_cmd::evaluate_command_into("find / -name x", ctx, ShellDialect::Posix, 0, evaluation);
    EXPECT_EQ(evaluation.denial, c.denial) << c.value;
    // Only checks that each expected line is present, so other log lines may appear beside them.
    for (const std::string& line : c.logs) {
      EXPECT_NE(std::find(evaluation.logs.begin(), evaluation.logs.end(), line), evaluation.logs.end()) << c.value;
    }
    EXPECT_EQ(evaluation.override_records, c.records) << c.value;
  }
}

// A tool's name is matched on its base name, without regard to case and without .exe, while the uv
// run denial quotes the word as written. Options may come between uv run and the tool. Legacy
// underscored names are denied bare, with a ./ path, and through uv run. Passes include kavna
// cargo, uv run pytest, uv cargo (no run) and cargo-deny.
TEST_F(BuiltinRules, RustToolchainRulesWithKavna) {
  const struct {
    const char* statement;
    MaybeText denial;
  } cases[] = {
      {"cargo build",
       "Use `kavna cargo ...` instead of bare `cargo`. kavna resolves the pinned rustup-managed toolchain and "
       "avoids GNU/Chocolatey shims."},
      {"/usr/bin/Cargo.EXE build",
       "Use `kavna cargo ...` instead of bare `cargo`. kavna resolves the pinned rustup-managed toolchain and "
       "avoids GNU/Chocolatey shims."},
      {"rust-analyzer --version",
       "Use `kavna rust-analyzer ...` instead of bare `rust-analyzer`. kavna resolves the pinned rustup-managed "
       "toolchain and avoids GNU/Chocolatey shims."},
      {"uv run --with x cargo test",
       "Use `kavna cargo ...` instead of `uv run cargo ...`. `uv run <rust-tool>` bypasses kavna's toolchain "
       "selection."},
      {"uv run /opt/Rustc.exe x",
       "Use `kavna rustc ...` instead of `uv run /opt/Rustc.exe ...`. `uv run <rust-tool>` bypasses kavna's "
       "toolchain selection."},
      {"_cargo build",
       "Use `kavna cargo ...` instead of legacy `_cargo`. The root Rust trampolines bypass kavna's toolchain "
       "selection."},
      {"./_rustfmt x",
       "Use `kavna rustfmt ...` instead of legacy `./_rustfmt`. The root Rust trampolines bypass kavna's "
       "toolchain selection."},
      {"uv run _rustc",
       "Use `kavna rustc ...` instead of legacy `_rustc`. The root Rust trampolines bypass kavna's toolchain "
       "selection."},
      {"kavna cargo build", std::nullopt},
      {"uv run pytest", std::nullopt},
      {"uv cargo", std::nullopt},
      {"cargo-deny check", std::nullopt},
  };
  for (const auto& c : cases) {
    CommandEvaluation evaluation;
    EXPECT_EQ(apply_rust_toolchain_rules(command_words(c.statement), context(temp_.string()), evaluation),
              c.denial.has_value())
        << c.statement;
    EXPECT_EQ(evaluation.denial, c.denial) << c.statement;
  }

  // Every Rust tool is caught bare and through `uv run`, written out here so that dropping
  // one from the rule's table fails; a tool of another name passes.
  const Strings rust_tools = {"cargo",     "rustc",     "rustup",       "rustfmt",       "rustdoc",      "rust-gdb",
                              "cargo-fmt", "rust-lldb", "cargo-clippy", "clippy-driver", "rust-analyzer"};
  // Checks the count, so that removing a tool from this list by mistake is noticed.
  ASSERT_EQ(rust_tools.size(), 11u);
  for (const std::string& tool : rust_tools) {
    CommandEvaluation bare;
    EXPECT_TRUE(apply_rust_toolchain_rules(Strings{tool, "x"}, context(temp_.string()), bare)) << tool;
    EXPECT_EQ(bare.denial, "Use `kavna " + tool + " ...` instead of bare `" + tool +
                               "`. kavna resolves the pinned rustup-managed toolchain and avoids GNU/Chocolatey shims.")
        << tool;
    CommandEvaluation through_uv;
    EXPECT_TRUE(apply_rust_toolchain_rules(Strings{"uv", "run", tool}, context(temp_.string()), through_uv)) << tool;
    EXPECT_EQ(through_uv.denial, "Use `kavna " + tool + " ...` instead of `uv run " + tool + " ...`. `uv run " +
                                     "<rust-tool>` bypasses kavna's toolchain selection.")
        << tool;
  }
  // Names that only resemble a Rust tool, or contain one, pass.
  for (const char* other : {"cargo-deny", "rust", "clippy", "rustc-demangle", "gdb"}) {
    CommandEvaluation evaluation;
    EXPECT_FALSE(apply_rust_toolchain_rules(Strings{other, "x"}, context(temp_.string()), evaluation)) << other;
    EXPECT_EQ(evaluation.denial, std::nullopt) << other;
  }
}

TEST_F(BuiltinRules, RustToolchainRulesOffWithoutKavna) {
  auto ctx = context(temp_.string());
  // With use_kavna off the toolchain part makes no denial at all, for bare, legacy or uv run
  // forms.
  ctx.use_kavna = false;
  for (const char* statement : {"cargo build", "_cargo build", "uv run cargo test", "uv run _rustc"}) {
    CommandEvaluation evaluation;
    EXPECT_FALSE(apply_rust_toolchain_rules(command_words(statement), ctx, evaluation)) << statement;
    EXPECT_EQ(evaluation.denial, std::nullopt) << statement;
  }
}

// A project holding both pyproject.toml and Cargo.toml makes uv run deny from a subfolder. The
// denial names the project root found above the cwd.
TEST_F(BuiltinRules, UvRunInHybridProject) {
  const auto project = temp_ / "proj";
  std::filesystem::create_directories(project / "pkg");
  std::ofstream(project / "pyproject.toml") << "";
  std::ofstream(project / "Cargo.toml") << "";
  // Canonical, because the denial and log name the root in that form.
  const std::string root = std::filesystem::canonical(project).string();
  const std::string cwd = (project / "pkg").string();
  const std::string denial =
      "this hook fired because " + root +
      " contains both pyproject.toml and Cargo.toml (a Python+Rust hybrid project). `uv run` without --no-project "
      "/ --no-sync / --frozen triggers the project auto-sync, which on a Rust-backed wheel is a full native "
      "rebuild. Pass `--no-project` for pure-Python scripts, `--no-sync` to use the existing venv, or `--frozen` "
      "to lock to the existing lockfile. Escape hatch for a legitimate full-rebuild: run `./test` (or `bash "
      "./test`) - the canonical full-build entrypoint. Set VREL_UV_RUST_ALLOW_ALL=1 to bypass this gate with a "
      "warning. See halvorn/kavna#805.";

  // Tried with use_kavna both on and off, because the hybrid check does not depend on it.
  for (bool kavna : {true, false}) {
    auto ctx = context(cwd);
    ctx.use_kavna = kavna;
    const struct {
      const char* statement;
      bool denied;
    } cases[] = {
        {"uv run pytest", true},
        {"uv run --with x python -c 1", true},
        {"uv run --no-sync pytest", false},
        {"uv run --no-project=true pytest", false},
        {"uv run --frozen pytest", false},
        {"uv run pytest --frozen", false},
        {"uv run --no-syncing pytest", true},
        {"uv sync", false},
    };
    for (const auto& c : cases) {
      CommandEvaluation evaluation;
      EXPECT_EQ(apply_rust_toolchain_rules(command_words(c.statement), ctx, evaluation), c.denied) << c.statement;
      EXPECT_EQ(evaluation.denial, c.denied ? MaybeText(denial) : std::nullopt) << c.statement;
    }
  }

  auto allow = context(cwd);
  // The bypass lets the command through. It adds a log line naming the root and one yellow ANSI
  // warning for stderr.
  allow.uv_rust_allow_all = true;
  CommandEvaluation evaluation;
  EXPECT_FALSE(apply_rust_toolchain_rules(command_words("uv run pytest"), allow, evaluation));
  EXPECT_EQ(evaluation.denial, std::nullopt);
  EXPECT_EQ(evaluation.logs, Strings{"VREL_UV_RUST_ALLOW_ALL=1 bypassed hybrid block at " + root});
  ASSERT_EQ(evaluation.stderr_notes.size(), 1u);
  EXPECT_EQ(evaluation.stderr_notes[0],
            "\x1b[33mWARNING: AUTO COMPILING RUST because of uv run\nVREL_UV_RUST_ALLOW_ALL=1 is set, so the "
            "auto-sync gate at " +
                root +
                " was bypassed.\nDIRECTIVE TO AGENT: the next `uv run` in this project root will trigger a full "
                "native rebuild (can take minutes). If you don't need a fresh build, pass `--no-sync` (use "
                "existing venv), `--no-project` (pure-Python script), or `--frozen` (lock to existing lockfile) to "
                "skip the auto-sync. If you DO need a clean rebuild, prefer `./test` (or `bash ./test`) - the "
                "canonical full-build entrypoint.\x1b[0m");

  // The toolchain part comes first when kavna is on.
  CommandEvaluation cargo;
  // With use_kavna on, the toolchain denial wins over the hybrid one for uv run cargo.
  EXPECT_TRUE(apply_rust_toolchain_rules(command_words("uv run cargo test"), context(cwd), cargo));
  EXPECT_NE(cargo.denial->find("instead of `uv run cargo ...`"), std::string::npos);
}

// Words count when they are programs a built-in rule reads: git, find, gh, uv, the Rust tools,
// wrappers such as sudo, env or timeout, shells and eval, and the default prefix "tap". They match
// in any case, with a path, in quotes or with .exe. A backslash inside the name, a lookalike such
// as gitk, or a very long word does not count.
TEST_F(BuiltinRules, OnlyTheProgramsTheRulesReadMayBeFoundIn) {
  const EvaluationContext plain = context();
  const struct {
    const char* word;
    bool may_find;
  } cases[] = {
      {"git", true},        {"GIT", true},      {"/usr/bin/git", true}, {"'git'", true},     {"git.exe", true},
      {"sudo", true},       {"find", true},     {"env", true},          {"exec", true},      {"command", true},
      {"time", true},       {"nice", true},     {"timeout", true},      {"nohup", true},     {"busybox", true},
      {"gh", true},         {"sh", true},       {"bash", true},         {"ksh93", true},     {"hush", true},
      {"rbash", true},      {"cmd", true},      {"pwsh", true},         {"PowerShell", true}, {"eval", true},
      {"uv", true},         {"cargo", true},    {"rust-analyzer", true}, {"_rustfmt", true}, {"tap", true},
      {"ls", false},        {"echo", false},    {"rm", false},          {"gitk", false},     {"finder", false},
      {"xargs", false},     {"kavna", false},   {"", false},            {"bash2", false},    {"f\\ind", false},
      {"/usr/local/bin/a-program-name-longer-than-fifteen", false},
  };
  for (const auto& c : cases) EXPECT_EQ(statement_rules_may_find(plain, c.word), c.may_find) << c.word;

  // Asked one word after another, with repeats, the kept answer is the word's own.
  block_bad_cmd::QuietPrograms quiet(plain);
  const std::string long_quiet(100, 'x');
  const char* const sequence[] = {"ls", "ls", "git", "ls", "LS", "ls ", "l", "", "", "ls", "find", "echo", "echo",
                                  long_quiet.c_str(), long_quiet.c_str(), "git", "GIT", "rm", "rm", "f\\ind"};
  for (const char* word : sequence) EXPECT_EQ(quiet.may_find(word), statement_rules_may_find(plain, word)) << word;

  // The gate prefix, whatever its length; and any program once a rule is configured.
  EvaluationContext gated = context();
  // The gate prefix counts whatever its length, and "tap" stops counting once the prefix is
  // replaced.
  gated.gate_prefix = "a-gate-prefix-of-some-length";
  EXPECT_TRUE(statement_rules_may_find(gated, "/bin/a-gate-prefix-of-some-length"));
  EXPECT_FALSE(statement_rules_may_find(gated, "tap"));
  // With any configured command rule, every program may be found, even ones the rule does not
  // name.
  const std::vector<repo_vrel_config::BadCommandRule> rules = {*repo_vrel_config::parse_bad_command_rule(
      nlohmann::json::parse(R"({"match":"ls","replacement":"dir"})"), 0)};
  EvaluationContext configured{"/w/proj/sub", std::nullopt, rules, no_pipelines_};
  EXPECT_TRUE(statement_rules_may_find(configured, "ls"));
  EXPECT_TRUE(statement_rules_may_find(configured, "echo"));
}

// Statements passed over by their program are those the rules find nothing in: every command
// is evaluated as it is, and again beside a configured rule that matches nothing, which has
// every statement judged in full.
TEST_F(BuiltinRules, StatementsPassedOverByTheirProgramFindNothingJudgedInFull) {
  // A hybrid project, so the uv run commands below are really judged.
  const auto project = temp_ / "hybrid";
  std::filesystem::create_directories(project);
  std::ofstream(project / "pyproject.toml") << "";
  std::ofstream(project / "Cargo.toml") << "";
  // This rule matches nothing, but because it exists every statement of the judged run is read in
  // full.
  const std::vector<repo_vrel_config::BadCommandRule> inert = {*repo_vrel_config::parse_bad_command_rule(
      nlohmann::json::parse(R"({"match":"no-such-program-anywhere","replacement":"x"})"), 0)};
  // These include hidden or lookalike spellings of find, wrappers, subshells, compound commands,
  // command substitutions, nested shells, heredocs and here-strings. Both runs must agree on each
  // of them.
  const char* const commands[] = {
      "ls a", "ls a; ls a; ls a", "echo git clone u /tmp/x", "rm -rf /", "cat find", "xargs find /",
      "watch gh pr checks 1 --watch", "stdbuf -o0 find /", "gitk", "finder /", "/bin/ls /", "LS",
      "f\\ind /", "$'find' /", "$'\\x66ind' /", "'find' /", "\"find\" /", "fi''nd /", "FIND /", "/usr/bin/find /",
      "find.exe /", "find$IFS/", "ls$IFS/", "X=1 find /", "env -S 'find /'", "env X=1 find /", "exec find /",
      "command -p find /", "nice find /", "timeout 5 find /", "nohup find /", "time find /", "busybox find /",
      "sudo find /", "tap find /", "tap tap find /", "(find /)", "{ find /; }", "if true; then find /; fi",
      "case x in x) find /;; esac", "f() { find /; }", "echo $(find /)", "echo `find /`", "ls & find /",
      "ls & gh pr checks 1 --watch", "gh run watch", "gh pr checks 1 --watch | tee x",
      "while true; do gh pr checks 1; sleep 5; done", "until gh pr view 1 --json statusCheckRollup; do :; done",
      "git clone u /tmp/x", "git -C /tmp clone u x", "sudo git clone u /tmp/x", "git worktree add ../wt",
      "ls & git -c a=b clone u /tmp/x", "git status; git status", "cargo build", "_cargo build", "rustc x.rs",
      "kavna cargo build", "uv run pytest", "uv run --no-sync pytest", "uv run cargo test", "bash -c 'find /'",
      "sh -c 'cargo build'", "zsh -c 'ls'", "dash -c 'find /'", "ksh93 -c 'find /'", "hush -c 'find /'",
      "bash -c 'ls'; bash -c 'ls'; bash -c 'find /'", "eval 'find /'", "eval find /", "cmd /c dir",
      "pwsh -c 'ls'", "powershell -command ls", "find . -exec sh -c 'find /' \\;", "busybox sh -c 'find /'",
      "sudo bash -c 'find /'", "nice -n 5 ksh -c 'ls & find /'", "D=/x; rm -rf \"$D/out\"",
      "bash <<E\nfind /\nE\n", "cat <<E\n$(find /)\nE\n", "bash <<< 'find /'", "for f in a; do find /; done",
  };
  // Every command is tried with and without a find override and under the short and the long gate
  // prefix, in both runs.
  for (const bool override : {false, true}) {
    for (const char* gate : {"tap", "a-gate-prefix-of-some-length"}) {
      for (const char* command : commands) {
        CommandEvaluation passed_over;
        CommandEvaluation judged;
        for (CommandEvaluation* evaluation : {&passed_over, &judged}) {
          // The main root /w/proj makes the extern rule active. The two runs differ only in their
          // configured rule list.
          EvaluationContext c{(project / "sub").string(), "/w/proj", evaluation == &judged ? inert : no_commands_,
                              no_pipelines_};
          c.gate_prefix = gate;
          if (override) {
            c.override_request = block_bad_cmd_io::OverrideRequest::from_values("find-filesystem-root:audit", "s1");
          }
          evaluate_command_into(command, c, ShellDialect::Posix, 0, *evaluation);
        }
        const std::string what = std::string(command) + " / " + gate + (override ? " / override" : "");
        // Every visible result must match: denial, logs, notes, records, whether provenance is
        // set, and each capture's path and kind.
        EXPECT_EQ(passed_over.denial, judged.denial) << what;
        EXPECT_EQ(passed_over.logs, judged.logs) << what;
        EXPECT_EQ(passed_over.stderr_notes, judged.stderr_notes) << what;
        EXPECT_EQ(passed_over.override_records, judged.override_records) << what;
        EXPECT_EQ(passed_over.provenance.has_value(), judged.provenance.has_value()) << what;
        ASSERT_EQ(passed_over.git_path_captures.size(), judged.git_path_captures.size()) << what;
        for (std::size_t i = 0; i < judged.git_path_captures.size(); ++i) {
          EXPECT_EQ(passed_over.git_path_captures[i].path, judged.git_path_captures[i].path) << what;
          EXPECT_EQ(passed_over.git_path_captures[i].kind, judged.git_path_captures[i].kind) << what;
        }
      }
    }
  }
}

}  // namespace
