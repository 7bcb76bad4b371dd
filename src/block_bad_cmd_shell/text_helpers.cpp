#include "block_bad_cmd_shell/text_helpers.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <cstdint>
#include <limits>

#include "block_bad_cmd_shell/tokenizer.hpp"

namespace block_bad_cmd_shell {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Past the line continuations (a backslash and a line feed) at p: the shell removes them
// before it reads operators and words.
std::size_t past_continuations(std::string_view text, std::size_t p) {
  while (p + 1 < text.size() && text[p] == '\\' && text[p + 1] == '\n') p += 2;
  return p;
}

// Reads the delimiter word that follows `<<` at `op_start` (line continuations in and
// around the operator and the word removed, as the shell does). Gives the offset just past
// the word, or none when the shell would not read a plain delimiter there (an empty word, a
// word with a line feed in it, or one holding an expansion): such an operator is treated
// as no operator, which leaves the following lines visible as commands (the walk ends
// there, see Walker::heredoc_operator). With `op`, also
// fills it in (its words in part when there is none); without, only finds where the word
// ends (the walk past an operator needs no more).
std::optional<std::size_t> read_operator_word(std::string_view text, std::size_t op_start, HeredocOperator* op) {
  const std::size_t n = text.size();
  std::size_t p = past_continuations(text, past_continuations(text, op_start + 1) + 1);  // past the second `<`
  bool strip_tabs = false;
  bool quoted = false;
  if (p < n && text[p] == '-') {
    strip_tabs = true;
    ++p;
  }
  for (p = past_continuations(text, p); p < n && (text[p] == ' ' || text[p] == '\t');) {
    p = past_continuations(text, p + 1);
  }
  // The word is read straight into the operator (whose bytes a reused one keeps).
  std::string* const word = op != nullptr ? &op->exact_delimiter : nullptr;
  if (word != nullptr) word->clear();
  bool any = false;
  bool beyond_carriage_returns = false;  // some character other than a carriage return
  const auto add = [&](std::string_view bytes) {
    for (const char c : bytes) beyond_carriage_returns = beyond_carriage_returns || c != '\r';
    if (word != nullptr) word->append(bytes);
  };
  while (p < n && !is_word_break(text[p])) {
    const char ch = text[p];
    if (ch == '\\' && p + 1 < n && text[p + 1] == '\n') {  // removed: the word goes on after it
      p += 2;
      continue;
    }
    any = true;
    if (ch == '\\') {
      if (p + 1 >= n) return std::nullopt;
      quoted = true;
      add(text.substr(p + 1, 1));
      p += 2;
    } else if (ch == '\'') {
      const std::size_t close = text.find('\'', p + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view body = text.substr(p + 1, close - p - 1);
      if (body.find('\n') != std::string_view::npos) return std::nullopt;
      quoted = true;
      add(body);
      p = close + 1;
    } else if (ch == '"') {
      quoted = true;
      std::size_t q = p + 1;
      bool closed = false;
      while (q < n) {
        const char d = text[q];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d == '\n' || d == '$' || d == '`') return std::nullopt;
        if (d == '\\' && q + 1 < n) {
          const char e = text[q + 1];
          if (e == '\n') {  // removed inside double quotes too
            q += 2;
            continue;
          }
          if (e == '"' || e == '\\') {
            add(text.substr(q + 1, 1));
            q += 2;
            continue;
          }
        }
        add(text.substr(q, 1));
        ++q;
      }
      if (!closed) return std::nullopt;
      p = q + 1;
    } else if (ch == '`' || (ch == '$' && p + 1 < n &&
                             (text[p + 1] == '(' || text[p + 1] == '{' || text[p + 1] == '[' ||
                              text[p + 1] == '\'' || text[p + 1] == '"'))) {
      return std::nullopt;
    } else {
      add(text.substr(p, 1));
      ++p;
    }
  }
  // Trailing carriage returns are not part of the delimiter, and it may not be empty.
  if (!any || !beyond_carriage_returns) return std::nullopt;
  if (op != nullptr) {
    op->operator_start = op_start;
    op->strip_tabs = strip_tabs;
    op->quoted = quoted;
    const std::string& exact = op->exact_delimiter;
    std::size_t size = exact.size();
    while (exact[size - 1] == '\r') --size;
    op->delimiter.assign(exact, 0, size);
  }
  return p;
}

// The operator at `op_start` with the offset just past its word, or none (see above).
std::optional<std::pair<HeredocOperator, std::size_t>> parse_operator_word(std::string_view text,
                                                                         std::size_t op_start) {
  HeredocOperator op;
  const std::optional<std::size_t> end = read_operator_word(text, op_start, &op);
  if (!end) return std::nullopt;
  return std::make_pair(std::move(op), *end);
}

std::string_view strip_leading_tabs(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == '\t') ++i;
  return s.substr(i);
}

