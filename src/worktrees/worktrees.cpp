#include "worktrees/worktrees.hpp"

namespace worktrees {

// PLACEHOLDER until the git child process lands: no main repository root.
tl::expected<std::string, std::string> locate_main_repo_root_from(const std::string&) {
  return tl::unexpected(std::string("main repository lookup is not available"));
}

}  // namespace worktrees
