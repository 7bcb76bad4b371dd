/*
 * Tests for the worktrees helpers, run against real git repositories built in scratch folders and
 * against a fake `git` script placed first on PATH. The real-git tests cover finding the main
 * repository root from a checkout, a subfolder and a worktree, and how failures are reported. The
 * hand-built layouts check `common_git_dir` against `.git` files, links and `commondir` files
 * without running git. The `FakeGit` fixture produces exact outputs, mixed streams, signals and
 * hangs, so `run_git` trimming, error text and deadline handling can be checked.
 */
#include "worktrees/worktrees.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "support/scratch_dir.hpp"
#include "support/scoped_env.hpp"

namespace {

using test_support::ScopedEnv;

using test_support::run_in;
using test_support::ScratchDir;


// Passes the identity and default branch with `-c`, so commits work without any user config and
// the first branch is always `main`.
constexpr const char* kGit = "git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main";

// A repository with one commit at `<dir>/repo` and a worktree of it at `<dir>/wt`.
void make_repo_with_worktree(const ScratchDir& dir) {
  // Also creates `repo` itself, so the commands below have a folder to run in; `sub` is a plain
  // folder used as a starting point inside the checkout.
  dir.make_dir("repo/sub");
  // The steps are joined with `&&`, so any failing step makes the exit status nonzero and fails
  // the assertion.
  ASSERT_EQ(run_in(dir.path() + "/repo", std::string(kGit) + " init -q . && " + kGit +
                                             " commit -q --allow-empty -m init && " + kGit +
                                             " worktree add -q ../wt -b side >/dev/null 2>&1"),
            0);
}

TEST(Worktrees, MainRepoRootOfCheckoutsAndWorktrees) {
  ScratchDir dir;
  make_repo_with_worktree(dir);
  // Stops git from searching above the scratch folder, so a repository enclosing the temp
  // directory cannot be found instead.
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", dir.path());
  const std::string repo = dir.path() + "/repo";
  for (const std::string& from : {repo, repo + "/sub", dir.path() + "/wt"}) {
    // `value_or("<error>")` turns a failure into a readable mismatch instead of an exception from
    // `value()`.
    EXPECT_EQ(worktrees::locate_main_repo_root_from(from).value_or("<error>"), repo) << from;
  }
}

TEST(Worktrees, BareRepositoryGivesItsGitFolder) {
  ScratchDir dir;
  // A bare repository has no work tree, so its git folder is itself the expected root.
  ASSERT_EQ(run_in(dir.path(), "git init -q --bare store.git"), 0);
  EXPECT_EQ(worktrees::locate_main_repo_root_from(dir.path() + "/store.git").value_or("<error>"),
            dir.path() + "/store.git");
}

TEST(Worktrees, OutsideARepositoryTheGitFailureIsPassedOn) {
  ScratchDir dir;
  // Without the ceiling, git could find an enclosing repository and succeed, and the exit-128
  // message would not appear.
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", dir.path());
  const std::string plain = dir.make_dir("plain");
  const auto result = worktrees::locate_main_repo_root_from(plain);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(
      "git rev-parse --path-format=absolute --git-common-dir failed (exit 128): fatal: not a git repository"))
      << result.error();
  // The trailing newline from git's standard error is trimmed from the message.
  EXPECT_NE(result.error().back(), '\n');
}

TEST(Worktrees, RunGitGivesUntrimmedOutput) {
  ScratchDir dir;
  make_repo_with_worktree(dir);
  // Unlike `locate_main_repo_root_from`, `run_git` keeps the trailing newline.
  EXPECT_EQ(worktrees::run_git(dir.path() + "/repo", {"rev-parse", "--is-inside-work-tree"}).value_or("<error>"),
            "true\n");
}

TEST(Worktrees, StartFailure) {
  ScratchDir dir;
  // The working folder does not exist, so git never starts; the prefix tells this apart from a git
  // exit failure.
  const auto result = worktrees::run_git(dir.path() + "/missing", {"status"});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("failed to start git: ")) << result.error();
}

// Which repository a checkout belongs to, read from its `.git` and `commondir` files.
TEST(Worktrees, CommonGitDirOfEachKindOfCheckout) {
  ScratchDir dir;
  const std::string root = dir.path();
  dir.write_file("main/.git/HEAD", "ref: refs/heads/main\n");
  // Resolved from `worktrees/wt`, `../..` reaches `main/.git`.
  dir.write_file("main/.git/worktrees/wt/commondir", "../..\n");
  dir.write_file("wt/.git", "gitdir: " + root + "/main/.git/worktrees/wt\n");
  dir.write_file("main/.git/modules/sub/HEAD", "ref: refs/heads/main\n");
  // A relative path is resolved from the folder holding the `.git` file, and the CRLF ending is
  // stripped.
  dir.write_file("main/sub/.git", "gitdir: ../.git/modules/sub\r\n");
  // Spaces after the `gitdir:` prefix and before the newline are trimmed.
  dir.write_file("named/.git", "gitdir:   " + root + "/main/.git  \n");
  dir.write_file("odd/.git/commondir", root + "/main/.git\n");
  // The prefix is matched case-sensitively, so this file names no repository.
  dir.write_file("bad/.git", "GITDIR: ../main/.git\n");
  dir.write_file("broken/.git", "gitdir: ../nowhere\n");
  dir.make_dir("plain");
  dir.make_dir("linked");
  ASSERT_EQ(::symlink((root + "/main/.git").c_str(), (root + "/linked/.git").c_str()), 0);
  // A relative link target, resolved inside the scratch folder.
  ASSERT_EQ(::symlink("main", (root + "/alias").c_str()), 0);

  const struct {
    const char* checkout;
    const char* common;  // below the scratch folder; nullptr: none
  } cases[] = {
      {"main", "main/.git"},
      {"alias", "main/.git"},              // reached through a link
      {"wt", "main/.git"},                 // a worktree: its commondir
      {"main/sub", "main/.git/modules/sub"},  // a submodule: its own git folder
      {"named", "main/.git"},              // a `.git` file naming another repository's git folder
      {"linked", "main/.git"},             // a `.git` link
      {"odd", "main/.git"},                // a git folder naming a common one
      {"bad", nullptr},
      {"broken", nullptr},
      {"plain", nullptr},
      {"missing", nullptr},
  };
  for (const auto& c : cases) {
    const auto common = worktrees::common_git_dir(root + "/" + c.checkout);
    if (c.common == nullptr) {
      EXPECT_EQ(common, std::nullopt) << c.checkout;
    } else {
      EXPECT_EQ(common.value_or("<none>"), root + "/" + c.common) << c.checkout;
    }
  }
}

