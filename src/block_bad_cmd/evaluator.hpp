#pragma once
// The recursive evaluation of one command text against every rule.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd/dialect.hpp"
#include "block_bad_cmd/evaluation.hpp"
#include "repo_vrel_config/match_pattern.hpp"
#include "repo_vrel_config/rules.hpp"

namespace block_bad_cmd {

// Inputs shared by every level of one evaluation (borrowed from the driver).
struct EvaluationContext {
  std::optional<std::string> cwd;
  std::optional<std::string> main_repo_root;
  const std::vector<repo_vrel_config::BadCommandRule>& bad_commands;
  const std::vector<repo_vrel_config::BadPipelineRule>& bad_pipelines;
  bool uv_rust_allow_all = false;
  bool pr_wait_fail_fast = true;
  bool use_kavna = true;
};

inline constexpr std::size_t kMaxEvaluationDepth = 8;

// Applies every rule to `text` at `depth`, writing into `out`. Never fails.
void evaluate_command_into(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                           std::size_t depth, CommandEvaluation& out);

}  // namespace block_bad_cmd
