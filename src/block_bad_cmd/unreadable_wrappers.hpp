#pragma once
// The refusal of a removal, a truncating write or a `find` that stands behind a wrapper
// the hook cannot read (an option outside its grammar, more wrappers than it reads): no
// other rule can tell what such a statement runs, so none applies to it, and where what
// follows may destroy data the hook refuses rather than let it through unread.

#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd/evaluator.hpp"

namespace block_bad_cmd {

// Whether the words (those after the place a wrapper could not be read) may run a
// removal (`rm`, `rmdir`, `unlink`, `shred`), a truncating write (`truncate`, `dd of=`) or
// `find`, also inside a script handed to a shell as one word.
[[nodiscard]] bool may_destroy(const std::vector<std::string>& words);

// Whether a text the hook does not read (nested past the evaluation's cap) may run a
// removal, a truncating write or `find`: one of those names stands in it as a word of its
// own (between characters that cannot be part of a program name), `dd` only with an `of=`.
// Quotes, escapes and nesting are not read, so a name anywhere counts.
[[nodiscard]] bool text_may_destroy(std::string_view text);

// A text nested past a cap of `levels` levels, which no rule reads: denied (true) when it
// may destroy data, with a log line and the reason; else it fails open (false), as
// everything else past the cap does.
bool deny_past_nesting_cap(std::string_view text, std::size_t levels, CommandEvaluation& out);

// The check over every statement of one text (one level of the evaluation): denies the
// first statement whose wrappers cannot be read and whose remaining words may destroy.
// True when it denied.
bool deny_unreadable_wrappers(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                              CommandEvaluation& out);

}  // namespace block_bad_cmd
