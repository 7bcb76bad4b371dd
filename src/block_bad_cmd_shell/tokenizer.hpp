#pragma once
// One reading of a command's quoting for the statement scanners: a pull tokenizer that
// walks the text once and hands out spans (byte offsets over the text, never copies) with
// a kind, the quote they were read in and the parenthesis depth they stand at. Each scanner
// keeps its own policy (which separators end a statement, what it refuses) and reads the
// quoting through this one state machine; where scanners read the text differently they
// set an option here instead of carrying a copy of the machine.
//
// The quoting is flat, as a line scanner reads it: one quote state at a time (a backtick
// quote opened inside double quotes returns to them), and `"` inside `$(…)` inside double
// quotes closes the double quotes. With the nesting option it follows instead the
// constructs inside one another (quotes, substitutions, expansions) far enough to tell
// where a command is read, for a reader that looks for here-documents and comments only.
// The shell's own nesting is read by shell_reading.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace block_bad_cmd_shell {

enum class Quote : std::uint8_t { None, Single, Double, Backtick, AnsiC };

enum class TokenKind : std::uint8_t {
  End,         // the text is read; `quote`, `depth` and an unfinished escape say how it ended
  Text,        // bytes that mean nothing to this reader in the quote they stand in (blanks too)
  Escape,      // the escape character and the character after it (alone at the end of the text)
  QuoteOpen,   // `'`, `"`, a backtick or `$'`; `quote` is the quote it opens
  QuoteClose,  // the closing quote character; `quote` is the quote it closes
  Quoted,      // a whole quote, opening through closing character (to the end when it never
               // closes), for a reader that takes quotes whole; `quote` is that quote
  Comment,     // `#` through the end of its line, the line break excluded
  Separator,   // `;`, a line feed or a carriage return
  And,         // `&&`
  Or,          // `||`
  Pipe,        // a single `|`
  Ampersand,   // a single `&`
  // With Parens::Tokens:
  // A run of `(` outside quotes, one level each (a deep nesting costs a token, not one per level).
  OpenParen,
  // A run of `)` outside quotes, one level out each (never below the top); inside double
  // quotes when substitutions are read there, a single `)`.
  CloseParen,
  Substitution,         // `$(`, outside quotes or inside double quotes
  ProcessSubstitution,  // `<(` or `>(` outside quotes
  // With nesting:
  // A run of `<` where a command is read, line continuations between them (two `<` open a
  // here-document).
  InputRedirection,
  // A backquoted command, opening through closing backquote (to the end when it never
  // closes; a backslash passes the byte after it): a script of its own once the shell has
  // removed its escapes, for the reader to read. `quote` is Double inside double quotes.
  Backquote,
};

struct Token {
  std::size_t begin = 0;
  std::size_t end = 0;
  TokenKind kind = TokenKind::End;
  Quote quote = Quote::None;  // the quote the token stands in (or opens, or closes)
  // Parentheses and substitutions open where the token starts (`)` never takes it below 0).
  std::size_t depth = 0;

  [[nodiscard]] std::size_t length() const { return end - begin; }
  [[nodiscard]] std::string_view in(std::string_view text) const { return text.substr(begin, end - begin); }
};

// Where a `#` starts a comment.
enum class Comments : std::uint8_t {
  None,
  // Outside quotes, at the start of the text or after `&`, `(`, `)`, `;`, `|` or a Unicode
  // white-space character (escaped or not).
  AfterBreak,
  // With nesting, where a command is read: at the start of the text or after a line feed,
  // a blank, `&`, `(`, `)`, `;` or `|` that is not escaped; to the line feed.
  AfterBlank,
};

// How parentheses outside quotes are read.
enum class Parens : std::uint8_t {
  Text,     // as text
  Tokens,   // as tokens, counted in the depth
  Counted,  // counted in the depth, but read as text: a reader that needs only the depth
};

