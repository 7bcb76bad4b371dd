// The words of one statement of the removal proof: cooked text, expansions with exact
// offsets, and what the shell would make of each word.

#include <algorithm>
#include <array>
#include <cstdint>

#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/tokenizer.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_rm_vars {
namespace {

// The characters of a variable's name (1), those that may start one too (3), and the others.
constexpr std::array<std::uint8_t, 256> kNameBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (char c = 'a'; c <= 'z'; ++c) table[static_cast<unsigned char>(c)] = 3;
  for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = 3;
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = 1;
  table[static_cast<unsigned char>('_')] = 3;
  return table;
}();

bool is_name_char(char c) { return kNameBytes[static_cast<unsigned char>(c)] != 0; }

bool is_name_start(char c) { return kNameBytes[static_cast<unsigned char>(c)] == 3; }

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

namespace {

// Just past the run of name characters from p on.
std::size_t name_end(std::string_view text, std::size_t p) {
  while (p < text.size() && is_name_char(text[p])) ++p;
  return p;
}

// A simple expansion: just past it, and its name.
struct ExpansionAt {
  std::size_t end = 0;
  std::string_view name;
};

// The simple expansion at `dollar`, or none. The name is read in runs of its characters,
// a line continuation between two of them joining them: a name in one run is a view of the
// text, one in more is joined in `joined`.
std::optional<ExpansionAt> expansion_at(std::string_view text, std::size_t dollar, std::string& joined) {
  const std::size_t n = text.size();
  if (dollar >= n || text[dollar] != '$') return std::nullopt;
  std::size_t p = skip_continuations(text, dollar + 1);
  if (p >= n) return std::nullopt;
  const bool braced = text[p] == '{';
  if (braced) {
    p = skip_continuations(text, p + 1);
  } else if (!is_name_start(text[p])) {
    return std::nullopt;
  }
  ExpansionAt out;
  std::size_t q = name_end(text, p);
  out.name = text.substr(p, q - p);
  bool in_joined = false;
  for (;;) {
    // Braced, the continuations after the name are passed too.
    const std::size_t after = skip_continuations(text, q);
    const bool joins = after != q && after < n && is_name_char(text[after]);
    if (braced) q = after;
    if (!joins) break;
    if (!in_joined) joined.assign(out.name);
    in_joined = true;
    const std::size_t end = name_end(text, after);
    joined.append(text.substr(after, end - after));
    out.name = joined;
    q = end;
  }
  if (!braced) {
    out.end = q;
    return out;
  }
  if (out.name.empty() || q >= n || text[q] != '}') return std::nullopt;
  out.end = q + 1;
  return out;
}

}  // namespace

std::optional<SimpleExpansion> parse_simple_expansion(std::string_view text, std::size_t dollar) {
  std::string joined;
  const std::optional<ExpansionAt> at = expansion_at(text, dollar, joined);
  if (!at) return std::nullopt;
  return SimpleExpansion{std::string(at->name), at->end};
}

namespace {

// How the word lexer reads a byte outside single quotes: copied as it is, a blank, a `$`,
// another ASCII byte the shell reads specially, or a byte of a non-ASCII character.
enum class LexerByte : std::uint8_t { Plain, Blank, Dollar, Special, NonAscii };

constexpr std::array<LexerByte, 256> kLexerBytes = [] {
  std::array<LexerByte, 256> table{};
  for (std::size_t c = 0x80; c < 0x100; ++c) table[c] = LexerByte::NonAscii;
  for (const unsigned char c : std::string_view(" \t\n\f\r")) table[c] = LexerByte::Blank;
  for (const unsigned char c : std::string_view("\"'<>\\`~{}")) table[c] = LexerByte::Special;
  table[static_cast<unsigned char>('$')] = LexerByte::Dollar;
  return table;
}();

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
// words are done, and pool[used] is the current one while one is open. The tokenizer reads
// the quoting and hands out the text in runs whose first byte alone may be one the shell
// reads specially: that byte is a step of its own, the rest of the run is copied as it is.
// Where a step reads on past its run (`$'…'`, an expansion's name across a continued line,
// a character's other bytes), the tokenizer resumes after it.
class WordLexer {
 public:
  WordLexer(std::string_view text, std::size_t base, std::vector<Word>& pool)
      : text_(text), n_(text.size()), base_(base), pool_(pool), tokens_(text) {}

  std::optional<std::size_t> run() {
    using block_bad_cmd_shell::TokenKind;
    for (;;) {  // one call of next_piece, inlined here
      const Token t = tokens_.next_piece();
      if (t.kind == TokenKind::End) break;
      if (t.kind == TokenKind::Text) {
        if (!piece(t)) return std::nullopt;
      } else if (t.kind == TokenKind::Escape) {
        if (!escape(t)) return std::nullopt;
      } else {  // a quote opens or closes
        open();
      }
    }
    if (tokens_.quote() != Quote::None) return std::nullopt;
    close();
    return used_;
  }

 private:
  using Quote = block_bad_cmd_shell::Quote;
  using Token = block_bad_cmd_shell::Token;

