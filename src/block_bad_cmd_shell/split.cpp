// Statement and pipeline splitting: one walk over the text as Unicode scalar values,
// tracking quotes, escapes and comments.

#include <array>
#include <cassert>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_shell/shell.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_shell {
namespace {

// ASCII bytes other than quotes, comment signs and separators, and other than "(" where it
// may open a `for ((…))` head: outside quotes (and outside such a head) each is appended as
// it is and changes no state but the previous character.
constexpr std::array<bool, 256> plain_bytes(bool track_depth) {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x80; ++b) table[static_cast<std::size_t>(b)] = true;
  for (const char c : {'\'', '"', '#', '&', '|', '\n', '\r', ';'}) table[static_cast<unsigned char>(c)] = false;
  if (track_depth) table[static_cast<unsigned char>('(')] = false;
  return table;
}
constexpr std::array<bool, 256> kPlainBytes = plain_bytes(false);
constexpr std::array<bool, 256> kPlainBytesTrackingDepth = plain_bytes(true);

bool may_precede_comment(char32_t c) {
  return c == '&' || c == '(' || c == ')' || c == ';' || c == '|' || text_util::is_unicode_whitespace(c);
}

// The text being gathered for one statement or stage. Every byte the walk keeps in a piece
// follows the one kept before it (only separators and comments are left out, and both end
// the piece), so a piece is one slice of the walked text. Remembers where its first
// non-white-space character lies so the `for` test never rescans leading blanks.
class Piece {
 public:
  void append(std::string_view bytes, char32_t c) {
    if (first_non_ws_ == std::string::npos && !text_util::is_unicode_whitespace(c)) first_non_ws_ = run_.size();
    extend(bytes);
  }

  // Appends bytes that hold no character split across the run's ends (any bytes inside
  // quotes, after the opening quote was appended; plain ASCII outside them).
  void append_run(std::string_view bytes) {
    if (first_non_ws_ == std::string::npos) {
      for (std::size_t k = 0; k < bytes.size();) {
        const text_util::Scalar s = text_util::decode_at(bytes, k);
        if (!text_util::is_unicode_whitespace(s.value)) {
          first_non_ws_ = run_.size() + k;
          break;
        }
        k += s.length;
      }
    }
    extend(bytes);
  }

  // False once the piece can no longer trim to "for": its first non-blank character is
  // there and is no "f" (that character never changes until the piece is taken).
  [[nodiscard]] bool may_be_for_keyword() const {
    return first_non_ws_ == std::string::npos || text_util::ascii_lower(run_[first_non_ws_]) == 'f';
  }

  // Whether the piece, trimmed, is "for" in any ASCII case.
  [[nodiscard]] bool is_for_keyword() const {
    // The trimmed piece would start with its first non-blank character: an "f" or "F".
    if (first_non_ws_ == std::string::npos || first_non_ws_ + 3 > run_.size() ||
        text_util::ascii_lower(run_[first_non_ws_]) != 'f') {
      return false;
    }
    const std::string_view trimmed_end = text_util::trim_end(run_);
    if (trimmed_end.size() < first_non_ws_) return false;
    return text_util::iequals_ascii(trimmed_end.substr(first_non_ws_), "for");
  }

  // The piece trimmed (possibly empty); empties the piece.
  [[nodiscard]] std::string_view take() {
    const std::string_view trimmed = text_util::trim(run_);
    run_ = {};
    first_non_ws_ = std::string::npos;
    return trimmed;
  }

 private:
  void extend(std::string_view bytes) {
    if (run_.data() == nullptr) {
      run_ = bytes;
      return;
    }
    assert(run_.data() + run_.size() == bytes.data());
    run_ = std::string_view(run_.data(), run_.size() + bytes.size());
  }

  std::string_view run_;
  std::size_t first_non_ws_ = std::string::npos;
};

enum class Break { Stage, Group };