struct TokenizerOptions {
  char escape = '\\';            // the character that escapes the next one
  bool escape_unquoted = true;   // whether it escapes outside quotes too (inside `"` and backticks it always does)
  Comments comments = Comments::None;
  Parens parens = Parens::Text;
  bool backtick_quotes = false;  // a backtick opens a quote that runs to the next one, escapes honoured
  bool ansi_c_quotes = false;    // `$'…'` is a quote in which escapes are honoured
  // `$(`, `<(`, `>(` outside quotes are read as parentheses are (and count as one); inside
  // double quotes `$(` and `)` are, and a backtick opens a quote (with backtick_quotes).
  bool substitutions = false;
  // Each quote is one Quoted token, except double quotes in which substitutions are read
  // as tokens (Parens::Tokens) and that hold one (a `$(`, a `)` or a backtick) or never
  // close; counted, they count as the quote is passed.
  bool whole_quotes = false;
  // With whole_quotes, quotes and escapes are passed inside the Text around them, for a
  // reader that only splits the text (an escape that ends the text stays a token).
  bool quotes_in_text = false;
  // Whether `'` and `"` open quotes, and whether `;`, `&`, `|`, a line feed and a carriage
  // return are tokens: a reader blind to them reads them as text.
  bool quotes = true;
  bool operators = true;
  // A reading's rule, for a walk that takes the texts nested in a command apart: double
  // quotes nest in the substitutions they hold. A `$(` inside double quotes reads what
  // follows as outside quotes (quotes of their own among it), until the `)` that ends it
  // returns to the double quotes; inside double quotes a `)` is text. With substitutions.
  bool nested_double_quotes = false;
  // A reading's rule: `'` right after a `$` byte opens `$'…'` even where that `$` is
  // escaped; the escape and the quote are one token of the quote (from the escape on).
  bool escaped_dollar_quotes = false;
  // The shell's nesting instead of the flat quoting: `"…"`, backticks, `$(…)`, `${…}`,
  // `$((…))`, `((…))` and `$[…]` inside one another, each read by its own rules (POSIX
  // escapes; `'…'` and `$'…'` passed whole where they quote), and a `case` inside `$(…)`
  // read far enough that the `)` ending its patterns ends no substitution. The tokens are
  // Text (the constructs passed through), Comment (with Comments::AfterBlank), Separator (a
  // line feed where a command is read), InputRedirection and Backquote; the other options
  // do not apply.
  bool nesting = false;
};

namespace tokenizer_detail {

// Classes of the ASCII bytes some reader may look at; every other byte (all of UTF-8's
// multi-byte sequences among them) belongs to none but kCooked and ends only the runs of
// next_piece().
enum ByteClass : std::uint16_t {
  kSingleQuote = 1U << 0,
  kDoubleQuote = 1U << 1,
  kBacktick = 1U << 2,
  kHash = 1U << 3,
  kOperator = 1U << 4,  // & | ; LF CR
  kOpenParen = 1U << 5,
  kCloseParen = 1U << 6,
  kDollar = 1U << 7,
  kAngle = 1U << 8,  // < >
  kBackslash = 1U << 9,
  kCaret = 1U << 10,
  kLineFeed = 1U << 11,  // besides kOperator
  kBrace = 1U << 12,     // { }
  kBracket = 1U << 13,   // [ ]
  kLetterC = 1U << 14,   // c, which may start `case`
  kCooked = 1U << 15,    // besides any other: blanks, line breaks, `~` and every non-ASCII byte
};

inline constexpr std::array<std::uint16_t, 256> kByteClasses = [] {
  std::array<std::uint16_t, 256> table{};
  const auto set = [&](std::string_view bytes, std::uint16_t cls) {
    for (const char c : bytes) table[static_cast<unsigned char>(c)] = cls;
  };
  set("'", kSingleQuote);
  set("\"", kDoubleQuote);
  set("`", kBacktick);
  set("#", kHash);
  set("&|;\n\r", kOperator);
  set("(", kOpenParen);
  set(")", kCloseParen);
  set("$", kDollar);
  set("<>", kAngle);
  set("\\", kBackslash);
  set("^", kCaret);
  set("{}", kBrace);
  set("[]", kBracket);
  set("c", kLetterC);
  table[static_cast<unsigned char>('\n')] |= kLineFeed;
  for (const char c : std::string_view(" \t\f\n\r~")) table[static_cast<unsigned char>(c)] |= kCooked;
  for (std::size_t c = 0x80; c < 0x100; ++c) table[c] |= kCooked;
  return table;
}();

inline std::uint16_t class_of(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }

}  // namespace tokenizer_detail

