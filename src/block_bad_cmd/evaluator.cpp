#include "block_bad_cmd/evaluator.hpp"

namespace block_bad_cmd {

// PLACEHOLDER until the rule families land: evaluates nothing.
void evaluate_command_into(std::string_view, const EvaluationContext&, ShellDialect, std::size_t,
                           CommandEvaluation&) {}

}  // namespace block_bad_cmd
