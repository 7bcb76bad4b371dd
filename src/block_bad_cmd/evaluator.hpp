#pragma once
// The recursive evaluation of one command text against every rule.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd_io/override.hpp"
#include "repo_vrel_config/rules.hpp"

namespace block_bad_cmd {

// Inputs shared by every level of one evaluation, gathered by the road (the settings, the
// main repository and what the environment says, read once) and borrowed by every rule.
struct EvaluationContext {
  std::optional<std::string> cwd;
  std::optional<std::string> main_repo_root;
  const std::vector<repo_vrel_config::BadCommandRule>& bad_commands;
  const std::vector<repo_vrel_config::BadPipelineRule>& bad_pipelines;
  bool uv_rust_allow_all = false;
  bool pr_wait_fail_fast = true;
  bool use_kavna = true;
  // The command-gate prefix: a statement run through it is judged as the command it runs.
  std::string gate_prefix = "tap";
  // VREL_BAD_CMD_OVERRIDE: the one rule whose denial the call may lift.
  block_bad_cmd_io::OverrideRequest override_request{};
};

inline constexpr std::size_t kMaxEvaluationDepth = 8;

// Applies every rule to `text` at `depth`, writing into `out`. Never fails.
void evaluate_command_into(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                           std::size_t depth, CommandEvaluation& out);

}  // namespace block_bad_cmd