// The scanners call next() once per token on texts of up to a megabyte, so the reading of
// a token is defined here, where their loops can inline it; the rarer steps (a `#`, a
// quote, an escaped character) are out of line.
class Tokenizer {
 public:
  Tokenizer(std::string_view text, const TokenizerOptions& options);
  // As with the default options, built where it is called: a reader of short texts that
  // uses next_piece(), which no option changes, then pays a few stores for it. (A template
  // only so that the readers that never build one compile as before: a plain constructor
  // here moved g++'s register choices in their loops.)
  template <typename = void>
  explicit Tokenizer(std::string_view text);

  // The next token; End (again and again) once the text is read.
  [[nodiscard]] Token next() {
    if (i_ >= n_) return Token{n_, n_, TokenKind::End, quote_, depth_};
    if (nesting_) return nested();
    return quote_ == Quote::None ? unquoted() : quoted();
  }

  // The reader has read the level `opening` opened (the `(`, `$(`, `<(` or `>(` token just
  // handed out) itself, to `offset`: the reading goes on there, where `opening` stood.
  void resume_after(std::size_t offset, const Token& opening);

  // With nesting, switches the Separator tokens of line feeds off (and on again) for the
  // tokens still to come: a reader that needs them only after some lines.
  void set_line_feeds(bool on) {
    using tokenizer_detail::kLineFeed;
    nest_stop_mask_ = on ? 0xFFFF : static_cast<std::uint16_t>(~kLineFeed);
    nested_next_ = TokenKind::Text;
  }

  // The reader has read the text up to `offset` itself (with nesting, a here-document's
  // word or the bodies after a line; with next_piece, what a run's first byte starts): the
  // reading goes on there, in the same quote or construct.
  void resume_at(std::size_t offset) {
    i_ = offset;
    token_at_ = kNone;
    substitution_at_ = kNone;
    nested_next_ = TokenKind::Text;
  }

  // Switches comments off (and on again) for the tokens still to come: a reader inside a
  // construct where `#` is an ordinary character.
  void set_comments(bool on) {
    comments_on_ = on && options_.comments != Comments::None;
    token_at_ = kNone;
  }

  // With Parens::Tokens, switches `(` and `)` outside quotes off (and on again) for the
  // tokens still to come: a reader that needs them only in some places reads long runs of
  // them as text elsewhere. Parentheses read as text do not count in the depth.
  void set_parens(bool on) {
    using namespace tokenizer_detail;
    const auto parens = static_cast<std::uint16_t>(
        options_.parens == Parens::Tokens && !options_.substitutions ? (kOpenParen | kCloseParen) : 0);
    unquoted_stop_ = on ? unquoted_stop_ | parens : unquoted_stop_ & static_cast<std::uint16_t>(~parens);
    token_at_ = kNone;
  }

  // For a reader that cooks the bytes of words itself: as next(), but `'`, `"` and `\` (a
  // POSIX escape) are the only tokens, whatever the options say, and a Text run ends before
  // each byte such a reader looks at: non-ASCII bytes, and outside single quotes `$`, `<`,
  // `>` and backticks, and outside quotes blanks, line breaks, `~` and braces too. Such a
  // byte only ever starts a run: the rest of the run is for the reader to copy as it is.
  [[nodiscard]] Token next_piece();