// What a terminator line is compared with: the operator's words and whether it strips tabs,
// read once for all the lines looked at.
struct TerminatorWords {
  std::string_view exact;
  std::string_view lenient;
  bool strip_tabs;

  explicit TerminatorWords(const HeredocOperator& op)
      : exact(op.exact_delimiter), lenient(op.delimiter), strip_tabs(op.strip_tabs) {}
};

bool exact_terminator(const TerminatorWords& words, std::string_view line) {
  return (words.strip_tabs ? strip_leading_tabs(line) : line) == words.exact;
}

bool lenient_terminator(const TerminatorWords& words, std::string_view line) {
  std::string_view t = strip_leading_tabs(line);
  while (!t.empty() && t.back() == '\r') t.remove_suffix(1);
  return t == words.lenient;
}

bool ends_with_continuation(std::string_view line) {
  std::size_t count = 0;
  while (count < line.size() && line[line.size() - 1 - count] == '\\') ++count;
  return count % 2 == 1;
}

// Finds the terminator of a body starting at `pos`. Gives none when there is none, or when
// shells could disagree on where the body ends (a terminator matched only after removing
// tabs or carriage returns the shell keeps, or a line continuation that bash joins and
// other shells do not): the body is then left unmasked rather than risk hiding commands.
std::optional<HeredocBody> find_terminator(std::string_view text, std::size_t pos, const HeredocOperator& op) {
  const std::size_t n = text.size();
  const TerminatorWords words(op);
  const bool quoted = op.quoted;
  std::string joined;
  bool joining = false;
  std::size_t line_start = pos;
  std::size_t logical_start = pos;  // where the line joined to this one by continuations starts
  while (line_start < n) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = n;
    const std::size_t next = line_end < n ? line_end + 1 : n;
    const std::string_view content = text.substr(line_start, line_end - line_start);
    const bool exact = exact_terminator(words, content);
    if (exact != lenient_terminator(words, content)) return std::nullopt;
    if (!quoted) {
      const bool cont = ends_with_continuation(content);
      if (cont || joining) {
        if (!joining) {
          joined.clear();
          logical_start = line_start;
        }
        joined.append(cont ? content.substr(0, content.size() - 1) : content);
        if (cont) {
          joining = true;
          if (exact) return std::nullopt;
          line_start = next;
          continue;
        }
        joining = false;
        if (exact_terminator(words, joined) != exact) return std::nullopt;
      } else {
        logical_start = line_start;
      }
    } else {
      logical_start = line_start;
    }
    if (exact) {
      // Continued lines that join the terminator (only continuations, as the check above
      // leaves) belong to it, not to the body.
      HeredocBody body;
      body.op = {op.operator_start, op.quoted, op.strip_tabs};
      body.body_start = pos;
      body.body_end = logical_start;
      body.end = next;
      return body;
    }
    line_start = next;
  }
  return std::nullopt;
}

// Whole: every body and comment. FirstOperator: stop at the first operator. FirstBody:
// stop at the first body found (comments are skipped over but not kept).
enum class Mode { Whole, FirstOperator, FirstBody };

struct Walk {
  HeredocScan scan;
  std::optional<HeredocOperator> first;
};

// The tokenizer follows quotes, substitutions, parameter and arithmetic expansions, so that
// `<<` is an operator only where the shell reads one and `#` a comment only where the
// shell starts one.
TokenizerOptions heredoc_reading() {
  TokenizerOptions options;
  options.nesting = true;
  options.comments = Comments::AfterBlank;
  return options;
}

// How deep backquoted commands inside one another are read (each level doubles the
// backslashes before its backquotes, so a text of a megabyte holds about twenty).
constexpr std::size_t kMaxBackquoteDepth = 32;