TEST(Worktrees, CommonGitDirOfRealWorktrees) {
  ScratchDir dir;
  make_repo_with_worktree(dir);
  // Added from inside the first worktree; it still shares `repo/.git`.
  ASSERT_EQ(run_in(dir.path() + "/wt", std::string(kGit) + " worktree add -q ../wt2 -b other >/dev/null 2>&1"), 0);
  for (const char* checkout : {"repo", "wt", "wt2"}) {
    EXPECT_EQ(worktrees::common_git_dir(dir.path() + "/" + checkout).value_or("<none>"), dir.path() + "/repo/.git")
        << checkout;
  }
  // `sub` has no `.git` of its own, and the lookup does not climb to `repo/.git`.
  EXPECT_EQ(worktrees::common_git_dir(dir.path() + "/repo/sub"), std::nullopt);
}

// A stand-in `git` first in PATH, for outputs and behaviours a real git does not show.
class FakeGit : public testing::Test {
 protected:
  void install(const std::string& script) {
    dir_.write_file("bin/git", "#!/bin/sh\n" + script, true);
    const char* path = std::getenv("PATH");
    // Falls back to `/usr/bin:/bin` when PATH is unset, so the script's own commands still
    // resolve.
    path_.emplace("PATH", dir_.path() + "/bin:" + (path ? path : "/usr/bin:/bin"));
  }
  ScratchDir dir_;
  // Optional so PATH is changed only once `install` runs, and restored when the fixture is
  // destroyed.
  std::optional<ScopedEnv> path_;
};

TEST_F(FakeGit, OutputIsTrimmedAndAGitFolderNamedExactlyDotGitIsLeft) {
  const struct {
    const char* output;
    const char* root;
  } cases[] = {
      {"  /src/app/.git  \\n", "/src/app"},
      {"/src/app/.git/\\n", "/src/app"},
      {"/.git\\n", "/"},
      {"/src/app/.GIT\\n", "/src/app/.GIT"},
      {"/src/app/x.git\\n", "/src/app/x.git"},
      {"/src/app/.git/modules/m\\n", "/src/app/.git/modules/m"},
  };
  for (const auto& c : cases) {
    // Each case rewrites the script; the single quotes keep the shell from touching the output.
    install(std::string("printf '") + c.output + "'\n");
    EXPECT_EQ(worktrees::locate_main_repo_root_from(dir_.path()).value_or("<error>"), c.root) << c.output;
  }
}

TEST_F(FakeGit, FailureShowsBothStreamsAndTheSignalledExit) {
  // Prints to both streams, adds a byte that is not valid UTF-8, then kills itself with SIGTERM.
  install("echo out; echo err >&2; printf '\\377\\n'; kill -TERM $$\n");
  const auto result = worktrees::run_git(dir_.path(), {"log", "-1"});
  ASSERT_FALSE(result.has_value());
  // Standard output comes before standard error, the bad byte appears replaced, and death by
  // signal 15 is reported as exit -15.
  EXPECT_EQ(result.error(), "git log -1 failed (exit -15): out\n\xEF\xBF\xBD\nerr");
}

// Git warns on standard error (an unreadable config, a safe.directory notice, a
// deprecation) while it succeeds: the warning is no part of the answer.
TEST_F(FakeGit, WarningsOnStandardErrorStayOutOfTheResult) {
  install("echo 'warning: unable to access /home/u/.config/git/attributes: Permission denied' >&2\n"
          "echo /src/app/.git\n"
          "echo 'hint: more' >&2\n");
  EXPECT_EQ(worktrees::run_git(dir_.path(), {"rev-parse", "--git-common-dir"}).value_or("<error>"),
            "/src/app/.git\n");
  // The root is still derived from standard output alone, with `/.git` removed.
  EXPECT_EQ(worktrees::locate_main_repo_root_from(dir_.path()).value_or("<error>"), "/src/app");
}

TEST_F(FakeGit, HangingGitIsKilledAtTheDeadline) {
  // `exec` keeps the same process ID, so the recorded ID is the sleeping process.
  install("echo $$ > \"$(dirname \"$0\")/pid\"; echo started; exec sleep 30\n");
  const auto result = worktrees::run_git(dir_.path(), {"status"}, std::chrono::milliseconds(300));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "waiting for git: process timed out");
  std::ifstream in(dir_.path() + "/bin/pid");
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  // `kill(pid, 0)` failing with ESRCH shows the process is gone, which also means it has been
  // reaped.
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
}

}  // namespace