// Walks `text` and reports its pieces to `sink`:
//   sink.piece()                    the Piece being gathered
//   sink.separate(Break)            a single `|` (Stage) or `&&`, `||`, `;`, LF, CR (Group)
//   sink.stopped()                  true once the sink wants no more pieces
// With `track_depth`, `(` after a trimmed "for" opens a region in which separators and
// comments are ordinary until the parentheses balance again. The main loop passes runs of
// bytes that change no state; each character that may is read in a step of its own.
template <typename Sink>
class Walker {
 public:
  Walker(std::string_view text, ShellDialect dialect, bool track_depth, Sink& sink)
      : text_(text),
        n_(text.size()),
        escape_(static_cast<unsigned char>(escape_char(dialect))),
        escape_byte_(static_cast<char>(escape_)),
        comments_(dialect != ShellDialect::Cmd),
        track_depth_(track_depth),
        sink_(sink) {}

  void run() {
    while (i_ < n_ && !sink_.stopped()) {
      if (pass_plain_run()) continue;
      const text_util::Scalar s = text_util::decode_at(text_, i_);
      const Char ch{s.value, text_.substr(i_, s.length), i_ + s.length};
      if (quote_ != 0) {
        quoted_char(ch);
      } else {
        unquoted_char(ch);
      }
    }
  }

 private:
  // The character at i: its value, its bytes, and the offset after it.
  struct Char {
    char32_t value;
    std::string_view bytes;
    std::size_t next;
  };

  void step_past(const Char& ch) {
    prev_ = ch.value;
    has_prev_ = true;
    i_ = ch.next;
  }
  void keep(const Char& ch) {
    sink_.piece().append(ch.bytes, ch.value);
    step_past(ch);
  }

  // Runs of bytes that change no state: inside quotes everything but the closing quote
  // and (in double quotes) the escape; outside them plain ASCII (see plain_bytes) other
  // than the escape. False when none starts at i.
  bool pass_plain_run() {
    if (quote_ != 0) {
      std::size_t j = i_;
      while (j < n_ && static_cast<unsigned char>(text_[j]) != quote_ && !(quote_ == '"' && text_[j] == escape_byte_)) {
        ++j;
      }
      if (j == i_) return false;
      sink_.piece().append_run(text_.substr(i_, j - i_));
      i_ = j;
      return true;
    }
    if (track_depth_ && depth_ > 0) return false;
    // "(" stops the run only where it could open a `for ((…))` head.
    const std::array<bool, 256>& plain =
        track_depth_ && sink_.piece().may_be_for_keyword() ? kPlainBytesTrackingDepth : kPlainBytes;
    std::size_t j = i_;
    while (j < n_ && plain[static_cast<unsigned char>(text_[j])] && text_[j] != escape_byte_) ++j;
    if (j == i_) return false;
    sink_.piece().append_run(text_.substr(i_, j - i_));
    prev_ = static_cast<unsigned char>(text_[j - 1]);
    has_prev_ = true;
    i_ = j;
    return true;
  }

  // An escape character and the character after it go into the piece together.
  void take_escaped_pair(const Char& ch) {
    const text_util::Scalar following = text_util::decode_at(text_, ch.next);
    sink_.piece().append(ch.bytes, ch.value);
    sink_.piece().append(text_.substr(ch.next, following.length), following.value);
    prev_ = following.value;
    has_prev_ = true;
    i_ = ch.next + following.length;
  }

  void quoted_char(const Char& ch) {
    if (quote_ == '"' && ch.value == escape_ && ch.next < n_) return take_escaped_pair(ch);
    sink_.piece().append(ch.bytes, ch.value);
    if (ch.value == quote_) quote_ = 0;
    step_past(ch);
  }

