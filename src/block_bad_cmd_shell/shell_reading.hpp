#pragma once
// The shell's own reading of a command: one pass over POSIX text as bash reads it, yielding
// every simple command (substitution bodies included) with its cooked words, its
// redirections and byte offsets into the text. The other scanners keep their own readings;
// a check adds this one beside them and refuses when either reading finds a violation, so a
// command the shell really runs is never left unjudged because a simpler scanner read the
// text differently. Pure, bounded (linear in the text, nesting capped) and never throws.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace block_bad_cmd_shell {

// One word as the shell cooks it: quotes removed, backslash escapes applied, $'...' decoded,
// "$(...)", `...`, ${...} and $NAME left as their raw text (they are not expanded; see
// kShellReadingFullTextDepth for words deep in substitutions).
struct ShellWord {
  std::string cooked;         // the word after quote removal (expansions kept as raw text)
  std::size_t begin = 0;      // byte offsets of the raw word in the text read
  std::size_t end = 0;
  bool quoted = false;        // some part was quoted or escaped
  bool has_expansion = false; // holds an unquoted or double-quoted $..., ${...}, $(...), `...`, or a leading ~
  // Byte spans in the text read of the outermost $(...), `...`, <(...), >(...) and ${...} of
  // the word, in order.
  std::vector<std::pair<std::size_t, std::size_t>> substitutions;
};

struct ShellRedirection {
  // "<", ">", ">>", ">|", "<>", "&>", "&>>", ">&", "<&", "<<", "<<-", "<<<" (static text: a
  // view stays valid past the reading)
  std::string_view op;
  int fd = -1;      // the explicit descriptor number before the operator, -1 when none
  ShellWord target; // the word after the operator (for << and <<-: the delimiter)
  std::string body; // for << / <<-: the here-document body; for <<<: the cooked target
  std::size_t body_begin = 0; // for << / <<-: byte span of the body's lines in the text read
  std::size_t body_end = 0;   // (the terminator line not included)
};

enum class ShellContext : unsigned char {
  Top,          // runs in the session's shell
  BraceGroup,   // inside { ...; } (still the session's shell)
  Subshell,     // inside ( ... )
  Substitution, // inside $(...), `...`, <(...), >(...)
  Function,     // inside a function body
};

// One simple command as the shell would run it.
struct ShellCommand {
  std::vector<ShellWord> assignments;       // leading NAME=value words
  std::vector<ShellWord> words;             // argv: reserved words (!, {, }, then, do, else, elif, fi,
                                            // done, esac, time [-p] [--], coproc [NAME], if, while,
                                            // until, case...in patterns) and redirections removed
  std::vector<ShellRedirection> redirections;
  std::size_t begin = 0, end = 0;           // byte span of the statement in the text read
  ShellContext context = ShellContext::Top; // innermost enclosing context
  bool session_shell = true;                // false inside a subshell, substitution, pipeline stage
                                            // of a multi-stage pipeline, or a backgrounded command
  bool background = false;                  // ended by a lone `&`
  std::size_t pipeline = 0;                 // index of the pipeline it belongs to (unique per text)
  std::size_t stage = 0;                    // its position in that pipeline (0 = first)
  std::size_t depth = 0;                    // substitution nesting depth (0 = the text itself)
  std::size_t body = 0;                     // the text it was read from: 0 the text itself, each
                                            // substitution body a number of its own
};

struct ShellReading {
  std::vector<ShellCommand> commands; // in text order, substitution bodies included (depth > 0)
  bool complete = true;               // false when the text could not be read to its end
                                      // (an unterminated quote, substitution or here-document)
};

// Nesting deeper than this (substitutions, groups, quotes inside substitutions) is not
// read further: the rest of that construct is skipped and the reading marked incomplete.
inline constexpr std::size_t kShellReadingMaxDepth = 64;

// A word of a command this many substitutions deep, or deeper, keeps only the brackets of
// the substitutions in it (`$()`, `<()`, `${}`, two backquotes), not their text: the
// commands inside them are read as commands of their own, and every check that reads
// words judges commands to a lesser depth.
inline constexpr std::size_t kShellReadingFullTextDepth = 9;

// Reads POSIX text as bash does: separators ; & && || | |& and line feeds; a lone & ends a command;
// comments (a # that begins a word) to end of line; backslash-newline joins lines outside single
// quotes; "..." with $(...)/${...}/`...` opening a new quoting context inside; $'...' escapes;
// an unquoted redirection operator ends the word before it even without a blank; here-document
// bodies taken from the lines after the command; case items and function bodies are statements;
// bounded work (linear in the text, nesting capped at kShellReadingMaxDepth).
[[nodiscard]] ShellReading read_shell(std::string_view text);

// The same commands, each handed to `visit` once it is read to its end (here-document bodies
// included), in text order, without keeping them all: memory stays that of the longest run
// between separators of the text itself. `visit` returns false to stop early. Returns the
// reading's `complete`.
bool for_each_shell_command(std::string_view text, const std::function<bool(const ShellCommand&)>& visit);

} // namespace block_bad_cmd_shell
