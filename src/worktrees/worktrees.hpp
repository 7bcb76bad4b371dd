#pragma once
// The main repository of a git worktree, found by running git, and the repository a
// checkout belongs to, read from its `.git` and its git folder's `commondir`.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace worktrees {

// Only the first line of a `.git` file or of a worktree's `commondir` matters: a larger
// one is not read, as if it could not be read at all.
inline constexpr std::size_t kMaxGitFileBytes = std::size_t{64} << 10;

// The git folder of the checkout at `checkout`: its `.git` when that is a folder, else
// the folder a `.git` file names on its first line ("gitdir: <path>", relative to the
// checkout). None when `.git` is missing, unreadable or neither.
[[nodiscard]] std::optional<std::string> git_folder_of(const std::string& checkout);

// The common git folder that a worktree's own git folder names in its `commondir` file
// (relative to that folder); none when it has none.
[[nodiscard]] std::optional<std::string> commondir_of(const std::string& git_folder);

// The repository the checkout at `checkout` belongs to, as git tells them apart: its
// common git folder with every link resolved. A linked worktree belongs to the folder its
// `commondir` names; a main checkout, a submodule and a checkout whose `.git` file names
// another repository's git folder belong to that git folder. None when it cannot be found.
[[nodiscard]] std::optional<std::string> common_git_dir(const std::string& checkout);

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
