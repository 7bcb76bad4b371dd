#include "block_bad_cmd/driver.hpp"

#include "block_bad_cmd/evaluator.hpp"

namespace block_bad_cmd {

// PLACEHOLDER until the rules land: evaluates nothing.
void evaluate_command_into(std::string_view, const EvaluationContext&, ShellDialect, std::size_t,
                           CommandEvaluation&) {}

CommandEvaluation evaluate_command_with_policy_dialect_repo_root_and_pr_wait_gate(
    std::string_view command, const std::optional<std::string>& cwd, bool uv_rust_allow_all,
    const std::vector<repo_vrel_config::BadCommandRule>& bad_commands,
    const std::vector<repo_vrel_config::BadPipelineRule>& bad_pipelines, ShellDialect dialect,
    const std::optional<std::string>& main_repo_root, bool pr_wait_fail_fast, bool use_kavna, bool /*gated_tool*/) {
  const EvaluationContext context{cwd, main_repo_root, bad_commands, bad_pipelines,
                                  uv_rust_allow_all, pr_wait_fail_fast, use_kavna};
  CommandEvaluation evaluation;
  evaluate_command_into(command, context, dialect, 0, evaluation);
  return evaluation;
}

bool rewrite_only_covers_removals(std::string_view, ShellDialect) { return false; }

}  // namespace block_bad_cmd
