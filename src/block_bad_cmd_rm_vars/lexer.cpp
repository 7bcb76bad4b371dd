// The text layer of the removal proof: masking and statements with exact offsets (the words
// of a statement are read in words.cpp).

#include <algorithm>
#include <array>
#include <cstdint>

#include "block_bad_cmd_rm_vars/mask.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/text_helpers.hpp"
#include "block_bad_cmd_shell/tokenizer.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_rm_vars {

void blank_heredocs_and_comments(std::string& text, const block_bad_cmd_shell::HeredocScan& scan) {
  block_bad_cmd_shell::mask_heredoc_bodies_preserving_offsets(text, scan, block_bad_cmd_shell::HeredocMask{});
}

namespace {

// Only a command with a here-document operator or `#` has anything to blank.
bool may_need_mask(std::string_view command) {
  return block_bad_cmd_shell::may_hold_heredoc_operator(command) || command.find('#') != std::string_view::npos;
}

}  // namespace

std::string mask_heredoc_bodies_preserving_offsets(std::string_view command) {
  std::string out(command);
  if (may_need_mask(command)) blank_heredocs_and_comments(out, block_bad_cmd_shell::scan_heredocs(command));
  return out;
}

std::string mask_heredoc_bodies_preserving_offsets(std::string_view command,
                                                   const block_bad_cmd_shell::HeredocScan& heredocs) {
  std::string out(command);
  if (may_need_mask(command)) blank_heredocs_and_comments(out, heredocs);
  return out;
}

void push_statement(std::string_view masked, std::size_t from, std::size_t to, StatementSeparator separator,
                    std::vector<Statement>& out) {
  if (from >= to || to > masked.size()) return;
  // Blanks are white space: passed here, they leave the trim below less to read, and a piece
  // of nothing else (a blanked here-document body's line) is no statement.
  while (from < to && (masked[from] == ' ' || masked[from] == '\t')) ++from;
  if (from == to) return;
  const std::string_view slice(masked.data() + from, to - from);  // within: from < to <= size
  std::string_view trimmed = text_util::trim(slice);
  // A line continuation at its end joins nothing (the shell removes it): the backslash goes
  // with the line feed trimmed after it, unless it is itself escaped.
  while (!trimmed.empty() && trimmed.back() == '\\' && trimmed.data() + trimmed.size() < masked.data() + to &&
         trimmed.data()[trimmed.size()] == '\n') {
    const std::size_t run = trimmed.size() - trimmed.find_last_not_of('\\') - 1;
    if (run % 2 == 0) break;
    trimmed = text_util::trim_end(trimmed.substr(0, trimmed.size() - 1));
  }
  if (trimmed.empty()) return;
  out.push_back(Statement{trimmed, from + static_cast<std::size_t>(trimmed.data() - slice.data()), separator});
}

namespace {

// The bytes that may end a statement (1) and the others (0).
constexpr std::array<std::uint8_t, 256> kSeparatorBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (const unsigned char c : std::string_view("\n\r;&|")) table[c] = 1;
  return table;
}();

std::size_t count_separator_bytes(std::string_view text) {
  std::size_t total = 0;
  for (const char c : text) total += kSeparatorBytes[static_cast<unsigned char>(c)];
  return total;
}

// How the proof reads quoting: POSIX escapes, `$'…'` and backtick quotes, and every
// parenthesis or substitution (inside double quotes too) counted in the depth; only the
// separators are tokens.
block_bad_cmd_shell::TokenizerOptions statement_reading() {
  block_bad_cmd_shell::TokenizerOptions options;
  options.parens = block_bad_cmd_shell::Parens::Counted;
  options.backtick_quotes = true;
  options.ansi_c_quotes = true;
  options.substitutions = true;
  options.whole_quotes = true;
  options.quotes_in_text = true;
  return options;
}

// Whether the byte before `at` is a `>` or `<` operator: one escaped by a backslash (an odd
// run of them) is a word's letter.
bool redirection_operator_before(std::string_view masked, std::size_t at) {
  if (at == 0 || (masked[at - 1] != '>' && masked[at - 1] != '<')) return false;
  std::size_t backslashes = 0;
  while (backslashes + 1 < at && masked[at - 2 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 0;
}

// The separator a token at depth 0 stands for, or none: a single `&` before `>`, or after
// `>` or `<` (a descriptor copy such as `2>&1` or `<&"$fd"`), is part of a redirection.
std::optional<StatementSeparator> separator_of(std::string_view masked, const block_bad_cmd_shell::Token& t) {
  using block_bad_cmd_shell::TokenKind;
  switch (t.kind) {
    case TokenKind::Separator:
      return StatementSeparator::Sequence;
    case TokenKind::And:
      return StatementSeparator::And;
    case TokenKind::Or:
      return StatementSeparator::Or;
    case TokenKind::Pipe:
      return StatementSeparator::Pipe;
    case TokenKind::Ampersand:
      if ((t.end < masked.size() && masked[t.end] == '>') || redirection_operator_before(masked, t.begin)) {
        return std::nullopt;
      }
      return StatementSeparator::Background;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<Statement>> split_statements(std::string_view masked) {
  using block_bad_cmd_shell::Quote;
  using block_bad_cmd_shell::Token;
  using block_bad_cmd_shell::TokenKind;
  std::vector<Statement> out;
  std::size_t piece_start = 0;
  StatementSeparator separator = StatementSeparator::First;
  // Every statement but the last ends at a separator byte, so once the statements are many
  // the separators left bound the rest: room for them is then made once instead of by
  // repeated doubling (a text of few statements is never counted).
  constexpr std::size_t kCountFrom = 1024;
  bool counted = false;
  block_bad_cmd_shell::Tokenizer tokens(masked, statement_reading());
  for (Token t = tokens.next(); t.kind != TokenKind::End; t = tokens.next()) {
    // An escape with nothing after it leaves the text unfinished.
    if (t.kind == TokenKind::Escape && t.length() == 1) return std::nullopt;
    if (t.depth > 0 || t.quote != Quote::None) continue;
    const std::optional<StatementSeparator> next = separator_of(masked, t);
    if (!next) continue;
    if (!counted && out.size() == kCountFrom) {
      counted = true;
      out.reserve(out.size() + count_separator_bytes(masked.substr(t.begin)) + 1);
    }
    push_statement(masked, piece_start, t.begin, separator, out);
    separator = *next;
    piece_start = t.end;
  }
  if (tokens.quote() != Quote::None || tokens.depth() > 0) return std::nullopt;
  push_statement(masked, piece_start, masked.size(), separator, out);
  return out;
}

}  // namespace block_bad_cmd_rm_vars
