// Statement and pipeline splitting over the tokenizer's reading of quotes, escapes and
// comments.

#include <algorithm>
#include <cassert>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/tokenizer.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_shell {
namespace {

// The text being gathered for one statement or stage. Every byte the walk keeps in a piece
// follows the one kept before it (only separators and comments are left out, and both end
// the piece), so a piece is one slice of the walked text. Remembers where its first
// non-white-space character lies so the `for` test never rescans leading blanks.
class Piece {
 public:
  // Appends the bytes of one token (which never splits a character).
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
    // Its blanks in front end where its first non-blank character stands.
    const std::string_view trimmed =
        first_non_ws_ == std::string::npos ? std::string_view() : text_util::trim_end(run_.substr(first_non_ws_));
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

// Reads `text` through the tokenizer and reports its pieces to `sink`:
//   sink.piece()                    the Piece being gathered
//   sink.separate(Break)            a single `|` (Stage) or `&&`, `||`, `;`, LF, CR (Group)
//   sink.stopped()                  true once the sink wants no more pieces
// Comments are left out; everything else goes into the piece. With `track_depth`, `(` after
// a trimmed "for" opens a region in which separators and comments are ordinary until the
// parentheses balance again; parentheses are read as tokens only where one may open it.
template <typename Sink>
void walk(std::string_view text, ShellDialect dialect, bool track_depth, Sink& sink) {
  TokenizerOptions options;
  options.escape = escape_char(dialect);
  options.comments = dialect == ShellDialect::Cmd ? Comments::None : Comments::AfterBreak;
  options.parens = track_depth ? Parens::Tokens : Parens::Text;
  options.whole_quotes = true;
  options.quotes_in_text = true;
  Tokenizer tokens(text, options);
  std::size_t depth = 0;  // inside a `for ((…))` head
  for (Token t = tokens.next(); t.kind != TokenKind::End && !sink.stopped(); t = tokens.next()) {
    switch (t.kind) {
      case TokenKind::Comment:
        continue;
      case TokenKind::Separator:
      case TokenKind::And:
      case TokenKind::Or:
      case TokenKind::Pipe:
        if (depth == 0) {
          sink.separate(t.kind == TokenKind::Pipe ? Break::Stage : Break::Group);
          if (track_depth) tokens.set_parens(true);
          continue;
        }
        break;
      case TokenKind::OpenParen:  // a run of them, one level each
        if (depth > 0) {
          depth += t.length();
        } else if (sink.piece().is_for_keyword()) {
          depth = t.length();
          tokens.set_comments(false);
        }
        break;
      case TokenKind::CloseParen:
        if (depth > 0) {
          depth -= std::min(depth, t.length());
          if (depth == 0) tokens.set_comments(true);
        }
        break;
      default:
        break;
    }
    sink.piece().append_run(t.in(text));
    if (track_depth && depth == 0) tokens.set_parens(sink.piece().may_be_for_keyword());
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