  // Where the quote whose content starts at `from` closes, or n (or past it) when it never
  // does: for a reader that reads a quote here itself.
  [[nodiscard]] std::size_t quote_end(std::size_t from, Quote quote) const;

  [[nodiscard]] Quote quote() const { return quote_; }
  [[nodiscard]] std::size_t depth() const { return depth_; }

 private:
  // The token [begin, end), read at `depth`; the reading goes on after it. (Built in place:
  // a token built first and copied out is written in pieces and read back whole, which
  // stalls the processor once per token.)
  Token make(std::size_t begin, std::size_t end, TokenKind kind, Quote quote, std::size_t depth) {
    i_ = end;
    return Token{begin, end, kind, quote, depth};
  }
  Token make(std::size_t begin, std::size_t end, TokenKind kind, Quote quote) {
    return make(begin, end, kind, quote, depth_);
  }
  // The first byte from i on of a class in `stop`, or n; four bytes a step while they last.
  std::size_t run_end(std::size_t i, std::uint16_t stop) const {
    using tokenizer_detail::class_of;
    const char* const t = text_.data();
    const std::size_t n = n_;
    for (; i + 4 <= n; i += 4) {
      if ((class_of(t[i]) & stop) != 0) return i;
      if ((class_of(t[i + 1]) & stop) != 0) return i + 1;
      if ((class_of(t[i + 2]) & stop) != 0) return i + 2;
      if ((class_of(t[i + 3]) & stop) != 0) return i + 3;
    }
    while (i < n && (class_of(t[i]) & stop) == 0) ++i;
    return i;
  }
  // Just past the run of bytes equal to the one at i.
  std::size_t same_run_end(std::size_t i) const {
    std::size_t end = i + 1;
    while (end < n_ && text_[end] == text_[i]) ++end;
    return end;
  }
  // A `)`: one level out, never below the top.
  void close_level() {
    if (depth_ > 0) --depth_;
  }
  Token unquoted();
  Token quoted();
  Token piece_token_at(std::size_t i);
  [[nodiscard]] std::size_t passed_unquoted(std::size_t i);
  [[nodiscard]] std::size_t passed_quoted(std::size_t i);
  [[nodiscard]] std::size_t passed_quote(std::size_t i);
  Token unquoted_at(std::size_t i);
  Token substitution_at(std::size_t i);
  Token substitution_in_double_quotes_at(std::size_t i);
  Token close_parens_in_nested_quotes_at(std::size_t i);
  Token quoted_at(std::size_t i, Quote quote);
  Token escape_at(std::size_t i, Quote quote);
  Token comment_at(std::size_t i);
  Token open_quote_at(std::size_t i, std::size_t length, Quote quote);
  [[nodiscard]] std::size_t closing_quote(std::size_t from, Quote quote) const;
  [[nodiscard]] std::size_t closing_double_quote_counted(std::size_t from);
  [[nodiscard]] std::size_t closing_plain_double_quote(std::size_t from) const;
  [[nodiscard]] bool starts_comment(std::size_t i) const;
  void note_continuation(std::size_t i);

  // The constructs the nesting follows, and one open: its kind, how many of its own
  // brackets it holds open, whether it stands inside double quotes, and for a `case` inside
  // `$(…)` which part of it is read: its word up to `in`, patterns up to their `)`, or the
  // commands of an item up to `;;`, `;&` or `;;&`.
  enum class Nest : std::uint8_t { Command, Substitution, DoubleQuote, Parameter, Arithmetic, Bracket, Case };
  enum class CasePart : std::uint8_t { Head, Patterns, Commands };
  struct NestFrame {
    Nest nest;
    std::size_t depth;
    bool in_double_quotes;
    CasePart part;
  };
  [[gnu::flatten]] Token nested();  // its steps inlined: the nesting reads a byte or two a step
  Token nested_token_at(TokenKind kind);
  TokenKind nested_step();
  TokenKind command_byte(char c, bool in_substitution);
  TokenKind case_byte(char c, NestFrame& top);
  void case_word(NestFrame& top);
  [[nodiscard]] bool word_at(std::size_t i, std::string_view word) const;
  void nested_byte(char c, NestFrame& top);
  void dollar(bool in_double_quotes);
  void enter(Nest nest, bool in_double_quotes, std::size_t length);
  void unnest();
  void close_substitution_level();
  void pass_single_quoted();
  [[nodiscard]] bool opens_case() const;
  [[nodiscard]] bool starts_nested_comment() const;
  [[nodiscard]] bool nested_word_starts_at(std::size_t i) const;