  // A long statement may hold more words than the pool has room for: when it is full, the
  // pool grows once, to at least their bound, not by doubling word after word. The levels
  // of the removal proof lex nested slices of one text, the outer ones a little longer, so
  // an eighth more room lets them reuse the pool as it is (pages never written cost nothing).
  void make_room() {
    const std::size_t bound = word_count_bound(text_);
    pool_.reserve(std::max(bound + bound / 8, 2 * pool_.capacity()));
  }
  // The current word, opened when there is none.
  Word& open() {
    if (word_ != nullptr) return *word_;
    if (used_ == pool_.size()) {
      if (used_ == pool_.capacity()) make_room();
      word_ = &pool_.emplace_back();
      return *word_;
    }
    word_ = &pool_[used_];
    word_->text.clear();
    word_->expansions.clear();
    word_->dynamic = word_->unmodelled_parameter = word_->brace = word_->tilde = word_->ansi_c = false;
    return *word_;
  }
  void close() {
    if (word_ != nullptr) {
      ++used_;
      word_ = nullptr;
    }
  }

  bool piece(const Token& t);
  bool escape(const Token& t);
  void mark(Word& w, std::size_t i, bool double_quoted) const;
  std::size_t dollar(Word& w, std::size_t i, bool double_quoted);

  std::string_view text_;
  std::size_t n_;
  std::size_t base_;
  std::vector<Word>& pool_;
  block_bad_cmd_shell::Tokenizer tokens_;
  std::size_t used_ = 0;
  Word* word_ = nullptr;  // pool[used] while a word is open
};

// A run of text: its first byte may be one the shell reads specially (outside single
// quotes) or start a non-ASCII character; the rest is copied as it is.
bool WordLexer::piece(const Token& t) {
  std::size_t i = t.begin;
  switch (kLexerBytes[static_cast<unsigned char>(text_[i])]) {
    case LexerByte::Plain:
      break;
    case LexerByte::Blank:
      if (t.quote == Quote::None) {
        close();
        ++i;
      }
      break;
    case LexerByte::Dollar:
      if (t.quote != Quote::Single) i = dollar(open(), i, t.quote == Quote::Double);
      break;
    case LexerByte::Special:
      if (t.quote != Quote::Single) mark(open(), i, t.quote == Quote::Double);
      break;
    case LexerByte::NonAscii:
      if (!push_utf8_char(text_, i, open().text)) return false;
      break;
  }
  if (i < t.end) {
    open().text.append(text_.substr(i, t.end - i));
  } else if (i > t.end) {
    tokens_.resume_at(i);
  }
  return true;
}

// A backslash and what it escapes: a continued line is removed (between blanks it opens no
// word); inside double quotes the backslash stays unless it escapes `"`, `$`, `\` or a
// backtick. False when nothing follows it.
bool WordLexer::escape(const Token& t) {
  if (t.length() < 2) return false;
  std::size_t i = t.begin + 1;
  const char next = text_[i];
  if (next == '\n') return true;
  Word& w = open();
  if (t.quote == Quote::Double && next != '"' && next != '$' && next != '\\' && next != '`') w.text.push_back('\\');
  return push_utf8_char(text_, i, w.text);
}

// What the ASCII byte at i, outside single quotes and read specially, tells of the word
// (the byte itself is copied as it is).
void WordLexer::mark(Word& w, std::size_t i, bool double_quoted) const {
  switch (text_[i]) {
    case '<':
    case '>':
      if (i + 1 < n_ && text_[i + 1] == '(') w.dynamic = true;
      break;
    case '`':
      w.dynamic = true;
      break;
    case '~':
      if (!double_quoted) {
        if (w.text.empty()) {
          w.tilde = true;
        } else if (w.text.back() == '=') {
          w.dynamic = true;
        }
      }
      break;
    case '{':
      if (!double_quoted) {
        w.dynamic = true;
        if (w.text.empty() || w.text.back() != '$') w.brace = true;
      }
      break;
    case '}':
      if (!double_quoted) w.dynamic = true;
      break;
    default:
      break;
  }
}

// A `$` at i outside single quotes: an ANSI-C string, a simple expansion, or something
// dynamic. Returns where the reading goes on.
std::size_t WordLexer::dollar(Word& w, std::size_t i, bool double_quoted) {
  if (i + 1 < n_ && text_[i + 1] == '\'') {
    const std::size_t close = tokens_.quote_end(i + 2, Quote::AnsiC);
    if (close < n_) {
      w.text.append(decode_ansi_c(text_.substr(i + 2, close - i - 2)));
      w.ansi_c = true;
      return close + 1;
    }
  } else if (i + 1 < n_ && text_[i + 1] == '(') {
    w.dynamic = true;
    w.text.push_back('$');
    return i + 1;
  } else if (std::string joined; const std::optional<ExpansionAt> at = expansion_at(text_, i, joined)) {
    Expansion& e = w.expansions.emplace_back();
    e.name.append(at->name);  // e is new: appending is the shortest way in
    e.start = base_ + i;
    e.end = base_ + at->end;
    e.cooked_start = w.text.size();
    w.text.append("${").append(at->name).append("}");
    e.cooked_end = w.text.size();
    e.quoted = double_quoted;
    return at->end;
  }
  w.dynamic = true;
  if (i + 1 < n_ && text_[i + 1] == '{') w.unmodelled_parameter = true;
  w.text.push_back('$');
  return i + 1;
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
