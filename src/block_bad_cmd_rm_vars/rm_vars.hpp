#pragma once
// Static proof of removal targets in POSIX shell text: a removal whose operand begins with
// a path variable either gets the variable's one proven literal value spliced in, or is
// refused. Nothing here runs a shell; every function is pure and never throws.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace block_bad_cmd_shell {
struct HeredocScan;
}

namespace block_bad_cmd_rm_vars {

// ---------------------------------------------------------------------------------------
// Lexing

enum class StatementSeparator : int { First = 0, Sequence = 1, And = 2, Or = 3, Pipe = 4, Background = 5 };

// One simple statement: a trimmed slice of the masked command (never empty).
struct Statement {
  std::string_view text;
  std::size_t start = 0;  // offset of `text` in the command
  StatementSeparator separator = StatementSeparator::First;
};

// One simple `$NAME` / `${NAME}` inside a word.
struct Expansion {
  std::string name;
  std::size_t start = 0;  // source range in the whole command
  std::size_t end = 0;
  std::size_t cooked_start = 0;  // range of `${NAME}` in the word's cooked text
  std::size_t cooked_end = 0;
  bool quoted = false;  // stood inside double quotes
};

struct Word {
  std::string text;  // cooked: quotes removed, escapes resolved, expansions as ${NAME}
  std::vector<Expansion> expansions;
  bool dynamic = false;
  bool unmodelled_parameter = false;
  bool brace = false;
  bool tilde = false;
  bool ansi_c = false;
};

// The command with here-document bodies (terminator lines included) and `#` comments
// blanked byte for byte: same length, same line breaks, every other offset kept.
[[nodiscard]] std::string mask_heredoc_bodies_preserving_offsets(std::string_view command);
// The same mask from `heredocs`, the here-document scan of `command` (scan_heredocs) that
// the caller already made.
[[nodiscard]] std::string mask_heredoc_bodies_preserving_offsets(std::string_view command,
                                                                 const block_bad_cmd_shell::HeredocScan& heredocs);

// The statements of the masked command; none when its quoting or parentheses do not balance.
[[nodiscard]] std::optional<std::vector<Statement>> split_statements(std::string_view masked);

// Appends the trimmed slice [from, to) of `masked` as a statement when anything is left.
void push_statement(std::string_view masked, std::size_t from, std::size_t to, StatementSeparator separator,
                    std::vector<Statement>& out);

// The words of one statement; `base` is the statement's offset in the command. None for an
// open quote or a trailing backslash.
[[nodiscard]] std::optional<std::vector<Word>> lex_words(std::string_view text, std::size_t base);

// The same words written over the first words of `pool`, whose buffers are reused from
// call to call (words past the count are left over from earlier calls); the number of
// words, or none where lex_words gives none.
[[nodiscard]] std::optional<std::size_t> lex_words_into(std::string_view text, std::size_t base,
                                                        std::vector<Word>& pool);

struct SimpleExpansion {
  std::string name;
  std::size_t end = 0;  // just past the expansion
};

// A `$NAME` or `${NAME}` starting at the `$` at `dollar`. Line continuations
// (backslash-newline) inside it are seen through, as the shell does.
[[nodiscard]] std::optional<SimpleExpansion> parse_simple_expansion(std::string_view text, std::size_t dollar);

// Appends the UTF-8 character at `index` and advances past it; false (nothing appended) at
// the end of the text or off a character boundary.
bool push_utf8_char(std::string_view text, std::size_t& index, std::string& out);

// ---------------------------------------------------------------------------------------
// Variables, operands and values

struct VarState {
  enum Kind { Literal, Empty, Unknown, UnsafeBase };
  Kind kind = Unknown;
  std::string value;  // for Literal only