  void unquoted_char(const Char& ch) {
    const char32_t c = ch.value;
    if (c == '\'' || c == '"') {
      quote_ = c;
      return keep(ch);
    }
    if (c == escape_ && ch.next < n_) return take_escaped_pair(ch);
    if (track_depth_ && depth_ > 0) {
      if (c == ')') --depth_;
      if (c == '(') ++depth_;
      return keep(ch);
    }
    if (c == '#' && comments_ && (!has_prev_ || may_precede_comment(prev_))) return comment(ch);
    separator_or_char(ch);
  }

  // A comment runs to the end of its line and is left out of the piece.
  void comment(const Char& ch) {
    std::size_t j = ch.next;
    while (j < n_ && text_[j] != '\n' && text_[j] != '\r') ++j;
    depth_ = 0;
    has_prev_ = true;
    prev_ = j > ch.next ? static_cast<unsigned char>(text_[j - 1]) : ch.value;
    i_ = j;
  }

  void separator_or_char(const Char& ch) {
    const char32_t c = ch.value;
    if ((c == '&' || c == '|') && ch.next < n_ && static_cast<unsigned char>(text_[ch.next]) == c) {
      sink_.separate(Break::Group);
      depth_ = 0;
      step_past(Char{c, {}, ch.next + 1});
      return;
    }
    if (c == '|') {
      sink_.separate(Break::Stage);
      depth_ = 0;
    } else if (c == '\n' || c == '\r' || c == ';') {
      sink_.separate(Break::Group);
      depth_ = 0;
    } else if (c == '(' && track_depth_ && sink_.piece().is_for_keyword()) {
      sink_.piece().append(ch.bytes, c);
      depth_ = 1;
    } else {
      sink_.piece().append(ch.bytes, c);
    }
    step_past(ch);
  }

  std::string_view text_;
  std::size_t n_;
  char32_t escape_;
  char escape_byte_;
  bool comments_;
  bool track_depth_;
  Sink& sink_;
  char32_t quote_ = 0;
  std::size_t depth_ = 0;
  bool has_prev_ = false;
  char32_t prev_ = 0;
  std::size_t i_ = 0;
};

template <typename Sink>
void walk(std::string_view text, ShellDialect dialect, bool track_depth, Sink& sink) {
  Walker<Sink>(text, dialect, track_depth, sink).run();
}

// Hands each statement to a visitor as it is found.
struct SegmentSink {
  Piece current;
  const std::function<bool(std::string_view)>& visit;
  bool stop = false;

  Piece& piece() { return current; }
  [[nodiscard]] bool stopped() const { return stop; }
  void separate(Break) {
    const std::string_view statement = current.take();
    if (!statement.empty() && !stop) stop = !visit(statement);
  }
};

struct PipelineSink {
  Piece current;
  std::vector<std::string> stages;
  std::vector<std::vector<std::string>> groups;

  Piece& piece() { return current; }
  [[nodiscard]] static bool stopped() { return false; }
  void separate(Break kind) {
    const std::string_view stage = current.take();
    if (!stage.empty()) stages.emplace_back(stage);
    if (kind == Break::Group && !stages.empty()) {
      groups.push_back(std::move(stages));
      stages.clear();
    }
  }
};

}  // namespace

void for_each_shell_segment(std::string_view text, ShellDialect dialect,
                            const std::function<bool(std::string_view)>& visit) {
  SegmentSink sink{{}, visit};
  walk(text, dialect, /*track_depth=*/true, sink);
  sink.separate(Break::Group);
}

std::vector<std::string> split_shell_segments(std::string_view text, ShellDialect dialect) {
  std::vector<std::string> out;
  for_each_shell_segment(text, dialect, [&](std::string_view statement) {
    out.emplace_back(statement);
    return true;
  });
  return out;
}

std::vector<std::vector<std::string>> split_pipeline_groups(std::string_view text, ShellDialect dialect) {
  PipelineSink sink;
  walk(text, dialect, /*track_depth=*/false, sink);
  sink.separate(Break::Group);
  return std::move(sink.groups);
}

}  // namespace block_bad_cmd_shell
