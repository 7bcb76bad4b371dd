#pragma once
// The evaluation driver: the recursive evaluation plus the whole-command checks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd/dialect.hpp"
#include "block_bad_cmd/evaluation.hpp"
#include "repo_vrel_config/rules.hpp"

namespace block_bad_cmd {

[[nodiscard]] CommandEvaluation evaluate_command_with_policy_dialect_repo_root_and_pr_wait_gate(
    std::string_view command, const std::optional<std::string>& cwd, bool uv_rust_allow_all,
    const std::vector<repo_vrel_config::BadCommandRule>& bad_commands,
    const std::vector<repo_vrel_config::BadPipelineRule>& bad_pipelines, ShellDialect dialect,
    const std::optional<std::string>& main_repo_root, bool pr_wait_fail_fast, bool use_kavna, bool gated_tool);

// Whether a rewrite may be allowed without asking: every statement that runs a program
// runs rm, rmdir or unlink.
[[nodiscard]] bool rewrite_only_covers_removals(std::string_view command, ShellDialect dialect);

}  // namespace block_bad_cmd