  std::string_view text_;
  std::size_t n_;
  TokenizerOptions options_;
  std::uint16_t unquoted_stop_;  // byte classes that end a Text run outside quotes
  std::uint16_t double_stop_;    // … inside double quotes
  std::uint16_t escape_class_;   // the class of the escape character
  bool comments_on_;
  bool counted_;                 // Parens::Counted
  bool nesting_;
  // With nesting, the constructs open, the innermost last; with nested_double_quotes, the
  // double quotes open around substitutions (each at the depth it stands at).
  std::vector<NestFrame> nest_;
  std::uint16_t nest_stop_mask_ = 0xFFFF;  // the byte classes at which the nesting may stop
  // With nesting, the kind of the token at i when a Text run before it was handed out
  // (Text when none is known): it is not looked for twice.
  TokenKind nested_next_ = TokenKind::Text;
  // With nesting, a line feed ended a line inside a `case`: the word at the start of the
  // next line (after the here-document bodies the reader passes) may be `in` or `esac`.
  bool case_line_ = false;
  // With nesting, just past the last character escaped where a command is read: an escaped
  // blank ends no word, so a `#` right after it starts no comment.
  std::size_t escaped_until_ = static_cast<std::size_t>(-1);
  // With nesting, just past the `)` that ended the last `$(…)`: a `#` right after it goes
  // on in the word the substitution stands in.
  std::size_t substitution_end_ = static_cast<std::size_t>(-1);
  // Just past the last line continuation (an escape and a line feed) read outside quotes,
  // and whether a `#` right after it starts a comment. The shell removes the pair before it
  // reads words, so the answer is the one for a `#` where the escape stands: the line feed
  // is no break.
  std::size_t joined_until_ = static_cast<std::size_t>(-1);
  bool joined_breaks_ = false;
  Quote quote_ = Quote::None;
  Quote before_backtick_ = Quote::None;
  std::size_t depth_ = 0;
  std::size_t i_ = 0;
  // Where the Text run just handed out stopped at a token: the next call reads that token
  // without looking at the byte again.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t token_at_ = kNone;
  // Where a `$(` known to follow the last one starts (`$($(…`), outside quotes: read there
  // without a look at what else could start at the byte.
  std::size_t substitution_at_ = kNone;
};

template <typename>
Tokenizer::Tokenizer(std::string_view text)
    : text_(text),
      n_(text.size()),
      unquoted_stop_(tokenizer_detail::kOperator | tokenizer_detail::kSingleQuote | tokenizer_detail::kDoubleQuote |
                     tokenizer_detail::kBackslash),
      double_stop_(tokenizer_detail::kDoubleQuote | tokenizer_detail::kBackslash),
      escape_class_(tokenizer_detail::kBackslash),
      comments_on_(false),
      counted_(false),
      nesting_(false) {}

// Outside quotes: a run of bytes that mean nothing here, or the one token at its end.
inline Token Tokenizer::unquoted() {
  const std::size_t start = i_;
  if (start == token_at_) return start == substitution_at_ ? substitution_at(start) : unquoted_at(start);
  const std::size_t depth = depth_;
  std::size_t i = run_end(start, unquoted_stop_);
  while (i < n_) {
    const std::size_t passed = passed_unquoted(i);
    if (passed == 0) break;
    i = run_end(i + passed, unquoted_stop_);
  }
  if (i == start) return unquoted_at(i);
  token_at_ = i;
  return make(start, i, TokenKind::Text, Quote::None, depth);
}