// Reads the here-documents and comments of a text. Every byte is read once: the words of
// the operators and the bodies after a line are read here, the rest by the tokenizer; a
// backquoted command once more, as a script of its own.
class Walker {
 public:
  Walker(std::string_view text, Mode mode, std::size_t depth = 0)
      : text_(text), mode_(mode), depth_(depth), tokens_(text, heredoc_reading()) {
    tokens_.set_line_feeds(false);  // until an operator waits for its body
  }

  Walk run() {
    for (Token t = tokens_.next(); t.kind != TokenKind::End; t = tokens_.next()) {
      if (!read(t)) return std::move(out_);
    }
    if (!pending_.empty()) out_.scan.complete = false;
    return std::move(out_);
  }

 private:
  // Takes in one token; false once the walk is over.
  bool read(const Token& t) {
    switch (t.kind) {
      case TokenKind::Comment:
        if (mode_ == Mode::FirstOperator) return false;
        if (mode_ == Mode::Whole) out_.scan.comments.emplace_back(t.begin, t.end);
        return true;
      case TokenKind::InputRedirection:
        return std::count(text_.begin() + static_cast<std::ptrdiff_t>(t.begin),
                          text_.begin() + static_cast<std::ptrdiff_t>(t.end), '<') != 2 ||
               heredoc_operator(t.begin);
      case TokenKind::Separator:
        return line_end(t.end);
      case TokenKind::Backquote:
        return mode_ == Mode::FirstOperator || backquote(t);
      default:
        return true;
    }
  }
  bool heredoc_operator(std::size_t at);
  bool line_end(std::size_t next_line);
  bool backquote(const Token& t);

  std::string_view text_;
  Mode mode_;
  std::size_t depth_;  // backquoted commands around the text
  Tokenizer tokens_;
  Walk out_;
  // Offsets of the operators whose bodies start after the current line. An operator is
  // read again (a pure function of the text and its offset) when its body is looked for,
  // so a line holding many operators costs no list of parsed operators.
  std::vector<std::size_t> pending_;
  HeredocOperator operator_;  // the one whose body is looked for
};

// `<<` at `at`: an operator when a plain delimiter word follows, whose body starts after
// the line; the reading goes on past the word.
bool Walker::heredoc_operator(std::size_t at) {
  if (mode_ == Mode::FirstOperator) {
    if (auto parsed = parse_operator_word(text_, at)) {
      out_.first = std::move(parsed->first);
      return false;
    }
  } else if (const std::optional<std::size_t> end = read_operator_word(text_, at, nullptr)) {
    // Looking for the first body, only the first operator waiting for its body matters:
    // its terminator is searched first, and either way the walk ends.
    if (mode_ == Mode::Whole || pending_.empty()) pending_.push_back(at);
    tokens_.set_line_feeds(true);
    tokens_.resume_at(*end);
  } else {
    // The shell may still read a body here (`<<""` ends at the first empty line), which
    // can hold a `<<`, a quote or a `#` it never reads as one: taken as such, their body,
    // quote or comment would hide the lines the shell runs after. Nothing after it is
    // masked or taken as a comment.
    out_.scan.complete = false;
    return false;
  }
  return true;
}

// A line feed before `next_line`: the bodies of the line's operators follow it, one after
// another.
bool Walker::line_end(std::size_t next_line) {
  if (pending_.empty() || mode_ == Mode::FirstOperator) return true;
  std::size_t pos = next_line;
  // Room for this line's bodies at once (a line may hold thousands of operators).
  std::vector<HeredocBody>& bodies = out_.scan.bodies;
  if (bodies.size() + pending_.size() > bodies.capacity()) {
    bodies.reserve(std::max(bodies.size() + pending_.size(), 2 * bodies.capacity()));
  }
  for (const std::size_t op_start : pending_) {
    // Read into one operator for all: its words' bytes are kept from one to the next.
    HeredocOperator& op = operator_;
    (void)read_operator_word(text_, op_start, &op);
    auto body = find_terminator(text_, pos, op);
    if (!body) {
      out_.scan.complete = false;
      return false;
    }
    pos = body->end;
    bodies.push_back(std::move(*body));
    if (mode_ == Mode::FirstBody) return false;
  }
  pending_.clear();
  tokens_.set_line_feeds(false);
  tokens_.resume_at(pos);
  return true;
}

