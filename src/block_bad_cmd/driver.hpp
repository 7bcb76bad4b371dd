#pragma once
// The evaluation driver: the recursive evaluation plus the whole-command checks.

#include <functional>
#include <string_view>

#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd/evaluator.hpp"

namespace block_bad_cmd {

// A check of the caller's own over the evaluation's reading of the whole command as the
// shell reads it (see SharedShellReading): `take` is handed every command of that reading,
// in order, as it is made. After the evaluation, `read` tells whether the reading was made
// and `complete` whether it reached the end of the command.
struct ShellReadingTap {
  std::function<void(const block_bad_cmd_shell::ShellCommand&)> take;
  bool read = false;
  bool complete = false;
};

// Evaluates the command in the tool's dialect with everything the road gathered for the
// call (`context`: settings, main repository, the environment's switches), then runs the
// whole-command checks (only for POSIX text or a gated shell tool). With `tap`, the
// evaluation's shell reading of the command is handed to it too.
[[nodiscard]] CommandEvaluation evaluate_command_with_policy_dialect_repo_root_and_pr_wait_gate(
    std::string_view command, const EvaluationContext& context, ShellDialect dialect, bool gated_tool,
    ShellReadingTap* tap = nullptr);

// Whether a rewrite may be allowed without asking: every statement that runs a program
// runs rm, rmdir or unlink.
[[nodiscard]] bool rewrite_only_covers_removals(std::string_view command, ShellDialect dialect);

}  // namespace block_bad_cmd
