#include "block_bad_cmd_shell/tokenizer.hpp"

#include "text_util/text_util.hpp"

namespace block_bad_cmd_shell {
namespace {

using namespace tokenizer_detail;

// The class of an escape character; the escapes of the dialects (`\`, a backtick, `^`)
// each have one of their own.
std::uint16_t escape_class(char escape) { return escape == '\0' ? 0 : class_of(escape); }

std::uint16_t unquoted_classes(const TokenizerOptions& o) {
  std::uint16_t stop = kSingleQuote | kDoubleQuote | kOperator;
  if (o.escape_unquoted) stop |= escape_class(o.escape);
  if (o.comments != Comments::None) stop |= kHash;
  if (o.parens != Parens::Text) stop |= kOpenParen | kCloseParen;
  if (o.backtick_quotes) stop |= kBacktick;
  if (o.ansi_c_quotes) stop |= kDollar;
  if (o.substitutions) stop |= kDollar | kAngle | kOpenParen | kCloseParen;
  return stop;
}

std::uint16_t double_quoted_classes(const TokenizerOptions& o) {
  std::uint16_t stop = kDoubleQuote | escape_class(o.escape);
  if (o.substitutions) stop |= kDollar | kCloseParen | (o.backtick_quotes ? kBacktick : 0);
  return stop;
}

// Whether the scalar that ends just before byte `pos` (> 0) is white space.
bool follows_white_space(std::string_view text, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const text_util::Scalar scalar = text_util::decode_at(text, start);
  return start + scalar.length == pos && text_util::is_unicode_whitespace(scalar.value);
}

char closing_char(Quote quote) {
  switch (quote) {
    case Quote::Double:
      return '"';
    case Quote::Backtick:
      return '`';
    default:
      return '\'';
  }
}

}  // namespace

Tokenizer::Tokenizer(std::string_view text, const TokenizerOptions& options)
    : text_(text),
      n_(text.size()),
      options_(options),
      unquoted_stop_(unquoted_classes(options)),
      double_stop_(double_quoted_classes(options)),
      escape_class_(escape_class(options.escape)),
      comments_on_(options.comments != Comments::None),
      counted_(options.parens == Parens::Counted) {}

bool Tokenizer::starts_comment(std::size_t i) const {
  if (i == 0) return true;
  const char before = text_[i - 1];
  if (before == '&' || before == '(' || before == ')' || before == ';' || before == '|') return true;
  return follows_white_space(text_, i);
}

// The escape at i and the character after it (one byte when it ends the text).
Token Tokenizer::escape_at(std::size_t i, Quote quote) {
  const std::size_t end = i + 1 < n_ ? i + 1 + text_util::decode_at(text_, i + 1).length : i + 1;
  return make(i, end, TokenKind::Escape, quote);
}

// A comment from the `#` at i to the end of its line.
Token Tokenizer::comment_at(std::size_t i) {
  std::size_t end = i + 1;
  while (end < n_ && text_[end] != '\n' && text_[end] != '\r') ++end;
  return make(i, end, TokenKind::Comment, Quote::None);
}

// The offset of the character that closes `quote`, its content starting at `from`, or n
// when it never closes. The closing character is looked for before the escape (where a
// character is both); an escape passes the byte after it (a character's other bytes are
// never special).
std::size_t Tokenizer::closing_quote(std::size_t from, Quote quote) const {
  const char close = closing_char(quote);
  const std::uint16_t stop = class_of(close) | (quote == Quote::Single ? 0 : escape_class_);
  std::size_t i = from;
  for (;;) {
    i = run_end(i, stop);
    if (i >= n_ || text_[i] == close) return i;
    i += 2;
  }
}

// As closing_quote for double quotes in which substitutions are counted: `$(` and `)`
// count as they are passed, and a backtick quote inside is passed whole. When that one
// never closes, the text ends inside it.
std::size_t Tokenizer::closing_double_quote_counted(std::size_t from) {
  const std::uint16_t stop = double_stop_;
  std::size_t i = from;
  for (;;) {
    i = run_end(i, stop);
    if (i >= n_) return i;
    const char c = text_[i];
    if (c == '"') return i;
    if (c == options_.escape) {
      i += 2;
    } else if (c == '`') {
      const std::size_t close = closing_quote(i + 1, Quote::Backtick);
      if (close >= n_) {
        before_backtick_ = Quote::Double;
        quote_ = Quote::Backtick;
        return n_;
      }
      i = close + 1;
    } else if (c == '$') {
      if (i + 1 < n_ && text_[i + 1] == '(') ++depth_;
      i += i + 1 < n_ && text_[i + 1] == '(' ? 2 : 1;
    } else {  // `)`
      close_level();
      ++i;
    }
  }
}

// As closing_quote for double quotes in which substitutions are read as tokens, when
// nothing before the closing `"` is one (a `$(`, a `)`, a backtick); else n.
std::size_t Tokenizer::closing_plain_double_quote(std::size_t from) const {
  std::size_t i = from;
  for (;;) {
    i = run_end(i, double_stop_);
    if (i >= n_) return n_;
    const char c = text_[i];
    if (c == '"') return i;
    if (c == options_.escape) {
      i += 2;
    } else if (c == '$' && (i + 1 >= n_ || text_[i + 1] != '(')) {
      ++i;
    } else {
      return n_;
    }
  }
}

// The quote opened by the `length` bytes at i: one Quoted token when the reader takes it
// whole, else its opening token.
Token Tokenizer::open_quote_at(std::size_t i, std::size_t length, Quote quote) {
  const Quote outside = quote_;
  const std::size_t depth = depth_;
  const bool double_counted = quote == Quote::Double && options_.substitutions;
  if (double_counted && !counted_ && options_.whole_quotes) {
    // Whole when it closes before anything in it is a token.
    const std::size_t close = closing_plain_double_quote(i + length);
    if (close < n_) return make(i, close + 1, TokenKind::Quoted, quote);
  }
  if (!options_.whole_quotes || (double_counted && !counted_)) {
    before_backtick_ = outside;
    quote_ = quote;
    return make(i, i + length, TokenKind::QuoteOpen, quote);
  }
  quote_ = quote;  // the end says so when it never closes
  const std::size_t close = double_counted ? closing_double_quote_counted(i + length) : closing_quote(i + length, quote);
  if (close >= n_) {
    if (quote_ == quote) before_backtick_ = outside;
    return make(i, n_, TokenKind::Quoted, quote, depth);
  }
  quote_ = outside;
  return make(i, close + 1, TokenKind::Quoted, quote, depth);
}

// With quotes_in_text, how many bytes the quote or escape at i (outside quotes) passes
// within a Text run: the whole quote (to the end of the text when it never closes, which
// the end then says), the escape and the character after it; none for an escape that ends
// the text and for a byte that is neither.
std::size_t Tokenizer::passed_quote(std::size_t i) {
  const char c = text_[i];
  Quote quote = Quote::None;
  std::size_t length = 1;
  if (c == '\'') {
    quote = Quote::Single;
  } else if (c == '"') {
    quote = Quote::Double;
  } else if (c == '`' && options_.backtick_quotes) {
    quote = Quote::Backtick;
  } else if (c == '$') {
    quote = Quote::AnsiC;
    length = 2;
  } else if (c == options_.escape && options_.escape_unquoted) {
    return i + 1 < n_ ? 1 + text_util::decode_at(text_, i + 1).length : 0;
  } else {
    return 0;
  }
  quote_ = quote;  // the end says so when it never closes
  const bool double_counted = quote == Quote::Double && options_.substitutions;
  const std::size_t close = double_counted ? closing_double_quote_counted(i + length) : closing_quote(i + length, quote);
  if (close >= n_) return n_ - i;
  quote_ = Quote::None;
  return close + 1 - i;
}

// Inside a quote, the token at i: the closing character (before the escape, where it is
// both), an escape, or inside double quotes reading substitutions `$(`, `)` or a backtick.
Token Tokenizer::quoted_at(std::size_t i, Quote quote) {
  const char c = text_[i];
  if (c == closing_char(quote)) {
    quote_ = quote == Quote::Backtick ? before_backtick_ : Quote::None;
    return make(i, i + 1, TokenKind::QuoteClose, quote);
  }
  if (c == options_.escape) return escape_at(i, quote);
  if (c == '`') return open_quote_at(i, 1, Quote::Backtick);
  if (c == '$') return make(i, i + 2, TokenKind::Substitution, quote, depth_++);
  const std::size_t depth = depth_;  // `)`
  close_level();
  return make(i, i + 1, TokenKind::CloseParen, quote, depth);
}

}  // namespace block_bad_cmd_shell
