#pragma once
// Text helpers shared by the evaluator, the driver, the removal proof and the cd policy:
// here-document bodies, here-document delimiters, command substitutions and balanced
// parentheses. They read shell text without running anything and never fail.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace block_bad_cmd_shell {

// One here-document operator (`<<WORD` or `<<-WORD`) as the shell reads it.
struct HeredocOperator {
  std::size_t operator_start = 0;  // offset of the first `<` in the scanned text
  // The delimiter word with quotes removed and backslash escapes honoured; trailing
  // carriage returns are not part of it.
  std::string delimiter;
  // Any quote or backslash in the delimiter word: the body is then taken literally. A
  // body with an unquoted delimiter is expanded by the shell that reads it, so its
  // command substitutions run.
  bool quoted = false;
  bool strip_tabs = false;  // `<<-`
  // The word exactly as the shell compares terminator lines against it (a carriage
  // return that ends the operator's line belongs to it).
  std::string exact_delimiter;
};

// What a found body keeps of its operator (the delimiter has served once the terminator
// is found; a scan may hold a body for every few bytes of the text, so bodies stay small).
struct HeredocBodyOperator {
  std::size_t operator_start = 0;  // offset of the first `<` in the scanned text
  bool quoted = false;             // as HeredocOperator::quoted
  bool strip_tabs = false;         // `<<-`
};

// One here-document whose terminator was found.
struct HeredocBody {
  HeredocBodyOperator op;
  std::size_t body_start = 0;  // first byte of the first body line
  std::size_t body_end = 0;    // first byte of the terminator line
  std::size_t end = 0;         // just past the terminator line (past its line feed, if any)
};

// The here-documents and comments of a text, in order. Scanning stops at the first
// here-document whose end is missing or on which shells could disagree (and at backquoted
// commands nested too deep to read); `complete` is then false and nothing after that point
// is reported, so the rest of the text stays visible.
struct HeredocScan {
  std::vector<HeredocBody> bodies;
  // Byte ranges [first, second) of `#` comments (the `#` through the end of its line,
  // line feed excluded), outside here-document bodies.
  std::vector<std::pair<std::size_t, std::size_t>> comments;
  bool complete = true;
};

[[nodiscard]] HeredocScan scan_heredocs(std::string_view text);

// Whether the text may hold a here-document operator: a `<<`, or a `<` and a line
// continuation, which the shell removes before it reads the `<` after it.
[[nodiscard]] bool may_hold_heredoc_operator(std::string_view text);

// Whether scan_heredocs(text) would report any body; stops at the first one.
[[nodiscard]] bool has_heredoc_body(std::string_view text);

// The text with every here-document body (and its terminator line) removed.
[[nodiscard]] std::string strip_heredoc_bodies(std::string_view text);

// The same, given scan_heredocs(text) already made.
[[nodiscard]] std::string strip_heredoc_bodies(std::string_view text, const HeredocScan& scan);

// What a here-document mask blanks besides the bodies (terminator lines included).
struct HeredocMask {
  bool comments = true;  // the `#` comments of the scan
};

// Blanks in `text`, byte for byte, what `scan` (scan_heredocs(text)) found: the
// here-document bodies and, as `mask` says, the comments. Line feeds and carriage returns
// stay, so every offset stays that of the text. The one masker every reader uses.
void mask_heredoc_bodies_preserving_offsets(std::string& text, const HeredocScan& scan, HeredocMask mask);

// The text with every here-document body (terminator line included) and every comment
// blanked, line feeds and carriage returns kept, so offsets stay those of the text; given
// scan_heredocs(text).
[[nodiscard]] std::string mask_heredoc_bodies_and_comments(std::string_view text, const HeredocScan& scan);

// The first here-document operator of one line, or none.
[[nodiscard]] std::optional<HeredocOperator> find_heredoc_operator(std::string_view line);

// The delimiter word of the first here-document operator of one line, or none.
[[nodiscard]] std::optional<std::string> find_heredoc_delimiter(std::string_view line);

// The bodies of the `$(…)`, `<(…)`, `>(…)` and backtick substitutions of a text, in order
// of appearance (nested substitutions are reached by scanning a body again). Quotes are not
// considered. An arithmetic expansion `$((…))` is no substitution itself, but those inside
// it are listed; `$((` without a matching `))` is a substitution of a subshell.
[[nodiscard]] std::vector<std::string> scan_command_substitutions(std::string_view text);

// The same bodies as views into `text` (no copies).
[[nodiscard]] std::vector<std::string_view> scan_command_substitution_views(std::string_view text);

struct ParenBalanced {
  std::string body;       // text between the parentheses
  std::size_t next = 0;   // offset just past the closing parenthesis
};

// The text between the parenthesis at `open` and its match (quotes are not considered).
[[nodiscard]] std::optional<ParenBalanced> extract_paren_balanced(std::string_view text, std::size_t open);

}  // namespace block_bad_cmd_shell