// How many bytes at i, of a class that ends runs outside quotes, go on in the run: none
// where a token starts; a `$` before no `(`, a `#` inside a word, a counted parenthesis do.
inline std::size_t Tokenizer::passed_unquoted(std::size_t i) {
  const char c = text_[i];
  const char after = i + 1 < n_ ? text_[i + 1] : '\0';
  switch (c) {
    case '#':
      return comments_on_ && starts_comment(i) ? 0 : 1;
    case '$':
      if (options_.ansi_c_quotes && after == '\'') return options_.quotes_in_text ? passed_quote(i) : 0;
      if (!options_.substitutions || after != '(') return 1;
      [[fallthrough]];
    case '<':
    case '>':
      if (after != '(') return 1;
      if (!counted_) return 0;
      ++depth_;
      return 2;
    case '(':
      if (!counted_) return 0;
      ++depth_;
      return 1;
    case ')':
      if (!counted_) return 0;
      close_level();
      return 1;
    case '&':
    case '|':
    case ';':
    case '\n':
    case '\r':
      return 0;
    default:
      return options_.quotes_in_text ? passed_quote(i) : 0;
  }
}

// The token that starts at byte i outside quotes.
inline Token Tokenizer::unquoted_at(std::size_t i) {
  const char c = text_[i];
  switch (c) {
    case '&':
    case '|': {
      const bool doubled = i + 1 < n_ && text_[i + 1] == c;
      if (c == '&') return make(i, i + (doubled ? 2 : 1), doubled ? TokenKind::And : TokenKind::Ampersand, Quote::None);
      return make(i, i + (doubled ? 2 : 1), doubled ? TokenKind::Or : TokenKind::Pipe, Quote::None);
    }
    case ';':
    case '\n':
    case '\r':
      return make(i, i + 1, TokenKind::Separator, Quote::None);
    case '(': {
      const std::size_t end = same_run_end(i);
      const std::size_t depth = depth_;
      depth_ += end - i;
      return make(i, end, TokenKind::OpenParen, Quote::None, depth);
    }
    case ')': {
      if (options_.nested_double_quotes) return close_parens_in_nested_quotes_at(i);
      const std::size_t end = same_run_end(i);
      const std::size_t depth = depth_;
      depth_ -= std::min(depth_, end - i);
      return make(i, end, TokenKind::CloseParen, Quote::None, depth);
    }
    case '#':
      return comment_at(i);
    case '\'':
      return open_quote_at(i, 1, Quote::Single);
    case '"':
      return open_quote_at(i, 1, Quote::Double);
    case '$':
      if (text_[i + 1] == '\'') return open_quote_at(i, 2, Quote::AnsiC);
      [[fallthrough]];
    case '<':
    case '>':
      return substitution_at(i);
    default:
      // A backtick opens a quote before it escapes (where it does both).
      if (c == '`' && options_.backtick_quotes) return open_quote_at(i, 1, Quote::Backtick);
      return escape_at(i, Quote::None);
  }
}

// A `$(`, `<(` or `>(` at i, outside quotes.
inline Token Tokenizer::substitution_at(std::size_t i) {
  // A `$(` right after it is the next token (`$($(…`, where the tokens are two bytes each):
  // known now, it is not looked for again.
  substitution_at_ = kNone;
  if (options_.substitutions && !counted_ && i + 3 < n_ && text_[i + 2] == '$' && text_[i + 3] == '(') {
    token_at_ = i + 2;
    substitution_at_ = i + 2;
  }
  return make(i, i + 2, text_[i] == '$' ? TokenKind::Substitution : TokenKind::ProcessSubstitution, Quote::None,
              depth_++);
}

