#pragma once

#include <string>

#include <tl/expected.hpp>

namespace worktrees {

// The main repository root of the worktree holding `cwd`, found through git.
[[nodiscard]] tl::expected<std::string, std::string> locate_main_repo_root_from(const std::string& cwd);

}  // namespace worktrees
