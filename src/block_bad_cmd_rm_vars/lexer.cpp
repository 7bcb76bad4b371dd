// The text layer of the removal proof: masking, statements and words with exact offsets.

#include <algorithm>
#include <array>
#include <cstdint>

#include "block_bad_cmd_rm_vars/mask.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/text_helpers.hpp"
#include "block_bad_cmd_shell/tokenizer.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_rm_vars {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

constexpr bool is_lexer_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Skips line continuations (backslash-newline) starting at p.
std::size_t skip_continuations(std::string_view text, std::size_t p) {
  while (p + 1 < text.size() && text[p] == '\\' && text[p + 1] == '\n') p += 2;
  return p;
}

// Decodes the body of a `$'…'` string.
std::string decode_ansi_c(std::string_view body) {
  std::string out;
  std::size_t i = 0;
  const std::size_t n = body.size();
  while (i < n) {
    const char c = body[i];
    if (c != '\\' || i + 1 >= n) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char e = body[i + 1];
    switch (e) {
      case '"': case '\'': case '\\':
        out.push_back(e);
        i += 2;
        continue;
      case 'a': out.push_back('\a'); i += 2; continue;
      case 'b': out.push_back('\b'); i += 2; continue;
      case 'e': case 'E': out.push_back('\x1b'); i += 2; continue;
      case 'f': out.push_back('\f'); i += 2; continue;
      case 'n': out.push_back('\n'); i += 2; continue;
      case 'r': out.push_back('\r'); i += 2; continue;
      case 't': out.push_back('\t'); i += 2; continue;
      case 'v': out.push_back('\v'); i += 2; continue;
      default: break;
    }
    if (e == 'x' || e == 'u' || e == 'U') {
      const std::size_t max_digits = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
      std::size_t j = i + 2;
      std::uint32_t value = 0;
      while (j < n && j - (i + 2) < max_digits && hex_value(body[j]) >= 0) {
        value = value * 16 + static_cast<std::uint32_t>(hex_value(body[j]));
        ++j;
      }
      if (j == i + 2) {
        out.push_back('\\');
        out.push_back(e);
        i += 2;
        continue;
      }
      const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
      if (!surrogate && value <= 0x10FFFF) text_util::append_utf8(out, static_cast<char32_t>(value));
      i = j;
      continue;
    }
    if (e >= '0' && e <= '7') {
      std::size_t j = i + 1;
      std::uint32_t value = 0;
      while (j < n && j - (i + 1) < 3 && body[j] >= '0' && body[j] <= '7') {
        value = value * 8 + static_cast<std::uint32_t>(body[j] - '0');
        ++j;
      }
      text_util::append_utf8(out, static_cast<char32_t>(value));
      i = j;
      continue;
    }
    out.push_back('\\');
    out.push_back(e);
    i += 2;
  }
  return out;
}

}  // namespace

void blank_heredocs_and_comments(std::string& text, const block_bad_cmd_shell::HeredocScan& scan) {
  block_bad_cmd_shell::mask_heredoc_bodies_preserving_offsets(text, scan, block_bad_cmd_shell::HeredocMask{});
}