// The backquoted command `t`: the shell finds its end first, then removes the backslash
// before `$`, a backquote and a backslash (and `"` inside double quotes) and reads what is
// left as a script. Its comments and here-documents are read there and reported at the
// offsets of the bytes they came from.
bool Walker::backquote(const Token& t) {
  if (depth_ >= kMaxBackquoteDepth) {
    out_.scan.complete = false;
    return false;
  }
  const std::size_t from = t.begin + 1;
  const std::size_t to = std::min(tokens_.quote_end(from, Quote::Backtick), text_.size());
  const std::string_view body = text_.substr(from, to - from);
  // The script and, where escapes were removed, the offset each of its bytes came from
  // (one more for its end).
  std::string script;
  std::vector<std::size_t> source;
  const bool escaped = body.find('\\') != std::string_view::npos;
  if (escaped) {
    const std::string_view removed = t.quote == Quote::Double ? "$`\\\"" : "$`\\";
    script.reserve(body.size());
    source.reserve(body.size() + 1);
    for (std::size_t k = 0; k < body.size(); ++k) {
      source.push_back(from + k);
      if (body[k] == '\\' && k + 1 < body.size() && removed.find(body[k + 1]) != std::string_view::npos) ++k;
      script.push_back(body[k]);
    }
    source.push_back(to);
  }
  const auto at = [&](std::size_t offset) { return escaped ? source[offset] : from + offset; };
  Walk inner = Walker(escaped ? std::string_view(script) : body, mode_, depth_ + 1).run();
  for (const auto& [begin, end] : inner.scan.comments) out_.scan.comments.emplace_back(at(begin), at(end));
  for (HeredocBody& b : inner.scan.bodies) {
    b.op.operator_start = at(b.op.operator_start);
    b.body_start = at(b.body_start);
    b.body_end = at(b.body_end);
    b.end = at(b.end);
    out_.scan.bodies.push_back(b);
  }
  if (!inner.scan.complete) out_.scan.complete = false;
  return inner.scan.complete && !(mode_ == Mode::FirstBody && !inner.scan.bodies.empty());
}

Walk walk(std::string_view text, Mode mode) { return Walker(text, mode).run(); }

// Eight bytes of text as one number, and the top bit of each of its bytes that equals `c`
// (exactly those: no carry crosses bytes, each byte's sum staying below 0x100).
std::uint64_t load8(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
std::uint64_t bytes_equal(std::uint64_t word, char c) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = word ^ (0x0101010101010101ULL * static_cast<unsigned char>(c));  // zero where equal
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// How many bytes of `text` equal `c`, eight bytes at a time (each level of a nested
// command counts its parentheses this way).
std::size_t count_byte(std::string_view text, char c) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    // One per such byte, summed into the top byte by the multiplication.
    count += static_cast<std::size_t>(((bytes_equal(load8(text.data() + i), c) >> 7) * 0x0101010101010101ULL) >> 56);
  }
  for (; i < text.size(); ++i) count += text[i] == c ? 1 : 0;
  return count;
}

