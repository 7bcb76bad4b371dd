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
// comments are ordinary until the parentheses balance again.
template <typename Sink>
void walk(std::string_view text, ShellDialect dialect, bool track_depth, Sink& sink) {
  const char32_t escape = static_cast<unsigned char>(escape_char(dialect));
  const bool comments = dialect != ShellDialect::Cmd;
  const std::size_t n = text.size();
  char32_t quote = 0;
  std::size_t depth = 0;
  bool has_prev = false;
  char32_t prev = 0;
  std::size_t i = 0;

  // An escape character and the character after it go into the piece together.
  const auto take_escaped_pair = [&](std::string_view escape_bytes, char32_t escape_char, std::size_t next) {
    const text_util::Scalar following = text_util::decode_at(text, next);
    sink.piece().append(escape_bytes, escape_char);
    sink.piece().append(text.substr(next, following.length), following.value);
    prev = following.value;
    has_prev = true;
    i = next + following.length;
  };

  const auto escape_byte = static_cast<char>(escape);

  while (i < n && !sink.stopped()) {
    // Fast paths over runs of bytes that change no state: inside quotes everything but the
    // closing quote and (in double quotes) the escape; outside them plain ASCII (see
    // plain_bytes) other than the escape.
    if (quote != 0) {
      std::size_t j = i;
      while (j < n && static_cast<unsigned char>(text[j]) != quote && !(quote == '"' && text[j] == escape_byte)) ++j;
      if (j > i) {
        sink.piece().append_run(text.substr(i, j - i));
        i = j;
        continue;
      }
    } else if (!(track_depth && depth > 0)) {
      // "(" stops the run only where it could open a `for ((…))` head.
      const std::array<bool, 256>& plain =
          track_depth && sink.piece().may_be_for_keyword() ? kPlainBytesTrackingDepth : kPlainBytes;
      std::size_t j = i;
      while (j < n && plain[static_cast<unsigned char>(text[j])] && text[j] != escape_byte) ++j;
      if (j > i) {
        sink.piece().append_run(text.substr(i, j - i));
        prev = static_cast<unsigned char>(text[j - 1]);
        has_prev = true;
        i = j;
        continue;
      }
    }

    const text_util::Scalar s = text_util::decode_at(text, i);
    const char32_t c = s.value;
    const std::string_view bytes = text.substr(i, s.length);
    const std::size_t next = i + s.length;

    if (quote != 0) {
      if (quote == '"' && c == escape && next < n) {
        take_escaped_pair(bytes, c, next);
        continue;
      }
      sink.piece().append(bytes, c);
      if (c == quote) quote = 0;
      prev = c;
      has_prev = true;
      i = next;
      continue;
    }

    if (c == '\'' || c == '"') {
      sink.piece().append(bytes, c);
      quote = c;
      prev = c;
      has_prev = true;
      i = next;
      continue;
    }

    if (c == escape && next < n) {
      take_escaped_pair(bytes, c, next);
      continue;
    }

    if (track_depth && depth > 0) {
      if (c == ')') --depth;
      if (c == '(') ++depth;
      sink.piece().append(bytes, c);
      prev = c;
      has_prev = true;
      i = next;
      continue;
    }

    if (c == '#' && comments && (!has_prev || may_precede_comment(prev))) {
      std::size_t j = next;
      while (j < n && text[j] != '\n' && text[j] != '\r') ++j;
      depth = 0;
      has_prev = true;
      prev = j > next ? static_cast<unsigned char>(text[j - 1]) : c;
      i = j;
      continue;
    }

    if ((c == '&' || c == '|') && next < n && static_cast<unsigned char>(text[next]) == c) {
      sink.separate(Break::Group);
      depth = 0;
      prev = c;
      has_prev = true;
      i = next + 1;
      continue;
    }
    if (c == '|') {
      sink.separate(Break::Stage);
      depth = 0;
    } else if (c == '\n' || c == '\r' || c == ';') {
      sink.separate(Break::Group);
      depth = 0;
    } else if (c == '(' && track_depth && sink.piece().is_for_keyword()) {
      sink.piece().append(bytes, c);
      depth = 1;
    } else {
      sink.piece().append(bytes, c);
    }
    prev = c;
    has_prev = true;
    i = next;
  }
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
