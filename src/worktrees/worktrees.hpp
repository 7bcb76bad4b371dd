#pragma once
// The main repository of a git worktree, found by running git.

#include <chrono>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace worktrees {

// The longest a git child may take, output and exit together; past it the child is
// killed and reaped and the call fails.
inline constexpr std::chrono::milliseconds kGitDeadline{5000};

// The main working tree of the checkout holding `cwd` (the parent of the common git
// folder when that folder is named ".git"), or the common git folder itself (a bare
// repository). Errors are the texts of `run_git`.
[[nodiscard]] tl::expected<std::string, std::string> locate_main_repo_root_from(const std::string& cwd);

// Runs `git <args>` in `dir` with the inherited environment and standard input from the
// null device. Gives its standard output (invalid UTF-8 replaced, untrimmed) on exit 0,
// else one of the error texts "failed to start git: {}", "waiting for git: {}" or
// "git {args} failed (exit {code}): {standard output, then standard error, trimmed}".
[[nodiscard]] tl::expected<std::string, std::string> run_git(const std::string& dir,
                                                             const std::vector<std::string>& args);

// As above with a deadline of one's own choosing.
[[nodiscard]] tl::expected<std::string, std::string> run_git(const std::string& dir,
                                                             const std::vector<std::string>& args,
                                                             std::chrono::milliseconds deadline);

}  // namespace worktrees