// Inside a quote: a run of its content, or the one token at its end.
inline Token Tokenizer::quoted() {
  using namespace tokenizer_detail;
  const Quote quote = quote_;
  std::uint16_t stop = kSingleQuote;
  if (quote == Quote::Double) stop = double_stop_;
  if (quote == Quote::Backtick) stop = kBacktick | escape_class_;
  if (quote == Quote::AnsiC) stop = kSingleQuote | escape_class_;
  const std::size_t start = i_;
  if (start == token_at_) return quoted_at(start, quote);
  const std::size_t depth = depth_;
  std::size_t i = run_end(start, stop);
  while (i < n_ && quote == Quote::Double) {
    const std::size_t passed = passed_quoted(i);
    if (passed == 0) break;
    i = run_end(i + passed, stop);
  }
  if (i == start) return quoted_at(i, quote);
  token_at_ = i;
  return make(start, i, TokenKind::Text, quote, depth);
}

// As passed_unquoted, inside double quotes: a `$` before no `(` and, counted, `$(` and `)`.
inline std::size_t Tokenizer::passed_quoted(std::size_t i) {
  const char c = text_[i];
  if (c == '$') {
    if (i + 1 >= n_ || text_[i + 1] != '(') return 1;
    if (!counted_) return 0;
    ++depth_;
    return 2;
  }
  if (c == ')' && counted_) {
    close_level();
    return 1;
  }
  return 0;
}

namespace tokenizer_detail {

// For next_piece, by quote (None, Single, Double): the classes of the bytes that are
// tokens; those at which a Text run stops; and among these, inside quotes, the ones at
// which it ends (at the others, ASCII bytes of kCooked, it goes on).
inline constexpr std::array<std::uint16_t, 3> kPieceTokens = {kSingleQuote | kDoubleQuote | kBackslash, kSingleQuote,
                                                              kDoubleQuote | kBackslash};
inline constexpr std::array<std::uint16_t, 3> kPieceStops = {
    kSingleQuote | kDoubleQuote | kBackslash | kCooked | kDollar | kAngle | kBacktick | kBrace, kSingleQuote | kCooked,
    kDoubleQuote | kBackslash | kCooked | kDollar | kAngle | kBacktick};
inline constexpr std::array<std::uint16_t, 3> kPieceEnds = {0, kSingleQuote,
                                                            kDoubleQuote | kBackslash | kDollar | kAngle | kBacktick};

}  // namespace tokenizer_detail

inline Token Tokenizer::next_piece() {
  using namespace tokenizer_detail;
  if (i_ >= n_) return Token{n_, n_, TokenKind::End, quote_, depth_};
  const std::size_t start = i_;
  const auto q = static_cast<std::size_t>(quote_);
  if ((class_of(text_[start]) & kPieceTokens[q]) != 0) return piece_token_at(start);
  std::size_t end = run_end(start + 1, kPieceStops[q]);
  while (q != 0 && end < n_ && static_cast<unsigned char>(text_[end]) < 0x80 && (class_of(text_[end]) & kPieceEnds[q]) == 0) {
    end = run_end(end + 1, kPieceStops[q]);
  }
  return make(start, end, TokenKind::Text, quote_);
}

// The quoting is the flat one at its simplest: a quote character opens or closes, and `\`
// outside single quotes is an escape.
inline Token Tokenizer::piece_token_at(std::size_t i) {
  const Quote quote = quote_;
  if (text_[i] == '\\' && quote != Quote::Single) return escape_at(i, quote);
  if (quote == Quote::None) {
    quote_ = text_[i] == '"' ? Quote::Double : Quote::Single;
    return make(i, i + 1, TokenKind::QuoteOpen, quote_);
  }
  quote_ = Quote::None;
  return make(i, i + 1, TokenKind::QuoteClose, quote);
}

// Whether `c` ends an unquoted word where nothing else is open: a blank, a line feed, a
// separator or an operator character. Defined here: the scanners ask it of every byte of a
// word.
[[nodiscard]] inline bool is_word_break(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case ';': case '&': case '|': case '(': case ')': case '<': case '>':
      return true;
    default:
      return false;
  }
}

}  // namespace block_bad_cmd_shell
