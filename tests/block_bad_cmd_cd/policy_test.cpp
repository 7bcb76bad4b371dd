#include "block_bad_cmd_cd/policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/scratch_dir.hpp"
#include "vrel_hooks/vrel_hooks.hpp"

namespace {

using block_bad_cmd_shell::ShellDialect;
using block_bad_cmd_cd::CdPolicy;
using block_bad_cmd_cd::HookCwdScan;
using block_bad_cmd_cd::SensitiveHook;
using repo_vrel_config::BlockCd;

constexpr auto kPosix = ShellDialect::Posix;

const std::string kRelaxedTail =
    " for every later tool call, where repo-relative tooling stops resolving and the session loses its orientation. "
    "Use `(cd DIR && CMD)`, `git -C DIR ...`, or an absolute path instead; a subshell `cd` is always allowed because "
    "it cannot leak. To change the policy set `bash.block_cd` in .vrel/settings.json, or bypass this one call with "
    "VREL_BAD_CMD_OVERRIDE=block-cd:<reason>.";

std::string relaxed(const std::string& target, const std::string& roots) {
  return "Blocked `cd " + target + "`: it moves the session cwd outside the registered repos (" + roots + ")" +
         kRelaxedTail;
}

std::string strict(const std::string& target, const std::string& reason, const std::string& roots,
                   const std::string& hint_sentence = "") {
  return "Blocked `cd " + target + "`: it mutates the session cwd for every later tool call, and " + reason + "." +
         hint_sentence +
         " Run the command without moving the session instead — `(cd DIR && CMD)`, `git -C DIR ...`, `cargo "
         "--manifest-path DIR/Cargo.toml ...`, or an absolute path; a subshell `cd` is always allowed because it "
         "cannot leak. `cd` back to a registered root (" +
         roots +
         ") stays allowed as the way to recover. To change the policy set `bash.block_cd` in .vrel/settings.json, or "
         "bypass this one call with VREL_BAD_CMD_OVERRIDE=block-cd:<reason>.";
}

const char* kUnresolved = "its target cannot be resolved without running the shell";
const char* kNotRoot = "it is not a registered repo root";

TEST(CdDenialReason, RelaxedPassesInsideTheRoots) {
  const std::vector<std::string> roots = {"/w/repo"};
  const struct {
    const char* command;
    std::optional<std::string> denial;
  } cases[] = {
      {"cd /w/repo/sub", std::nullopt},
      {"cd /W/Repo/Sub", std::nullopt},
      {"cd $DIR", std::nullopt},
      {"cd -", std::nullopt},
      {"cd /w/repository", relaxed("/w/repository", "/w/repo")},
      {"cd /tmp", relaxed("/tmp", "/w/repo")},
      {"cd sub && cd /tmp && cd /etc", relaxed("/tmp", "/w/repo")},
      // A folder judged allowed once is allowed again; the first that is not is named.
      {"cd sub && cd sub && cd SUB && cd /tmp", relaxed("/tmp", "/w/repo")},
      {"cd sub; cd sub; cd sub", std::nullopt},
      {"cd", relaxed("<home>", "/w/repo")},
      {"(cd /tmp && ls)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(block_bad_cmd_cd::cd_denial_reason({.command = c.command,
                                                  .dialect = kPosix,
                                                  .policy = CdPolicy::Relaxed,
                                                  .cwd = "/w/repo",
                                                  .roots = roots,
                                                  .home = std::string("/home/me"),
                                                  .hint = std::nullopt}),
              c.denial)
        << c.command;
  }
}