namespace {

// Only a command with `<<` or `#` has anything to blank.
bool may_need_mask(std::string_view command) {
  return command.find("<<") != std::string_view::npos || command.find('#') != std::string_view::npos;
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
  const std::string_view trimmed = text_util::trim(slice);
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

// The separator a token at depth 0 stands for, or none: a single `&` before `>` or after
// `>` is part of a redirection.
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
      if ((t.end < masked.size() && masked[t.end] == '>') || (t.begin > 0 && masked[t.begin - 1] == '>')) {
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

bool push_utf8_char(std::string_view text, std::size_t& index, std::string& out) {
  if (index >= text.size()) return false;
  const auto lead = static_cast<unsigned char>(text[index]);
  if (lead < 0x80) {
    out.push_back(static_cast<char>(lead));
    ++index;
    return true;
  }
  if (lead >= 0x80 && lead <= 0xBF) return false;
  const std::size_t length = text_util::decode_at(text, index).length;
  out.append(text.substr(index, length));
  index += length;
  return true;
}

std::optional<SimpleExpansion> parse_simple_expansion(std::string_view text, std::size_t dollar) {
  const std::size_t n = text.size();
  if (dollar >= n || text[dollar] != '$') return std::nullopt;
  std::size_t p = skip_continuations(text, dollar + 1);
  if (p >= n) return std::nullopt;
  SimpleExpansion out;
  if (text[p] == '{') {
    std::size_t q = skip_continuations(text, p + 1);
    while (q < n && is_name_char(text[q])) {
      out.name.push_back(text[q]);
      q = skip_continuations(text, q + 1);
    }
    if (out.name.empty() || q >= n || text[q] != '}') return std::nullopt;
    out.end = q + 1;
    return out;
  }
  if (!is_name_start(text[p])) return std::nullopt;
  std::size_t q = p;
  while (q < n && is_name_char(text[q])) {
    out.name.push_back(text[q]);
    ++q;
    const std::size_t after = skip_continuations(text, q);
    if (after != q && after < n && is_name_char(text[after])) q = after;
  }
  out.end = q;
  return out;
}

namespace {

// The ASCII bytes the word lexer copies as they are outside single quotes.
constexpr std::array<bool, 256> kPlainLexerBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = !is_lexer_space(static_cast<char>(c));
  for (const unsigned char c : std::string_view("\"'<>\\`~${}")) table[c] = false;
  return table;
}();

bool is_plain_lexer_byte(char c) { return kPlainLexerBytes[static_cast<unsigned char>(c)]; }

}  // namespace

namespace {

std::size_t word_count_bound(std::string_view text) {
  // A word starts only at a non-blank byte after a blank (or at the start), so there are
  // no more words than runs of non-blank bytes.
  std::size_t runs = 0;
  bool blank_before = true;
  for (const char c : text) {
    const bool blank = is_lexer_space(c);
    if (!blank && blank_before) ++runs;
    blank_before = blank;
  }
  return runs;
}

}  // namespace

namespace {

// Lexes the words of one statement over the words of a pool, keeping their buffers: `used`
// words are done, and pool[used] is the current one while `in_word`. The main loop copies
// runs of plain bytes; each byte the shell reads specially is handled in a step of its own.
class WordLexer {
 public:
  WordLexer(std::string_view text, std::size_t base, std::vector<Word>& pool)
      : text_(text), n_(text.size()), base_(base), pool_(pool) {}

  std::optional<std::size_t> run() {
    reserve_room();
    while (i_ < n_) {
      const char c = text_[i_];
      // Runs of ASCII bytes that are copied as they are: inside single quotes anything but
      // the closing quote, elsewhere anything that is no blank and no character
      // special_byte looks at.
      if (quote_ == Quote::Single ? (c != '\'' && static_cast<unsigned char>(c) < 0x80) : is_plain_lexer_byte(c)) {
        copy_plain_run();
      } else if (quote_ == Quote::Single) {
        if (c == '\'') {
          quote_ = Quote::None;
          ++i_;
        } else if (!push_utf8_char(text_, i_, pool_[used_].text)) {
          return std::nullopt;
        }
      } else if (quote_ == Quote::None && is_lexer_space(c)) {
        close();
        ++i_;
      } else if (!special_byte(c)) {
        return std::nullopt;
      }
    }
    if (quote_ != Quote::None) return std::nullopt;
    close();
    return used_;
  }

 private:
  enum class Quote { None, Single, Double };

  // A long statement may hold more words than the pool has room for: the pool then grows
  // once, to at least their bound, not by doubling word after word. The levels of the
  // removal proof lex nested slices of one text, the outer ones a little longer, so an
  // eighth more room lets them reuse the pool as it is (pages never written cost nothing).
  void reserve_room() {
    if (n_ / 2 + 1 > pool_.capacity()) {
      const std::size_t bound = word_count_bound(text_);
      if (bound > pool_.capacity()) pool_.reserve(std::max(bound + bound / 8, 2 * pool_.capacity()));
    }
  }
  void open() {
    if (in_word_) return;
    in_word_ = true;
    if (used_ == pool_.size()) {
      pool_.emplace_back();
      return;
    }
    Word& w = pool_[used_];
    w.text.clear();
    w.expansions.clear();
    w.dynamic = w.unmodelled_parameter = w.brace = w.tilde = w.ansi_c = false;
  }
  void close() {
    if (in_word_) {
      ++used_;
      in_word_ = false;
    }
  }
  char last_cooked() const { return pool_[used_].text.empty() ? '\0' : pool_[used_].text.back(); }

  void copy_plain_run() {
    std::size_t j = i_ + 1;
    if (quote_ == Quote::Single) {
      while (j < n_ && text_[j] != '\'' && static_cast<unsigned char>(text_[j]) < 0x80) ++j;
    } else {
      while (j < n_ && is_plain_lexer_byte(text_[j])) ++j;
    }
    open();
    pool_[used_].text.append(text_.substr(i_, j - i_));
    i_ = j;
  }

  bool special_byte(char c);
  bool backslash(Word& w);
  void dollar(Word& w);

  std::string_view text_;
  std::size_t n_;
  std::size_t base_;
  std::vector<Word>& pool_;
  std::size_t used_ = 0;
  bool in_word_ = false;
  Quote quote_ = Quote::None;
  std::size_t i_ = 0;
};

// A byte outside single quotes that is no plain byte and no separating blank; false where
// the text holds no character there.
bool WordLexer::special_byte(char c) {
  open();
  Word& w = pool_[used_];
  switch (c) {
    case '"':
      quote_ = quote_ == Quote::Double ? Quote::None : Quote::Double;
      ++i_;
      return true;
    case '\'':
      if (quote_ == Quote::Double) break;
      quote_ = Quote::Single;
      ++i_;
      return true;
    case '<':
    case '>':
      if (i_ + 1 < n_ && text_[i_ + 1] == '(') w.dynamic = true;
      break;
    case '\\':
      return backslash(w);
    case '`':
      w.dynamic = true;
      break;
    case '~':
      if (quote_ == Quote::None) {
        if (w.text.empty()) {
          w.tilde = true;
        } else if (last_cooked() == '=') {
          w.dynamic = true;
        }
      }
      break;
    case '$':
      dollar(w);
      return true;
    case '{':
      if (quote_ == Quote::None) {
        w.dynamic = true;
        if (last_cooked() != '$') w.brace = true;
      }
      break;
    case '}':
      if (quote_ == Quote::None) w.dynamic = true;
      break;
    default:
      break;
  }
  return push_utf8_char(text_, i_, w.text);
}

// A backslash outside single quotes; false when nothing follows it.
bool WordLexer::backslash(Word& w) {
  if (i_ + 1 >= n_) return false;
  const char next = text_[i_ + 1];
  if (next == '\n') {  // line continuation: the shell removes both characters
    i_ += 2;
    return true;
  }
  if (quote_ == Quote::Double && next != '"' && next != '$' && next != '\\' && next != '`') w.text.push_back('\\');
  ++i_;
  return push_utf8_char(text_, i_, w.text);
}

// A `$` outside single quotes: an ANSI-C string, a simple expansion, or something dynamic.
void WordLexer::dollar(Word& w) {
  if (i_ + 1 < n_ && text_[i_ + 1] == '\'') {
    std::size_t j = i_ + 2;
    while (j < n_ && text_[j] != '\'') j += (text_[j] == '\\') ? 2 : 1;
    if (j < n_) {
      w.text.append(decode_ansi_c(text_.substr(i_ + 2, j - i_ - 2)));
      w.ansi_c = true;
      i_ = j + 1;
      return;
    }
  } else if (i_ + 1 < n_ && text_[i_ + 1] == '(') {
    w.dynamic = true;
    w.text.push_back('$');
    ++i_;
    return;
  } else if (auto exp = parse_simple_expansion(text_, i_)) {
    Expansion e;
    e.name = exp->name;
    e.start = base_ + i_;
    e.end = base_ + exp->end;
    e.cooked_start = w.text.size();
    w.text.append("${").append(exp->name).append("}");
    e.cooked_end = w.text.size();
    e.quoted = quote_ == Quote::Double;
    w.expansions.push_back(std::move(e));
    i_ = exp->end;
    return;
  }
  w.dynamic = true;
  if (i_ + 1 < n_ && text_[i_ + 1] == '{') w.unmodelled_parameter = true;
  w.text.push_back('$');
  ++i_;
}

}  // namespace

std::optional<std::size_t> lex_words_into(std::string_view text, std::size_t base, std::vector<Word>& pool) {
  return WordLexer(text, base, pool).run();
}

std::optional<std::vector<Word>> lex_words(std::string_view text, std::size_t base) {
  std::vector<Word> words;
  const auto count = lex_words_into(text, base, words);
  if (!count) return std::nullopt;
  return words;  // a fresh pool holds exactly the words
}

}  // namespace block_bad_cmd_rm_vars
