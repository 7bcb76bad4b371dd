#include "block_bad_cmd_shell/tokenizer.hpp"

#include <algorithm>
#include <array>

#include "text_util/text_util.hpp"

namespace block_bad_cmd_shell {
namespace {

using namespace tokenizer_detail;

// The class of an escape character; the escapes of the dialects (`\`, a backtick, `^`)
// each have one of their own.
std::uint16_t escape_class(char escape) { return escape == '\0' ? 0 : class_of(escape); }

std::uint16_t unquoted_classes(const TokenizerOptions& o) {
  std::uint16_t stop = (o.operators ? kOperator : 0) | (o.quotes ? kSingleQuote | kDoubleQuote : 0);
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
  if (o.substitutions) {
    stop |= kDollar | (o.nested_double_quotes ? 0 : kCloseParen) | (o.backtick_quotes ? kBacktick : 0);
  }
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
      counted_(options.parens == Parens::Counted),
      nesting_(options.nesting) {
  if (nesting_) nest_.push_back({Nest::Command, 0, false, CasePart::Head});
}

bool Tokenizer::starts_comment(std::size_t i) const {
  if (i == joined_until_) return joined_breaks_;
  if (i == 0) return true;
  const char before = text_[i - 1];
  if (before == '&' || before == '(' || before == ')' || before == ';' || before == '|') return true;
  return follows_white_space(text_, i);
}

// The escape at i, outside quotes, is followed by a line feed: a `#` after the pair is read
// as one at i (a run of such pairs keeps what the first one found).
void Tokenizer::note_continuation(std::size_t i) {
  joined_breaks_ = starts_comment(i);
  joined_until_ = i + 2;
}

// The escape at i and the character after it (one byte when it ends the text); with
// escaped_dollar_quotes, outside quotes, an escaped `$` before `'` and the quote it opens.
Token Tokenizer::escape_at(std::size_t i, Quote quote) {
  if (options_.escaped_dollar_quotes && quote == Quote::None && i + 2 < n_ && text_[i + 1] == '$' &&
      text_[i + 2] == '\'') {
    return open_quote_at(i, 3, Quote::AnsiC);
  }
  if (quote == Quote::None && i + 1 < n_ && text_[i + 1] == '\n') note_continuation(i);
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
// Inlined where it is called: most quotes are short, and a call costs more than reading one.
[[gnu::always_inline]] inline std::size_t Tokenizer::closing_quote(std::size_t from, Quote quote) const {
  const char close = closing_char(quote);
  const std::uint16_t stop = class_of(close) | (quote == Quote::Single ? 0 : escape_class_);
  std::size_t i = from;
  for (;;) {
    i = run_end(i, stop);
    if (i >= n_ || text_[i] == close) return i;
    i += 2;
  }
}

std::size_t Tokenizer::quote_end(std::size_t from, Quote quote) const { return closing_quote(from, quote); }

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
    if (i + 1 >= n_) return 0;
    if (text_[i + 1] == '\n') note_continuation(i);
    return 1 + text_util::decode_at(text_, i + 1).length;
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
  if (c == '$') {
    if (options_.nested_double_quotes) return substitution_in_double_quotes_at(i);
    return make(i, i + 2, TokenKind::Substitution, quote, depth_++);
  }
  const std::size_t depth = depth_;  // `)`
  close_level();
  return make(i, i + 1, TokenKind::CloseParen, quote, depth);
}

// With nested_double_quotes, the `$(` at i inside double quotes: what follows is read as
// outside them until the substitution ends.
Token Tokenizer::substitution_in_double_quotes_at(std::size_t i) {
  nest_.push_back({Nest::DoubleQuote, depth_, true, CasePart::Head});
  quote_ = Quote::None;
  return make(i, i + 2, TokenKind::Substitution, Quote::Double, depth_++);
}

// With nested_double_quotes, the run of `)` at i outside quotes: one level out each, to the
// substitution that ends in it inside double quotes (which the reading returns to), or to
// the top (never below it).
[[gnu::noinline]] Token Tokenizer::close_parens_in_nested_quotes_at(std::size_t i) {
  std::size_t end = same_run_end(i);
  const std::size_t depth = depth_;
  const std::size_t floor = nest_.empty() ? 0 : nest_.back().depth;
  const std::size_t closed = std::min(depth_ - floor, end - i);
  depth_ -= closed;
  if (!nest_.empty() && depth_ == floor) {
    nest_.pop_back();
    quote_ = Quote::Double;
    end = i + closed;
  }
  return make(i, end, TokenKind::CloseParen, Quote::None, depth);
}

void Tokenizer::resume_after(std::size_t offset, const Token& opening) {
  if (opening.quote == Quote::Double && options_.nested_double_quotes) nest_.pop_back();
  quote_ = opening.quote;
  depth_ = opening.depth;
  resume_at(offset);
}

// ---------------------------------------------------------------------------------------
// The nesting

namespace {

// The bytes at which each construct's reading stops (by Nest): the rest pass in a run.
constexpr std::uint16_t kSubstitutionStops = kBackslash | kSingleQuote | kDoubleQuote | kBacktick | kDollar | kHash |
                                             kOpenParen | kAngle | kLineFeed | kCloseParen | kLetterC;
constexpr std::array<std::uint16_t, 7> kNestStops = {
    kBackslash | kSingleQuote | kDoubleQuote | kBacktick | kDollar | kHash | kOpenParen | kAngle | kLineFeed,
    kSubstitutionStops,
    kBackslash | kDoubleQuote | kBacktick | kDollar,
    kBackslash | kSingleQuote | kDoubleQuote | kBacktick | kDollar | kBrace,
    kBackslash | kDollar | kBacktick | kOpenParen | kCloseParen,
    kBackslash | kDollar | kBracket,
    // A `case`: its operators and blanks too, after which `in` and `esac` are looked for.
    kSubstitutionStops | kOperator | kCooked,
};

}  // namespace

// With nesting: a run of bytes in which no token starts (the constructs in it followed
// through), or the token at its end.
Token Tokenizer::nested() {
  if (case_line_) {
    case_line_ = false;
    if (nest_.back().nest == Nest::Case) case_word(nest_.back());
  }
  if (nested_next_ != TokenKind::Text) {
    const TokenKind known = nested_next_;
    nested_next_ = TokenKind::Text;
    return nested_token_at(known);
  }
  const std::size_t start = i_;
  const std::size_t level = nest_.size() - 1;
  TokenKind kind = TokenKind::Text;
  while (i_ < n_) {
    i_ = run_end(i_, kNestStops[static_cast<std::size_t>(nest_.back().nest)] & nest_stop_mask_);
    if (i_ >= n_) break;
    kind = nested_step();
    if (kind != TokenKind::Text) break;
  }
  if (i_ <= start) return nested_token_at(kind);
  nested_next_ = kind;
  return make(start, std::min(i_, n_), TokenKind::Text, Quote::None, level);
}

// The token of `kind` at i (where nested_step found it).
Token Tokenizer::nested_token_at(TokenKind kind) {
  const std::size_t level = nest_.size() - 1;
  std::size_t end = i_ + 1;  // a line feed
  if (kind == TokenKind::Comment) {
    end = text_.find('\n', i_);
    if (end == std::string_view::npos) end = n_;
  } else if (kind == TokenKind::InputRedirection) {
    // Line continuations between them join them, as the shell removes those first.
    for (std::size_t j = i_ + 1; j < n_; ++j) {
      if (text_[j] == '<') {
        end = j + 1;
      } else if (text_[j] != '\\' || j + 1 >= n_ || text_[j + 1] != '\n') {
        break;
      } else {
        ++j;
      }
    }
  } else if (kind == TokenKind::Separator) {
    case_line_ = nest_.back().nest == Nest::Case;
  } else if (kind == TokenKind::Backquote) {
    const std::size_t close = closing_quote(i_ + 1, Quote::Backtick);
    end = close < n_ ? close + 1 : n_;
    const NestFrame& top = nest_.back();
    const bool in_double_quotes = top.nest == Nest::DoubleQuote || top.in_double_quotes;
    return make(i_, end, kind, in_double_quotes ? Quote::Double : Quote::None, level);
  }
  return make(i_, end, kind, Quote::None, level);
}

// The byte at i, where the innermost construct's reading stops: passed (Text) with the
// construct it opens or closes, or the kind of the token it starts (left to read).
TokenKind Tokenizer::nested_step() {
  NestFrame& top = nest_.back();
  const char c = text_[i_];
  if (c == '\\') {
    if (top.nest == Nest::Command || top.nest == Nest::Substitution || top.nest == Nest::Case) {
      if (i_ + 1 < n_ && text_[i_ + 1] == '\n') {
        joined_breaks_ = nested_word_starts_at(i_);
        joined_until_ = i_ + 2;
      } else {
        escaped_until_ = i_ + 2;
      }
    }
    i_ += 2;
    return TokenKind::Text;
  }
  if (c == '`') return TokenKind::Backquote;  // a script of its own, for the reader
  if (top.nest == Nest::Command || top.nest == Nest::Substitution) {
    return command_byte(c, top.nest == Nest::Substitution);
  }
  if (top.nest == Nest::Case) return case_byte(c, top);
  nested_byte(c, top);
  return TokenKind::Text;
}

// A byte where a command is read, at the top or inside `$(…)`.
TokenKind Tokenizer::command_byte(char c, bool in_substitution) {
  switch (c) {
    case '\'':
      pass_single_quoted();
      break;
    case '"':
      enter(Nest::DoubleQuote, true, 1);
      break;
    case '$':
      dollar(false);
      break;
    case '#':
      if (starts_nested_comment()) return TokenKind::Comment;
      ++i_;
      break;
    case 'c':  // inside `$(…)` only
      if (opens_case()) {
        enter(Nest::Case, false, 4);
      } else {
        ++i_;
      }
      break;
    case '(':
      if (i_ + 1 < n_ && text_[i_ + 1] == '(') {
        enter(Nest::Arithmetic, false, 2);
      } else if (in_substitution) {
        ++nest_.back().depth;
        ++i_;
      } else {
        ++i_;
      }
      break;
    case ')':  // inside `$(…)` only
      close_substitution_level();
      break;
    case '<':
      return TokenKind::InputRedirection;
    case '\n':
      return TokenKind::Separator;
    default:  // `>`
      ++i_;
      break;
  }
  return TokenKind::Text;
}

// A byte inside a `case` inside `$(…)`, where its reading stops: the operators, blanks and
// parentheses that move from one part of it to the next, or a byte read as where any other
// command is read.
TokenKind Tokenizer::case_byte(char c, NestFrame& top) {
  const bool commands = top.part == CasePart::Commands;
  switch (c) {
    case '\n':
      if ((nest_stop_mask_ & kLineFeed) != 0) return TokenKind::Separator;
      ++i_;
      case_word(top);
      return TokenKind::Text;
    case ' ':
    case '\t':
      ++i_;
      if (top.part == CasePart::Head) case_word(top);
      return TokenKind::Text;
    case ';':
    case '&':
    case '|': {
      // `;;`, `;&` and `;;&` end an item: patterns follow. Any operator ends a command.
      const bool item_end = commands && c == ';' && i_ + 1 < n_ && (text_[i_ + 1] == ';' || text_[i_ + 1] == '&');
      i_ += (i_ + 1 < n_ && text_[i_ + 1] == c) || item_end ? 2 : 1;
      if (item_end && i_ < n_ && text_[i_] == '&') ++i_;
      if (item_end) top.part = CasePart::Patterns;
      if (commands || item_end) case_word(top);
      return TokenKind::Text;
    }
    case '(':
      if (commands) return command_byte(c, true);
      ++i_;  // an optional one before the patterns
      return TokenKind::Text;
    case ')':
      if (top.part == CasePart::Patterns) {
        ++i_;
        top.part = CasePart::Commands;
        case_word(top);
      } else if (commands && top.depth > 0) {
        unnest();
      } else {  // no `case` to bash: the `)` ends the substitution
        nest_.pop_back();
        close_substitution_level();
      }
      return TokenKind::Text;
    case 'c':
      if (commands && opens_case()) {
        enter(Nest::Case, false, 4);
      } else {
        ++i_;
      }
      return TokenKind::Text;
    case '\'':
    case '"':
    case '$':
    case '#':
    case '<':
    case '>':
      return command_byte(c, true);
    default:  // a carriage return, `~` or a byte beyond ASCII
      ++i_;
      return TokenKind::Text;
  }
}

// At i, where a word of a `case` may start (after the blanks there): `in` after its word,
// `esac` where patterns or a command may start, each passed with the part it leads to.
void Tokenizer::case_word(NestFrame& top) {
  std::size_t j = i_;
  while (j < n_ && (text_[j] == ' ' || text_[j] == '\t')) ++j;
  if (top.part == CasePart::Head) {
    if (!word_at(j, "in")) return;
    i_ = j + 2;
    top.part = CasePart::Patterns;
    return case_word(top);  // `case x in esac`
  }
  if (!word_at(j, "esac")) return;
  i_ = j + 4;
  nest_.pop_back();
}

// Whether `word` stands at i as a word of its own.
bool Tokenizer::word_at(std::size_t i, std::string_view word) const {
  if (i > n_ || text_.compare(i, word.size(), word) != 0) return false;
  return i + word.size() >= n_ || is_word_break(text_[i + word.size()]);
}

// A byte inside quotes or an expansion, passed with what it opens or closes.
void Tokenizer::nested_byte(char c, NestFrame& top) {
  const bool in_double_quotes = top.nest == Nest::DoubleQuote || top.in_double_quotes;
  switch (top.nest) {
    case Nest::DoubleQuote:
      if (c == '"') {
        nest_.pop_back();
        ++i_;
        return;
      }
      break;
    case Nest::Parameter:
      if (c == '\'' && !in_double_quotes) return pass_single_quoted();
      if (c == '"') return enter(Nest::DoubleQuote, true, 1);
      // The first `}` ends it: a plain `{` opens nothing (`${x:-{}` is `{`), a `${` does.
      if (c == '}') return unnest();
      break;
    case Nest::Arithmetic:
      if (c == '(') {  // a run of them, one level each
        const std::size_t end = same_run_end(i_);
        top.depth += end - i_;
        i_ = end;
        return;
      }
      if (c == ')') {  // one level out each, and the end at its own level (`))` or `)`)
        const std::size_t closed = std::min(same_run_end(i_) - i_, top.depth);
        top.depth -= closed;
        i_ += closed;
        if (i_ < n_ && text_[i_] == ')') {
          nest_.pop_back();
          i_ += (i_ + 1 < n_ && text_[i_ + 1] == ')') ? 2 : 1;
        }
        return;
      }
      break;
    case Nest::Bracket:
      if (c == '[') {
        ++top.depth;
        ++i_;
        return;
      }
      if (c == ']') return unnest();
      break;
    default:
      break;
  }
  if (c == '$') return dollar(in_double_quotes);
  ++i_;
}

// A `$` at i: the construct it opens, an ANSI-C quote passed whole (outside double
// quotes), or a plain `$`.
void Tokenizer::dollar(bool in_double_quotes) {
  if (i_ + 1 >= n_) {
    ++i_;
    return;
  }
  const char d = text_[i_ + 1];
  if (d == '(') {
    if (i_ + 2 < n_ && text_[i_ + 2] == '(') return enter(Nest::Arithmetic, in_double_quotes, 3);
    return enter(Nest::Substitution, false, 2);
  }
  if (d == '{') return enter(Nest::Parameter, in_double_quotes, 2);
  if (d == '[') return enter(Nest::Bracket, in_double_quotes, 2);
  if (d == '\'' && !in_double_quotes) {
    std::size_t j = i_ + 2;
    while (j < n_ && text_[j] != '\'') j += (text_[j] == '\\') ? 2 : 1;
    i_ = j < n_ ? j + 1 : n_;
    return;
  }
  ++i_;
}

// Opens a construct with the `length` bytes at i.
void Tokenizer::enter(Nest nest, bool in_double_quotes, std::size_t length) {
  nest_.push_back({nest, 0, in_double_quotes, CasePart::Head});
  i_ += length;
}

// The byte at i closes a bracket of the innermost construct's own kind: one level out, or
// the end of the construct at its own level.
void Tokenizer::unnest() {
  NestFrame& top = nest_.back();
  if (top.depth == 0) {
    nest_.pop_back();
  } else {
    --top.depth;
  }
  ++i_;
}

// The `)` at i inside `$(…)`: one level out, or the end of the substitution, after which the
// word it stands in goes on.
void Tokenizer::close_substitution_level() {
  const bool closes = nest_.back().depth == 0;
  unnest();
  if (closes) substitution_end_ = i_;
}

// Passes the single quote opened at i (to the end of the text when it never closes).
void Tokenizer::pass_single_quoted() {
  // Most quotes are short: a few bytes are looked at before the search.
  for (std::size_t j = i_ + 1; j < n_ && j < i_ + 16; ++j) {
    if (text_[j] == '\'') {
      i_ = j + 1;
      return;
    }
  }
  const std::size_t close = text_.find('\'', i_ + 1);
  i_ = close == std::string_view::npos ? n_ : close + 1;
}

// Whether the `c` at i begins the reserved word `case`: the word `case` followed by a blank
// or a line feed, where a command starts (after `(`, `)`, `;`, `&`, `|` or a line feed and
// blanks, or after a reserved word a command follows). Elsewhere it is an argument.
bool Tokenizer::opens_case() const {
  if (!((i_ == 0 || is_word_break(text_[i_ - 1])) && i_ + 4 < n_ && text_.compare(i_, 4, "case") == 0 &&
        (text_[i_ + 4] == ' ' || text_[i_ + 4] == '\t' || text_[i_ + 4] == '\n'))) {
    return false;
  }
  std::size_t end = i_;
  while (end > 0 && (text_[end - 1] == ' ' || text_[end - 1] == '\t')) --end;
  if (end == 0 || std::string_view("\n();&|").find(text_[end - 1]) != std::string_view::npos) return true;
  std::size_t begin = end;
  while (begin > 0 && !is_word_break(text_[begin - 1])) --begin;
  static constexpr std::array<std::string_view, 10> kLeading = {"then", "do",    "else", "elif", "if",
                                                                "while", "until", "!",    "{",    "time"};
  const std::string_view before = text_.substr(begin, end - begin);
  return std::find(kLeading.begin(), kLeading.end(), before) != kLeading.end();
}

// Whether the `#` at i starts a comment (Comments::AfterBlank).
bool Tokenizer::starts_nested_comment() const { return comments_on_ && nested_word_starts_at(i_); }

// Whether a word starts at i where a command is read: at the start of the text or after an
// unescaped line feed, blank, `&`, `(`, `)`, `;` or `|`, but for the `)` that ends `$(…)`
// (the word goes on after it); after a line continuation, where one would start at its
// escape.
bool Tokenizer::nested_word_starts_at(std::size_t i) const {
  if (i == joined_until_) return joined_breaks_;
  if (i == escaped_until_ || i == substitution_end_) return false;
  if (i == 0) return true;
  switch (text_[i - 1]) {
    case '\n': case ' ': case '\t': case '&': case '(': case ')': case ';': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace block_bad_cmd_shell
