#pragma once
// The statement and pipeline rules applied a second time, to the commands as the shell
// itself reads the text (block_bad_cmd_shell::read_shell): each side of a lone `&`, words
// cooked (quotes, backslashes and $'...' escapes applied), commands behind reserved words,
// redirections and the gate prefix (however often it is repeated), pipeline stages inside
// groups, and the `-c` scripts of every POSIX shell behind the runners that only start the
// command after them. The toolkit's own reading stays in force beside it; a command is
// refused when either reading finds a violation.

#include <memory>
#include <string_view>

#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd/evaluator.hpp"

namespace block_bad_cmd_shell {
struct ShellCommand;
}

namespace block_bad_cmd {

// The rules over the commands of a whole POSIX command as the shell reads it, handed in one
// at a time, in text order, from a reading shared with other checks.
class ShellReadingRules {
 public:
  explicit ShellReadingRules(const EvaluationContext& context);
  ShellReadingRules(const ShellReadingRules&) = delete;
  ShellReadingRules& operator=(const ShellReadingRules&) = delete;
  ~ShellReadingRules();

  void take(const block_bad_cmd_shell::ShellCommand& command);
  // Whether more commands can change nothing.
  [[nodiscard]] bool done() const;
  // Adds what the rules found over the whole `text` to `out`: the denial the first failing
  // rule gives, and the git captures, log lines and notes the toolkit's reading has not
  // already recorded. Called once, after the commands were taken.
  void add_to(std::string_view text, CommandEvaluation& out);

 private:
  struct Pass;
  std::unique_ptr<Pass> pass_;
};

// Whether the command may run `git clone` or `git worktree add`, so that the main
// repository has to be looked up: the words appear in the text, or in it with its quotes
// and backslashes removed, or in a word as the shell cooks it.
[[nodiscard]] bool may_name_checkout(std::string_view command);

}  // namespace block_bad_cmd