TEST(CdDenialReason, StrictPassesOnlyRoots) {
  const std::vector<std::string> roots = {"/w/repo/child", "/w/repo"};
  const std::string shown = "/w/repo/child, /w/repo";
  const struct {
    const char* command;
    ShellDialect dialect;
    std::optional<std::string> denial;
  } cases[] = {
      {"cd /w/repo/child", kPosix, std::nullopt},
      {"cd ../", kPosix, std::nullopt},
      {"cd /w/repo/child/src", kPosix, strict("/w/repo/child/src", kNotRoot, shown)},
      {"cd .. && cd .. && cd ../child/src", kPosix, strict("../child/src", kNotRoot, shown)},
      {"cd $DIR", kPosix, strict("$DIR", kUnresolved, shown)},
      {"cd -", kPosix, strict("-", kUnresolved, shown)},
      {"cd", ShellDialect::PowerShell, std::nullopt},
      {"cd", ShellDialect::Cmd, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(block_bad_cmd_cd::cd_denial_reason({.command = c.command,
                                                  .dialect = c.dialect,
                                                  .policy = CdPolicy::Strict,
                                                  .cwd = "/w/repo/child",
                                                  .roots = roots,
                                                  .home = std::nullopt,
                                                  .hint = std::nullopt}),
              c.denial)
        << c.command;
  }
  // A bare `cd` without a home folder is unresolvable.
  EXPECT_EQ(block_bad_cmd_cd::cd_denial_reason({.command = "cd",
                                                .dialect = kPosix,
                                                .policy = CdPolicy::Strict,
                                                .cwd = "/w/repo",
                                                .roots = roots,
                                                .home = std::nullopt,
                                                .hint = std::nullopt}),
            strict("<home>", kUnresolved, shown));
}

// The changes of a list, each once, in the order they first appear.
std::vector<block_bad_cmd_cd::CdOccurrence> first_of_each(const std::vector<block_bad_cmd_cd::CdOccurrence>& all) {
  std::vector<block_bad_cmd_cd::CdOccurrence> distinct;
  for (const auto& occurrence : all) {
    if (std::find(distinct.begin(), distinct.end(), occurrence) == distinct.end()) distinct.push_back(occurrence);
  }
  return distinct;
}

// A scan the road shares with the declared hooks gives the same verdict as the policy's own,
// and is read once.
TEST(CdDenialReason, SharedScanGivesTheSameVerdict) {
  const std::vector<std::string> roots = {"/w/repo"};
  const std::optional<std::string> home = std::string("/home/me");
  for (const char* command :
       {"cd sub && cd /tmp", "cd sub", "cd ~ && ls", "echo cd", "cd sub && cd sub && cd /tmp && cd sub && cd /tmp"}) {
    block_bad_cmd_cd::SessionCdScan shared(command, kPosix, "/w/repo", home);
    const block_bad_cmd_cd::CdCheck check{.command = command,
                                          .dialect = kPosix,
                                          .policy = CdPolicy::Relaxed,
                                          .cwd = "/w/repo",
                                          .roots = roots,
                                          .home = home,
                                          .hint = std::nullopt};
    block_bad_cmd_cd::CdCheck with_shared = check;
    with_shared.session_cd = &shared;
    EXPECT_EQ(block_bad_cmd_cd::cd_denial_reason(with_shared), block_bad_cmd_cd::cd_denial_reason(check)) << command;
    EXPECT_EQ(shared.occurrences(), first_of_each(block_bad_cmd_cd::scan_session_cd(command, kPosix, "/w/repo", home)))
        << command;
  }
}

TEST(CdDenialReason, NothingWithoutPolicyOrRoots) {
  EXPECT_EQ(block_bad_cmd_cd::cd_denial_reason({.command = "cd /tmp",
                                                .dialect = kPosix,
                                                .policy = CdPolicy::Off,
                                                .cwd = "/w",
                                                .roots = {"/w"},
                                                .home = std::nullopt,
                                                .hint = std::nullopt}),
            std::nullopt);
  EXPECT_EQ(block_bad_cmd_cd::cd_denial_reason({.command = "cd /tmp",
                                                .dialect = kPosix,
                                                .policy = CdPolicy::Strict,
                                                .cwd = "/w",
                                                .roots = {},
                                                .home = std::nullopt,
                                                .hint = std::nullopt}),
            std::nullopt);
}

TEST(StrictMessage, CarriesTheHintSentence) {
  EXPECT_EQ(block_bad_cmd_cd::strict_message("/tmp", {"/w/r"}, std::string("`x` in /w/r/.claude/settings.json"),
                                             kNotRoot),
            strict("/tmp", kNotRoot, "/w/r",
                   " This repo has a cwd-sensitive hook (`x` in /w/r/.claude/settings.json), which resolves its "
                   "script path against whatever cwd it inherits, so any drift breaks it."));
}

TEST(Hint, FirstSensitiveHookSqueezedAndCut) {
  EXPECT_EQ(HookCwdScan{}.hint(), std::nullopt);
  const std::string sixty(60, 'a');
  const struct {
    std::string command;
    std::string hint;
  } cases[] = {
      {"python3   hooks/check.py\t--x", "`python3 hooks/check.py --x` in C:/p/.claude/settings.json"},
      {sixty, "`" + sixty + "` in C:/p/.claude/settings.json"},
      {sixty + "b", "`" + sixty + "…` in C:/p/.claude/settings.json"},
      {std::string(59, 'a') + "  \n b", "`" + std::string(59, 'a') + " …` in C:/p/.claude/settings.json"},
      {std::string(59, 'a') + "éé", "`" + std::string(59, 'a') + "é…` in C:/p/.claude/settings.json"},
  };
  for (const auto& c : cases) {
    HookCwdScan scan;
    scan.sensitive = {{"C:\\p\\.claude\\settings.json", c.command}, {"other", "other"}};
    EXPECT_EQ(scan.hint(), c.hint) << c.command;
  }
}

TEST(SensitiveHooks, CommandsThatDependOnTheWorkingDirectory) {
  const struct {
    const char* command;
    bool sensitive;
  } cases[] = {
      {"python3 hooks/check.py", true},
      {"bash .claude/hooks/x.sh", true},
      {"cd \"$CLAUDE_PROJECT_DIR\" && python3 hooks/check.py", false},
      {"cd cd \"$VREL_PROJECT_DIR\" && python3 hooks/check.py", false},
      {"/usr/local/bin/check", false},
      {"C:\\tools\\check.exe --x y\\z", false},
      {"\"$CLAUDE_PROJECT_DIR\"/hooks/x.sh", false},
      {"check --config=conf/x.toml", false},
      {"curl https://example.invalid/x", false},
      {"run $HOME/x ~/y %APPDATA%\\z", false},
      {"run '/abs/x'", false},
      {"run 'rel/x'", true},
      {"echo hi", false},
      {"node ./x.js", true},
      {"ROOT=$(git rev-parse --show-superproject-working-tree || git rev-parse --show-toplevel)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(block_bad_cmd_cd::is_cwd_sensitive_hook_command(c.command), c.sensitive) << c.command;
}

TEST(ChoosePolicy, TheTable) {
  HookCwdScan none;
  HookCwdScan project_only;
  project_only.has_project_hooks = true;
  HookCwdScan frontend;
  frontend.saw_frontend_hooks = true;
  HookCwdScan sensitive = frontend;
  sensitive.sensitive = {SensitiveHook{"f", "python3 x/y.py"}};
  const struct {
    BlockCd block_cd;
    bool repo;
    const HookCwdScan* scan;
    CdPolicy policy;
  } cases[] = {
      {BlockCd::Off, true, &sensitive, CdPolicy::Off},        {BlockCd::Auto, false, &sensitive, CdPolicy::Off},
      {BlockCd::Always, false, &none, CdPolicy::Off},         {BlockCd::Always, true, &none, CdPolicy::Strict},
      {BlockCd::Auto, true, &none, CdPolicy::Off},            {BlockCd::Auto, true, &project_only, CdPolicy::Relaxed},
      {BlockCd::Auto, true, &frontend, CdPolicy::Relaxed},    {BlockCd::Auto, true, &sensitive, CdPolicy::Strict},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(block_bad_cmd_cd::choose_policy(c.block_cd, c.repo, *c.scan), c.policy)
        << static_cast<int>(c.block_cd) << " " << c.repo;
  }
  EXPECT_EQ(block_bad_cmd_cd::policy_name(CdPolicy::Relaxed), "Relaxed");
}

TEST(ScanHookCwdSensitivity, ProjectAndUserFiles) {
  test_support::ScratchDir dir;
  const std::string project = dir.make_dir("p");
  const std::string home = dir.make_dir("home");
  HookCwdScan scan = block_bad_cmd_cd::scan_hook_cwd_sensitivity(project, home);
  EXPECT_FALSE(scan.saw_frontend_hooks);
  EXPECT_FALSE(scan.has_project_hooks);

  dir.write_file("p/.vrel/hooks.json", R"({"hooks":{"PreToolUse":[{"command":"./x.sh"}]}})");
  const std::string claude = dir.write_file("p/.claude/settings.json", R"({"hooks":{
      "PreToolUse":[{"matcher":"Bash","hooks":[{"command":" python3 hooks/check.py "},{"command":"python3 hooks/check.py"}]}],
      "Stop":[{"hooks":[{"command":"/usr/bin/true"}]}]},
    "Other":[{"hooks":[{"command":"top/level.sh"}]}]})");
  dir.write_file("p/.claude/settings.local.json", "not json");
  const std::string codex = dir.write_file("p/.codex/hooks.json", R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"python3 hooks/check.py"}]}]}})");
  const std::string user = dir.write_file("home/.claude/settings.json", R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"echo user"}]}]}})");

  const auto commands = vrel_hooks::frontend_hook_commands(project, home);
  const std::vector<vrel_hooks::FrontendCommand> expected = {
      {claude, "python3 hooks/check.py"}, {claude, "/usr/bin/true"}, {claude, "top/level.sh"},
      {codex, "python3 hooks/check.py"},  {user, "echo user"}};
  EXPECT_EQ(commands, expected);
  EXPECT_EQ(vrel_hooks::frontend_hook_commands(project, std::nullopt).size(), 4U);

  scan = block_bad_cmd_cd::scan_hook_cwd_sensitivity(project, home);
  EXPECT_TRUE(scan.saw_frontend_hooks);
  EXPECT_TRUE(scan.has_project_hooks);
  EXPECT_EQ(scan.sensitive, (std::vector<SensitiveHook>{{claude, "python3 hooks/check.py"},
                                                        {claude, "top/level.sh"},
                                                        {codex, "python3 hooks/check.py"}}));
  EXPECT_EQ(scan.hint(), "`python3 hooks/check.py` in " + claude);
}