// The matching `)` of every `(` of a text (quotes ignored), kept for the parentheses only
// (not for every byte): their offsets in text order, each with its match or none. Sized
// once from a count (a list grown by doubling never fits in the blocks it freed while
// growing, so each evaluation level would take fresh memory); eight bytes without a
// parenthesis are passed at once.
class ParenMatches {
 public:
  explicit ParenMatches(std::string_view text) {
    const std::size_t count = count_byte(text, '(');
    if (count == 0 || count_byte(text, ')') == 0) return;  // nothing matches: every lookup finds none
    opens_ = std::make_unique_for_overwrite<std::uint32_t[]>(count);
    closes_ = std::make_unique_for_overwrite<std::uint32_t[]>(count);
    // Indices into opens_ still waiting for their `)`, the last on top.
    const auto waiting = std::make_unique_for_overwrite<std::uint32_t[]>(count);
    std::size_t depth = 0;
    const char* data = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
      if (i + 8 <= n) {
        const std::uint64_t word = load8(data + i);
        if ((bytes_equal(word, '(') | bytes_equal(word, ')')) == 0) {
          i += 8;
          continue;
        }
      }
      for (const std::size_t end = std::min(i + 8, n); i < end; ++i) {
        if (data[i] == '(') {
          waiting[depth++] = static_cast<std::uint32_t>(size_);
          opens_[size_] = static_cast<std::uint32_t>(i);
          closes_[size_] = kNone32;
          ++size_;
        } else if (data[i] == ')' && depth > 0) {
          closes_[waiting[--depth]] = static_cast<std::uint32_t>(i);
        }
      }
    }
  }

  // The offset of the `)` matching the `(` at `open`, or kNone. Most lookups ask for the
  // parenthesis after the one asked for last: it is tried before a search.
  [[nodiscard]] std::size_t at(std::size_t open) {
    const std::uint32_t* const first = opens_.get();
    const std::uint32_t* const last = first + size_;
    std::size_t index = last_ + 1;
    if (index >= size_ || first[index] != open) {
      const std::uint32_t* const it = std::lower_bound(first, last, open);
      if (it == last || *it != open) return kNone;
      index = static_cast<std::size_t>(it - first);
    }
    last_ = index;
    const std::uint32_t close = closes_[index];
    return close == kNone32 ? kNone : close;
  }

 private:
  static constexpr std::uint32_t kNone32 = static_cast<std::uint32_t>(-1);
  std::unique_ptr<std::uint32_t[]> opens_;
  std::unique_ptr<std::uint32_t[]> closes_;
  std::size_t size_ = 0;
  std::size_t last_ = static_cast<std::size_t>(-1);  // the index found last
};

// How substitutions are found: `$(`, `<(`, `>(` and backquotes (in which `\` escapes the
// next character) and nothing else, quotes and operators read as text.
TokenizerOptions substitution_reading() {
  TokenizerOptions options;
  options.escape_unquoted = false;
  options.quotes = false;
  options.operators = false;
  options.backtick_quotes = true;
  options.substitutions = true;
  options.whole_quotes = true;
  return options;
}

// For every `(` of the text, the offset of its matching `)` (or kNone); quotes ignored.
// For texts too long for 32-bit offsets (never a hook payload).
std::vector<std::size_t> match_parens(std::string_view text) {
  std::vector<std::size_t> match(text.size(), kNone);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      open.push_back(i);
    } else if (text[i] == ')' && !open.empty()) {
      match[open.back()] = i;
      open.pop_back();
    }
  }
  return match;
}

// The matches of ParenMatches (or of match_parens for a text too long for it), worked out
// on the first lookup.
class LazyParenMatches {
 public:
  explicit LazyParenMatches(std::string_view text) : text_(text) {}

  [[nodiscard]] std::size_t at(std::size_t open) {
    if (sparse_) return sparse_->at(open);
    return at_first(open);
  }

 private:
  [[gnu::noinline]] std::size_t at_first(std::size_t open) {
    if (text_.size() >= static_cast<std::size_t>(std::numeric_limits<std::uint32_t>::max())) {
      if (dense_.empty()) dense_ = match_parens(text_);
      return dense_[open];
    }
    sparse_.emplace(text_);
    return sparse_->at(open);
  }

  std::string_view text_;
  std::optional<ParenMatches> sparse_;
  std::vector<std::size_t> dense_;
};

}  // namespace

HeredocScan scan_heredocs(std::string_view text) { return walk(text, Mode::Whole).scan; }

std::optional<HeredocOperator> find_heredoc_operator(std::string_view line) {
  if (line.size() < 2) return std::nullopt;
  return walk(line, Mode::FirstOperator).first;
}

std::optional<std::string> find_heredoc_delimiter(std::string_view line) {
  auto op = find_heredoc_operator(line);
  if (!op) return std::nullopt;
  return std::move(op->delimiter);
}

bool may_hold_heredoc_operator(std::string_view text) {
  return text.find("<<") != std::string_view::npos || text.find("<\\\n") != std::string_view::npos;
}

bool has_heredoc_body(std::string_view text) {
  if (!may_hold_heredoc_operator(text)) return false;
  return !walk(text, Mode::FirstBody).scan.bodies.empty();
}