  static VarState literal(std::string v) { return {Literal, std::move(v)}; }
  static VarState empty() { return {Empty, {}}; }
  static VarState unknown() { return {Unknown, {}}; }
  static VarState unsafe_base() { return {UnsafeBase, {}}; }
};

using VarTable = std::unordered_map<std::string, VarState>;

[[nodiscard]] std::optional<std::string> unsafe_delete_base_reason(std::string_view value);
[[nodiscard]] std::optional<std::size_t> normalized_component_count(std::string_view path);
[[nodiscard]] std::optional<std::vector<std::string>> expand_braces_recursive(std::string_view text,
                                                                             std::size_t level);
[[nodiscard]] std::optional<std::string> operand_hazard_reason(const Word& word, const VarTable& table);
[[nodiscard]] std::optional<std::string> resolve_static_operand(const Word& word, const VarTable& table);

// ---------------------------------------------------------------------------------------
// The proof

struct RmVariableResolution {
  enum Kind { Unchanged, Rewritten, Denied };
  Kind kind = Unchanged;
  std::string text;  // the rewritten command, or the denial message

  static RmVariableResolution unchanged() { return {}; }
  static RmVariableResolution rewritten(std::string command) { return {Rewritten, std::move(command)}; }
  static RmVariableResolution denied(std::string message) { return {Denied, std::move(message)}; }
  friend bool operator==(const RmVariableResolution&, const RmVariableResolution&) = default;
};

struct Replacement {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// "Blocked unsafe removal: a path variable could not be proven … {reason}. Retry using …"
[[nodiscard]] RmVariableResolution deny(std::string_view reason);
// "Blocked unsafe removal: ${name} could not be proven … because {reason}. Retry using …"
[[nodiscard]] RmVariableResolution deny_for_variable(std::string_view name, std::string_view reason);

// Proves the removals of a POSIX command; callers pass depth 0.
[[nodiscard]] RmVariableResolution resolve_posix_rm_variable_expansions_at_depth(std::string_view command,
                                                                                std::size_t depth);
// The same proof from `heredocs`, the here-document scan of `command` (scan_heredocs) that
// the caller already made, so that the command is not scanned again.
[[nodiscard]] RmVariableResolution resolve_posix_rm_variable_expansions_at_depth(
    std::string_view command, std::size_t depth, const block_bad_cmd_shell::HeredocScan& heredocs);

// The proof's answer, and whether every operand of every removal in the command was
// proven: a literal, or the expansion of a variable the command proved to one literal
// (what a rewrite splices in). `removal_operands_proven` is false when the proof refuses
// the command, and when a removal hides where its operands are not read (a substitution,
// a statement that cannot be read, a program that removes through another, as `xargs rm`).
struct RmVariableProof {
  RmVariableResolution resolution;
  bool removal_operands_proven = false;
};

// The same proof, also telling whether every removal operand was proven.
[[nodiscard]] RmVariableProof prove_posix_rm_variable_expansions_at_depth(std::string_view command,
                                                                         std::size_t depth);

// The statements a proof cut its command into (split_statements over the masked command), as
// byte spans [start, end) in order, for a caller that needs the same cut. `made` is false when
// the proof saw at once that the command leaves nothing to prove and cut nothing; `spans` is
// empty when the command's quoting or parentheses do not balance.
struct StatementCut {
  bool made = false;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
};

// The same proof, from `heredocs` (null, or the here-document scan of `command` that the
// caller already made), keeping in `cut` the statements it cut the command into.
[[nodiscard]] RmVariableProof prove_posix_rm_variable_expansions_at_depth(
    std::string_view command, std::size_t depth, const block_bad_cmd_shell::HeredocScan* heredocs,
    StatementCut& cut);

// Whether the proof leaves `command` unchanged at a glance, before cutting it into statements:
// it holds no `/`, `~` or `{`, every `$` in it opens a `$(…)` or ends it, and it lacks the
// letters of both removal names. The proof of such a command is "unchanged".
[[nodiscard]] bool proof_leaves_unchanged_at_once(std::string_view command);

}  // namespace block_bad_cmd_rm_vars