TEST(DriftWarning, OutsideWhatThePolicyPins) {
  const std::vector<std::string> roots = {"/w/repo/child", "/w/repo"};
  const std::string tail =
      " (/w/repo/child, /w/repo). A chdir from an alias or a script can bypass the PreToolUse scanner, which is why "
      "this event exists. Nothing was blocked and vrel's hooks stay correctly rooted (containment is resolved per "
      "path), but `cd` back into a registered repo to restore the invariant. This is a hygiene warning; to silence "
      "it set `bash.block_cd` to false or migrate every hook to .vrel/hooks.json.";
  const std::string outside = "outside the registered repos the `bash.block_cd` policy pins the session to";
  const std::string pinned = "which the `bash.block_cd` policy pins to a registered root";
  const struct {
    const char* cwd;
    CdPolicy policy;
    std::optional<std::string> warning;
  } cases[] = {
      {"/tmp", CdPolicy::Off, std::nullopt},
      {"/w/repo/src", CdPolicy::Relaxed, std::nullopt},
      {"/W/REPO", CdPolicy::Relaxed, std::nullopt},
      {"/tmp", CdPolicy::Relaxed, "[vrel] CwdChanged: the session cwd moved to /tmp, " + outside + tail},
      {"/w/repo/child", CdPolicy::Strict, std::nullopt},
      {"/w/repo/src", CdPolicy::Strict, "[vrel] CwdChanged: the session cwd moved to /w/repo/src, " + pinned + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(block_bad_cmd_cd::drift_warning(c.cwd, c.policy, roots), c.warning) << c.cwd;
  EXPECT_EQ(block_bad_cmd_cd::drift_warning("/tmp", CdPolicy::Strict, {}), std::nullopt);
}

TEST(Roots, KeysAndDisplay) {
  EXPECT_TRUE(block_bad_cmd_cd::is_within("/W/Repo/x", "/w/repo"));
  EXPECT_TRUE(block_bad_cmd_cd::is_within("/w/repo", "/w/repo/"));
  EXPECT_FALSE(block_bad_cmd_cd::is_within("/w/repository", "/w/repo"));
  EXPECT_TRUE(block_bad_cmd_cd::is_within("/anything", "/"));
  EXPECT_TRUE(block_bad_cmd_cd::is_registered_root("/w/Repo/./", {"/x", "/w/repo"}));
  EXPECT_FALSE(block_bad_cmd_cd::is_registered_root("/w/repo/a", {"/w/repo"}));
  EXPECT_EQ(block_bad_cmd_cd::roots_display({"C:\\a", "/b"}), "C:/a, /b");
}

}  // namespace