std::string strip_heredoc_bodies(std::string_view text) {
  if (!may_hold_heredoc_operator(text)) return std::string(text);
  return strip_heredoc_bodies(text, scan_heredocs(text));
}

std::string strip_heredoc_bodies(std::string_view text, const HeredocScan& scan) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (const HeredocBody& body : scan.bodies) {
    std::size_t cut = body.body_start;
    // A terminator that ends the text without a line feed takes the line feed before the
    // body along, so the result reads as the kept lines joined with line feeds.
    if (body.end == text.size() && text.back() != '\n' && cut > pos && text[cut - 1] == '\n') --cut;
    out.append(text.substr(pos, cut - pos));
    pos = body.end;
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<ParenBalanced> extract_paren_balanced(std::string_view text, std::size_t open) {
  if (open >= text.size() || text[open] != '(') return std::nullopt;
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (--depth == 0) return ParenBalanced{std::string(text.substr(open + 1, i - open - 1)), i + 1};
    }
  }
  return std::nullopt;
}

void mask_heredoc_bodies_preserving_offsets(std::string& text, const HeredocScan& scan, HeredocMask mask) {
  // Every byte becomes a blank but line feeds and carriage returns, eight bytes at a time,
  // then one at a time.
  const auto blank = [&](std::size_t from, std::size_t to) {
    char* const bytes = text.data();
    to = std::min(to, text.size());
    std::size_t i = from;
    for (; i + 8 <= to; i += 8) {
      const std::uint64_t word = load8(bytes + i);
      const std::uint64_t kept = ((bytes_equal(word, '\n') | bytes_equal(word, '\r')) >> 7) * 0xFF;
      const std::uint64_t blanked = (word & kept) | (0x2020202020202020ULL & ~kept);
      std::memcpy(bytes + i, &blanked, sizeof blanked);
    }
    for (; i < to; ++i) {
      const char c = bytes[i];
      bytes[i] = c == '\n' || c == '\r' ? c : ' ';
    }
  };
  for (const HeredocBody& body : scan.bodies) blank(body.body_start, body.end);
  if (mask.comments) {
    for (const auto& [from, to] : scan.comments) blank(from, to);
  }
}

std::string mask_heredoc_bodies_and_comments(std::string_view text, const HeredocScan& scan) {
  std::string out(text);
  mask_heredoc_bodies_preserving_offsets(out, scan, HeredocMask{});
  return out;
}

std::vector<std::string> scan_command_substitutions(std::string_view text) {
  std::vector<std::string> bodies;
  for (const std::string_view body : scan_command_substitution_views(text)) bodies.emplace_back(body);
  return bodies;
}

std::vector<std::string_view> scan_command_substitution_views(std::string_view text) {
  std::vector<std::string_view> bodies;
  // Every substitution opens with a `(` or a backquote: a text with neither has none (two
  // byte searches instead of a reading).
  if (text.find('(') == std::string_view::npos && text.find('`') == std::string_view::npos) return bodies;
  const std::size_t n = text.size();
  LazyParenMatches matches(text);
  const auto match_of = [&](std::size_t open) { return matches.at(open); };
  Tokenizer tokens(text, substitution_reading());
  for (Token t = tokens.next(); t.kind != TokenKind::End; t = tokens.next()) {
    if (t.kind == TokenKind::Quoted) {  // a backquote
      if (tokens.quote() == Quote::Backtick) break;  // it never closes
      bodies.push_back(text.substr(t.begin + 1, t.length() - 2));
      continue;
    }
    if (t.kind != TokenKind::Substitution && t.kind != TokenKind::ProcessSubstitution) continue;
    const std::size_t i = t.begin;
    if (text[i] == '$' && i + 2 < n && text[i + 2] == '(' && match_of(i + 2) != kNone &&
        match_of(i + 1) == match_of(i + 2) + 1) {
      // An arithmetic expansion `$((…))`: its own text is no command, but the shell runs
      // the substitutions inside it, so the reading goes on within it.
      continue;
    }
    const std::size_t close = match_of(i + 1);
    if (close == kNone) continue;
    bodies.push_back(text.substr(i + 2, close - i - 2));
    tokens.resume_at(close + 1);
  }
  return bodies;
}

}  // namespace block_bad_cmd_shell
