#pragma once
// The statement and pipeline rules applied a second time, to the commands as the shell
// itself reads the text (block_bad_cmd_shell::read_shell): each side of a lone `&`, words
// cooked (quotes, backslashes and $'...' escapes applied), commands behind reserved words,
// redirections and the gate prefix (however often it is repeated), pipeline stages inside
// groups, and the `-c` scripts of every POSIX shell behind the runners that only start the
// command after them. The toolkit's own reading stays in force beside it; a command is
// refused when either reading finds a violation.

#include <string_view>

#include "block_bad_cmd/dialect.hpp"
#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd/evaluator.hpp"

namespace block_bad_cmd {

// Applies the rules to every command of `text` as the shell reads it (POSIX texts only).
// Sets the denial the first failing rule gives; git captures, log lines and notes that
// the toolkit's reading has not already recorded are added.
void apply_shell_reading_rules(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                               CommandEvaluation& out);

// Whether the command may run `git clone` or `git worktree add`, so that the main
// repository has to be looked up: the words appear in the text, or in it with its quotes
// and backslashes removed, or in a word as the shell cooks it.
[[nodiscard]] bool may_name_checkout(std::string_view command);

}  // namespace block_bad_cmd
