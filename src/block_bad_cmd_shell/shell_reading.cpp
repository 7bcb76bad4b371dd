#include "block_bad_cmd_shell/shell_reading.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include "text_util/text_util.hpp"

namespace block_bad_cmd_shell {

namespace {

// What each byte is to the reader, looked up once per byte in the loops that scan words.
enum ByteClass : std::uint8_t {
  kBlank = 1U << 0,     // space, tab
  kMeta = 1U << 1,      // ends an unquoted word: blank, line feed, ; & | ( ) < >
  kQuoting = 1U << 2,   // quotes, escapes or expands: ' " \ $ `
  kNameStart = 1U << 3, // letter or _
  kDigit = 1U << 4,
};

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> table{};
  const auto add = [&](std::string_view bytes, std::uint8_t cls) {
    for (const char c : bytes) table[static_cast<unsigned char>(c)] |= cls;
  };
  add(" \t", kBlank);
  add(" \t\n;&|()<>", kMeta);
  add("'\"\\$`", kQuoting);
  add("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_", kNameStart);
  add("0123456789", kDigit);
  return table;
}();

constexpr bool has_class(char c, std::uint8_t cls) { return (kByteClasses[static_cast<unsigned char>(c)] & cls) != 0; }

constexpr bool is_blank(char c) { return has_class(c, kBlank); }

// Characters that end an unquoted word.
constexpr bool is_metachar(char c) { return has_class(c, kMeta); }

constexpr bool is_name_start(char c) { return has_class(c, kNameStart); }
constexpr bool is_name_char(char c) { return has_class(c, kNameStart | kDigit); }
constexpr bool is_digit(char c) { return has_class(c, kDigit); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the escapes of a `$'...'` body.
std::string decode_ansi_c(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c != '\\' || i + 1 >= body.size()) {
      out += c;
      continue;
    }
    const char e = body[++i];
    switch (e) {
      case '"': case '\'': case '\\': case '?': out += e; continue;
      case 'a': out += '\a'; continue;
      case 'b': out += '\b'; continue;
      case 'e': case 'E': out += '\x1b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      default: break;
    }
    if (e == 'x' || e == 'u' || e == 'U') {
      const std::size_t most = e == 'x' ? 2 : (e == 'u' ? 4 : 8);
      std::uint32_t value = 0;
      std::size_t n = 0;
      while (n < most && i + 1 + n < body.size() && hex_value(body[i + 1 + n]) >= 0) {
        value = value * 16 + static_cast<std::uint32_t>(hex_value(body[i + 1 + n]));
        ++n;
      }
      if (n == 0) {
        out += '\\';
        out += e;
        continue;
      }
      i += n;
      if (value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) append_utf8(out, value);
      continue;
    }
    if (e >= '0' && e <= '7') {
      std::uint32_t value = static_cast<std::uint32_t>(e - '0');
      std::size_t n = 1;
      while (n < 3 && i + n < body.size() && body[i + n] >= '0' && body[i + n] <= '7') {
        value = value * 8 + static_cast<std::uint32_t>(body[i + n] - '0');
        ++n;
      }
      i += n - 1;
      append_utf8(out, value);
      continue;
    }
    out += '\\';
    out += e;
  }
  return out;
}

// The commands read and not yet handed on, kept in the reading's list. Commands handed to
// a visitor stay in the list past its end, emptied, and the next commands are read into
// them: their lists keep the room they grew, so a long run of short statements allocates
// nothing and builds and destroys no command.
class CommandList {
 public:
  explicit CommandList(std::vector<ShellCommand>& store) : store_(store) {}

  [[nodiscard]] std::size_t size() const { return size_; }
  ShellCommand& operator[](std::size_t index) { return store_[index]; }
  ShellCommand* begin() { return store_.data(); }
  ShellCommand* end() { return store_.data() + size_; }

  // A new command at the end, with no word, assignment or redirection and not backgrounded
  // (its other fields are the reader's to set). The lists of the commands before it stay
  // where they are when the list grows: a word read into one of them keeps its place while
  // the commands of its substitutions are added.
  ShellCommand& push() {
    if (size_ == store_.size()) {
      ShellCommand& command = store_.emplace_back();
      command.words.reserve(4);  // most commands have a few words: one block, not three
    } else {
      ShellCommand& command = store_[size_];
      command.assignments.clear();
      command.words.clear();
      command.redirections.clear();
      command.background = false;
    }
    return store_[size_++];
  }

  // Drops the command at `index`; those after it move up one.
  void erase(std::size_t index) {
    const auto first = store_.begin() + static_cast<std::ptrdiff_t>(index);
    std::rotate(first, first + 1, store_.begin() + static_cast<std::ptrdiff_t>(size_));
    --size_;
  }

  void clear() { size_ = 0; }

  // Leaves in the reading's list the commands read and nothing after them.
  void trim() {
    while (store_.size() > size_) store_.pop_back();
  }

 private:
  std::vector<ShellCommand>& store_;
  std::size_t size_ = 0;
};

// What a nested reading shares with the reading of the whole text.
struct Shared {
  ShellReading& out;
  CommandList commands{out.commands};
  // When set, finished commands are handed here and dropped (at separators of the text
  // itself, where no command is still being read) instead of kept.
  const std::function<bool(const ShellCommand&)>* visit = nullptr;
  bool stopped = false;  // the visitor asked to stop
  std::size_t next_pipeline = 0;
  std::size_t next_body = 1;
  std::size_t copy_budget = 0;  // bytes that backquoted bodies with escapes may still copy
};

// Where the commands read by one list run.
struct Place {
  ShellContext context = ShellContext::Top;
  bool session_shell = true;
  std::size_t depth = 0;  // substitution depth
  std::size_t body = 0;
  std::size_t nesting = 0;  // every kind of nesting, for the cap
};

// A here-document waiting for its body at the next line feed. Its delimiter is the cooked
// target of its redirection, read where it is kept (a list of its own when the body is only
// skipped): one operator after another on a line holds no copy of each delimiter.
struct PendingHeredoc {
  std::size_t command = 0;     // index into the commands, or npos when its body is only skipped
  std::size_t redirection = 0; // index into that command's redirections, or into the skipped delimiters
  bool strip_tabs = false;
  // The delimiter is unquoted: the shell removes the line continuations of the body, so a
  // line ending in one is read with the next before it is compared with the delimiter.
  bool joins_lines = false;
};

// Whether a body line ends in a line continuation: an odd number of backslashes at its end.
bool ends_in_continuation(std::string_view line) {
  const std::size_t kept = line.find_last_not_of('\\');
  const std::size_t backslashes = line.size() - (kept == std::string_view::npos ? 0 : kept + 1);
  return backslashes % 2 == 1;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One past the last `&` of `text` that a reading could take for a lone `&` (one that sends
// the and-or list before it to the background), 0 when there is none. Every `&` counts but
// those of a pair `&&` alone in its run that stands at the start or after a blank, a line
// feed, a letter, a digit or one of `_./-)}'"`: nothing read in front of such a pair (an
// operator like `>&` or `|&`, an escape, a `$`) can end between its two bytes, so it is read
// as `&&` or as part of a word.
std::size_t after_last_lone_ampersand(std::string_view text) {
  static constexpr std::array<bool, 256> kPairLead = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (const char c : std::string_view(" \t\n_./-)}'\"")) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  std::size_t end = text.size();  // the `&` looked for stands before it
  while (end > 0) {
    const std::size_t at = text_util::last_of(text, '&', end);
    if (at == std::string_view::npos) return 0;
    const bool second_of_pair = at >= 1 && text[at - 1] == '&' && (at + 1 == text.size() || text[at + 1] != '&') &&
                                (at == 1 || kPairLead[static_cast<unsigned char>(text[at - 2])]);
    if (!second_of_pair) return at + 1;
    end = at - 1;
  }
  return 0;
}

class Reader {
 public:
  // `fixed_span`: for a backquoted body read from a copy, every span is the whole body's
  // span in the outer text (offsets inside the copy do not map back).
  Reader(std::string_view text, std::size_t base, std::optional<std::pair<std::size_t, std::size_t>> fixed_span,
         Shared& shared)
      : text_(text), base_(base), fixed_(fixed_span), shared_(shared) {}

  void read_all(const Place& place) {
    read_list(place, Closer::End);
    if (!pending_.empty()) {
      // Operators on the last line: no body follows.
      shared_.out.complete = false;
      pending_.clear();
      skipped_delimiters_.clear();
    }
    if (root_) flush();
  }

  // The reader of the whole text (not of a backquoted body).
  void make_root() { root_ = true; }

 private:
  enum class Closer { End, Paren, Word };

  std::string_view text_;
  std::size_t base_;
  std::optional<std::pair<std::size_t, std::size_t>> fixed_;
  Shared& shared_;
  std::size_t pos_ = 0;
  std::vector<PendingHeredoc> pending_;
  std::vector<std::string> skipped_delimiters_;  // of the pending here-documents only skipped
  bool root_ = false;
  // Past this offset no `&` of the text can background an and-or list: a command read there
  // keeps its marks once its and-or list goes on with `&&` or `||` (see after_last_lone_ampersand).
  // Worked out at the first such operator where commands could be handed on.
  std::optional<std::size_t> lone_ampersand_end_;

  // Hands the finished commands to the visitor. Only at a separator of the whole text with
  // no here-document waiting: nothing read later refers to them. Only the reader of the
  // whole text flushes, in its own list, where no other reading is under way: when the
  // visitor stops, moving its cursor to the end ends the reading.
  void flush() {
    if (shared_.visit == nullptr || shared_.stopped) return;
    for (const ShellCommand& command : commands()) {
      if (!(*shared_.visit)(command)) {
        shared_.stopped = true;
        pos_ = text_.size();
        break;
      }
    }
    commands().clear();
  }

  // At `&&` or `||` past the last `&` that could send an and-or list to the background:
  // the commands of the list read so far keep their marks, and are handed on now (a long
  // chain of `a && b && ...` is never held read whole). Whether they were.
  [[gnu::noinline]] bool hand_on_and_or_list(const Place& place) {
    if (!may_flush(place)) return false;
    if (!lone_ampersand_end_) lone_ampersand_end_ = after_last_lone_ampersand(text_);
    if (pos_ < *lone_ampersand_end_) return false;
    flush();
    return true;
  }

  bool may_flush(const Place& place) const {
    return root_ && shared_.visit != nullptr && place.nesting == 0 && pending_.empty();
  }

  ShellReading& out() { return shared_.out; }
  CommandList& commands() { return shared_.commands; }

  std::size_t at(std::size_t offset) const { return fixed_ ? fixed_->first : base_ + offset; }
  std::size_t at_end(std::size_t offset) const { return fixed_ ? fixed_->second : base_ + offset; }

  bool eof() const { return pos_ >= text_.size(); }
  char peek_at(std::size_t offset) const { return offset < text_.size() ? text_[offset] : '\0'; }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool looking_at(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  // Blanks and line continuations.
  void skip_blanks() {
    while (!eof()) {
      if (is_blank(text_[pos_])) {
        ++pos_;
      } else if (text_[pos_] == '\\' && peek(1) == '\n') {
        pos_ += 2;
      } else {
        break;
      }
    }
  }

  void skip_comment() {
    while (!eof() && text_[pos_] != '\n') ++pos_;
  }

  // The bare run of characters at the cursor that could be a reserved word, when a
  // delimiter follows it.
  std::string_view peek_bare() const {
    std::size_t j = pos_;
    while (j < text_.size() && !has_class(text_[j], kMeta | kQuoting)) ++j;
    // `{` and `}` are reserved only as whole words: `{a,b}` is not.
    if (j < text_.size() && has_class(text_[j], kQuoting)) return {};
    return text_.substr(pos_, j - pos_);
  }

  // Here-document bodies of the operators read on the line that just ended (the cursor is
  // just past its line feed).
  void read_pending_bodies() {
    for (const PendingHeredoc& doc : pending_) {
      ShellRedirection* redirection = nullptr;
      std::string_view delimiter;
      if (doc.command == kNone) {
        delimiter = skipped_delimiters_[doc.redirection];
      } else if (doc.command < commands().size() && doc.redirection < commands()[doc.command].redirections.size()) {
        redirection = &commands()[doc.command].redirections[doc.redirection];
        delimiter = redirection->target.cooked;
      }
      bool ended = false;
      const std::size_t body_begin = pos_;
      std::size_t body_end = pos_;
      std::string joined;  // the lines of a continued line read so far, without their continuations
      while (!eof()) {
        std::size_t line_end = text_.find('\n', pos_);
        const bool last = line_end == std::string_view::npos;
        if (last) line_end = text_.size();
        std::string_view line = text_.substr(pos_, line_end - pos_);
        pos_ = last ? text_.size() : line_end + 1;
        if (doc.strip_tabs) {
          while (line.starts_with('\t')) line.remove_prefix(1);
        }
        if (doc.joins_lines && !last && ends_in_continuation(line)) {
          joined.append(line.substr(0, line.size() - 1));
          continue;
        }
        if (!joined.empty()) {
          joined.append(line);
          line = joined;
        }
        std::string_view bare = line;
        if (bare.ends_with('\r') && bare.substr(0, bare.size() - 1) == delimiter) bare.remove_suffix(1);
        if (bare == delimiter) {
          ended = true;
          break;
        }
        body_end = pos_;
        joined.clear();
      }
      if (!ended) out().complete = false;
      if (redirection != nullptr) {
        // Into the redirection's body, empty until now.
        take_body_lines(redirection->body, text_.substr(body_begin, body_end - body_begin), doc.strip_tabs);
        redirection->body_begin = at(body_begin);
        redirection->body_end = at_end(body_end);
      }
    }
    pending_.clear();
    skipped_delimiters_.clear();
  }

  // Appends to `body` the lines of a here-document's body, `lines` (each ended by a line feed
  // but maybe the last), every line with a line feed after it and, for `<<-`, without the tabs
  // in front. Taken at once where the body is the text as written.
  static void take_body_lines(std::string& body, std::string_view lines, bool strip_tabs) {
    const bool unended = !lines.empty() && lines.back() != '\n';
    body.reserve(body.size() + lines.size() + (unended ? 1 : 0));
    if (!strip_tabs) {
      body.append(lines);
      if (unended) body += '\n';
      return;
    }
    while (!lines.empty()) {
      std::size_t line_end = lines.find('\n');
      if (line_end == std::string_view::npos) line_end = lines.size();
      std::string_view line = lines.substr(0, line_end);
      lines.remove_prefix(std::min(line_end + 1, lines.size()));
      while (line.starts_with('\t')) line.remove_prefix(1);
      body.append(line);
      body += '\n';
    }
  }

  // Skips a balanced construct without reading commands in it (past the nesting cap).
  // `open`/`close` are the bracket pair; quotes are heeded. The cursor is just past the
  // opening bracket; ends just past the matching close (or at the end of the text).
  void skip_balanced(char open, char close) {
    out().complete = false;
    std::size_t level = 1;
    char quote = 0;
    while (!eof()) {
      const char c = text_[pos_++];
      if (quote == 0) {  // outside quotes, the brackets looked for first
        if (c == open) {
          ++level;
        } else if (c == close) {
          if (--level == 0) return;
        } else if (c == '\\') {
          ++pos_;
        } else if (c == '\'' || c == '"' || c == '`') {
          quote = c;
        }
        continue;
      }
      if (quote == '\'') {
        if (c == '\'') quote = 0;
        continue;
      }
      if (c == '\\') {
        ++pos_;
      } else if (c == quote) {
        quote = 0;
      }
    }
    pos_ = std::min(pos_, text_.size());
  }

  // `((...))` and `$((...))`: arithmetic, skipped to the matching `))` (the cursor just past
  // the two opening parentheses). Substitutions inside are read.
  void skip_arithmetic(const Place& place) {
    std::size_t level = 2;
    while (!eof()) {
      const char c = text_[pos_];
      if (c == '$' && peek(1) == '(' ) {
        read_dollar(place, nullptr);
        continue;
      }
      if (c == '`') {
        read_backquote(place, nullptr);
        continue;
      }
      ++pos_;
      if (c == '(') {
        ++level;
      } else if (c == ')' && --level == 0) {
        return;
      }
    }
    out().complete = false;
  }

  // A nested list (`$(...)`, `<(...)`, a subshell): the cursor is just past its `(`; ends
  // just past its `)`.
  void read_nested_list(Place place) {
    if (place.nesting >= kShellReadingMaxDepth) {
      skip_balanced('(', ')');
      return;
    }
    ++place.nesting;
    read_list(place, Closer::Paren);
  }

  Place substitution_place(const Place& outer) {
    Place place = outer;
    place.context = ShellContext::Substitution;
    place.session_shell = false;
    place.depth = outer.depth + 1;
    place.body = shared_.next_body++;
    return place;
  }

  // `$...` at the cursor, inside or outside double quotes: appends its raw text to `word`
  // (when given) and reads the commands of substitutions in it.
  void read_dollar(const Place& place, ShellWord* word) {
    const std::size_t start = pos_;
    const char next = peek(1);
    if (next == '(') {
      if (peek(2) == '(') {
        pos_ += 3;
        skip_arithmetic(place);
      } else {
        pos_ += 2;
        read_nested_list(substitution_place(place));
      }
    } else if (next == '{') {
      pos_ += 2;
      read_parameter(place);
    } else if (is_name_start(next)) {
      pos_ += 2;
      while (!eof() && is_name_char(text_[pos_])) ++pos_;
    } else if (is_digit(next) || next == '?' || next == '@' || next == '*' || next == '#' || next == '$' ||
               next == '!' || next == '-' || next == '_') {
      pos_ += 2;
    } else {
      pos_ += 1;  // a lone `$` is itself
      if (word != nullptr) word->cooked += '$';
      return;
    }
    if (word != nullptr) {
      if (next == '(' || next == '{') {
        append_substitution_text(place, *word, text_.substr(start, pos_ - start), next == '(' && peek_at(start + 2) == '(' ? 3 : 2);
        word->substitutions.emplace_back(at(start), at_end(pos_));
      } else {
        word->cooked.append(text_.substr(start, pos_ - start));
      }
      word->has_expansion = true;
    }
  }

  // The rest of a `${...}` (the cursor just past `${`): a quoting context of its own, with
  // quotes, escapes and substitutions inside, up to the matching `}`.
  void read_parameter(const Place& place) {
    if (place.nesting >= kShellReadingMaxDepth) {
      skip_balanced('{', '}');
      return;
    }
    Place inner = place;
    ++inner.nesting;
    while (!eof()) {
      const char c = text_[pos_];
      if (c == '}') {
        ++pos_;
        return;
      }
      if (c == '\\') {
        pos_ = std::min(pos_ + 2, text_.size());
      } else if (c == '\'') {
        const std::size_t close = text_.find('\'', pos_ + 1);
        if (close == std::string_view::npos) {
          pos_ = text_.size();
          break;
        }
        pos_ = close + 1;
      } else if (c == '"') {
        ++pos_;
        read_double_quoted(inner, nullptr);
      } else if (c == '$') {
        read_dollar(inner, nullptr);
      } else if (c == '`') {
        read_backquote(inner, nullptr);
      } else {
        ++pos_;
      }
    }
    out().complete = false;
  }

  // The rest of a `"..."` (the cursor just past its `"`). Inlined where words are read:
  // a word of many short quotes calls it once per quote.
  [[gnu::always_inline]] void read_double_quoted(const Place& place, ShellWord* word) {
    while (!eof()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c == '\\') {
        const char e = peek(1);
        if (e == '\n') {
          pos_ += 2;
          continue;
        }
        if (e == '"' || e == '\\' || e == '$' || e == '`') {
          if (word != nullptr) word->cooked += e;
          pos_ += 2;
          continue;
        }
        if (word != nullptr) word->cooked += '\\';
        ++pos_;
        continue;
      }
      if (c == '$') {
        read_dollar(place, word);
        continue;
      }
      if (c == '`') {
        read_backquote(place, word);
        continue;
      }
      // A run of bytes that stand for themselves here, taken at once.
      std::size_t run = pos_ + 1;
      while (run < text_.size() && (!has_class(text_[run], kQuoting) || text_[run] == '\'')) ++run;
      if (word != nullptr) word->cooked.append(text_.substr(pos_, run - pos_));
      pos_ = run;
    }
    out().complete = false;
  }

  // A backquoted substitution at the cursor: its body, with `\``, `\\` and `\$` unescaped,
  // is read as a text of its own.
  void read_backquote(const Place& place, ShellWord* word) {
    const std::size_t start = pos_;
    ++pos_;
    std::size_t j = pos_;
    bool escapes = false;
    while (j < text_.size() && text_[j] != '`') {
      if (text_[j] == '\\' && j + 1 < text_.size()) {
        escapes = true;
        j += 2;
      } else {
        ++j;
      }
    }
    const bool closed = j < text_.size();
    if (!closed) out().complete = false;
    const std::size_t body_end = std::min(j, text_.size());
    pos_ = closed ? j + 1 : text_.size();
    if (word != nullptr) {
      append_substitution_text(place, *word, text_.substr(start, pos_ - start), 1);
      word->has_expansion = true;
      word->substitutions.emplace_back(at(start), at_end(pos_));
    }
    const std::string_view body = text_.substr(start + 1, body_end - start - 1);
    if (place.nesting >= kShellReadingMaxDepth) {
      out().complete = false;
      return;
    }
    Place inner = substitution_place(place);
    ++inner.nesting;
    if (!escapes) {
      Reader nested(body, at(start + 1), fixed_, shared_);
      nested.read_all(inner);
      return;
    }
    if (body.size() > shared_.copy_budget) {
      out().complete = false;
      return;
    }
    shared_.copy_budget -= body.size();
    std::string copy;
    copy.reserve(body.size());
    for (std::size_t k = 0; k < body.size(); ++k) {
      if (body[k] == '\\' && k + 1 < body.size() &&
          (body[k + 1] == '`' || body[k + 1] == '\\' || body[k + 1] == '$')) {
        ++k;
      }
      copy += body[k];
    }
    const auto span = fixed_ ? *fixed_ : std::make_pair(at(start), at_end(pos_));
    Reader nested(copy, 0, span, shared_);
    nested.read_all(inner);
  }

  // Appends a substitution's text, `raw`, to a word of a command read at `place`. A word
  // keeps the text of each substitution in it, which holds the words of the substitutions
  // nested in it: past kShellReadingFullTextDepth only the brackets are kept, so that deep
  // nesting does not copy the command once per level (the commands inside are read all
  // the same).
  static void append_substitution_text(const Place& place, ShellWord& word, std::string_view raw,
                                       std::size_t opening) {
    if (place.depth < kShellReadingFullTextDepth) {
      word.cooked.append(raw);
      return;
    }
    word.cooked.append(raw.substr(0, opening));
    if (raw.size() > opening) word.cooked += raw.back();
  }

  // Whether `c`, inside a word, is taken as it stands: not a metacharacter, quote, escape
  // or expansion.
  static bool stands_for_itself(char c) { return !has_class(c, kMeta | kQuoting); }

  // One word at the cursor (which is not at a metacharacter, except `<(`/`>(`). The word
  // ends at an unquoted metacharacter.
  ShellWord read_word(const Place& place) {
    ShellWord word;
    read_word_into(word, place);
    return word;
  }

  // The same, read into `word` (a new one).
  void read_word_into(ShellWord& word, const Place& place, bool assignment_value_parens = false) {
    if (!read_plain_word(word)) read_any_word(word, place, assignment_value_parens);
  }

  // A word of any kind: quotes, escapes and expansions in it.
  void read_any_word(ShellWord& word, const Place& place, bool assignment_value_parens) {
    const std::size_t start = pos_;
    while (!eof()) {
      const char c = text_[pos_];
      if (stands_for_itself(c)) {
        if (c == '~' && pos_ == start) word.has_expansion = true;
        // A run of bytes that stand for themselves, taken at once.
        std::size_t run = pos_ + 1;
        while (run < text_.size() && stands_for_itself(text_[run])) ++run;
        word.cooked.append(text_.substr(pos_, run - pos_));
        pos_ = run;
        continue;
      }
      if (c == '\'') {
        word.quoted = true;
        const std::size_t close = single_quote_close(pos_ + 1);
        if (close == std::string_view::npos) {
          word.cooked.append(text_.substr(pos_ + 1));
          pos_ = text_.size();
          out().complete = false;
          break;
        }
        word.cooked.append(text_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        continue;
      }
      if (c == '"') {
        word.quoted = true;
        ++pos_;
        read_double_quoted(place, &word);
        continue;
      }
      if ((c == '<' || c == '>') && peek(1) == '(') {
        // A process substitution.
        const std::size_t from = pos_;
        pos_ += 2;
        read_nested_list(substitution_place(place));
        append_substitution_text(place, word, text_.substr(from, pos_ - from), 2);
        word.has_expansion = true;
        word.substitutions.emplace_back(at(from), at_end(pos_));
        continue;
      }
      if (c == '(' && assignment_value_parens && word.cooked.ends_with('=') && pos_ > start) {
        // `NAME=(...)`: an array's values.
        const std::size_t from = pos_;
        ++pos_;
        read_words_to_paren(place, WordsToParen::ArrayValues);
        word.cooked.append(text_.substr(from, pos_ - from));
        continue;
      }
      if (is_metachar(c)) break;
      if (c == '\\') {
        if (peek(1) == '\n') {
          pos_ += 2;
          continue;
        }
        word.quoted = true;
        if (pos_ + 1 < text_.size()) word.cooked += text_[pos_ + 1];
        pos_ = std::min(pos_ + 2, text_.size());
        continue;
      }
      if (c == '$' && peek(1) == '\'') {
        word.quoted = true;
        std::size_t j = pos_ + 2;
        while (j < text_.size() && text_[j] != '\'') j += text_[j] == '\\' ? 2 : 1;
        if (j >= text_.size()) {
          word.cooked.append(decode_ansi_c(text_.substr(pos_ + 2)));
          pos_ = text_.size();
          out().complete = false;
          break;
        }
        word.cooked.append(decode_ansi_c(text_.substr(pos_ + 2, j - pos_ - 2)));
        pos_ = j + 1;
        continue;
      }
      if (c == '$' && peek(1) == '"') {
        word.quoted = true;
        pos_ += 2;
        read_double_quoted(place, &word);
        continue;
      }
      if (c == '$') {
        read_dollar(place, &word);
        continue;
      }
      // The one byte left: a backquote.
      read_backquote(place, &word);
    }
    word.begin = at(start);
    word.end = at_end(pos_);
  }

  // The `'` at or after `from` (npos when there is none): the end of a single quote whose
  // text starts there. Most such quotes are short: a few bytes are looked at before a search.
  std::size_t single_quote_close(std::size_t from) const {
    const std::size_t near = std::min(from + 8, text_.size());
    for (std::size_t j = from; j < near; ++j) {
      if (text_[j] == '\'') return j;
    }
    return near < text_.size() ? text_.find('\'', near) : std::string_view::npos;
  }

  // Most words are bytes that stand for themselves up to a blank or an operator: such a
  // word at the cursor is taken whole into `word` (a new one). False, and nothing read,
  // for any other.
  bool read_plain_word(ShellWord& word) {
    const std::size_t start = pos_;
    const std::size_t size = text_.size();
    std::size_t end = start;
    while (end < size && stands_for_itself(text_[end])) ++end;
    if (end == start || text_[start] == '~') return false;
    if (end < size) {
      // A quote or an expansion goes on in the word; `(` may open an array's values, `<(`
      // and `>(` a process substitution in it.
      const char c = text_[end];
      if (!is_metachar(c) || c == '(' || ((c == '<' || c == '>') && peek_at(end + 1) == '(')) return false;
    }
    word.cooked.append(text_.data() + start, end - start);
    word.begin = at(start);
    word.end = at_end(end);
    pos_ = end;
    return true;
  }

  // Words read up to a `)`: an array's values (`NAME=(...)`), between which comments and
  // any operator may stand, or a case item's patterns, between which only `|` may.
  enum class WordsToParen : bool { ArrayValues, CasePatterns };

  // The words up to and past their `)` (the cursor past any `(` before them).
  void read_words_to_paren(const Place& place, WordsToParen words) {
    while (true) {
      skip_blanks();
      if (eof()) {
        out().complete = false;
        return;
      }
      const char c = text_[pos_];
      if (c == ')') {
        ++pos_;
        return;
      }
      if (c == '\n') {
        ++pos_;
        continue;
      }
      if (words == WordsToParen::ArrayValues) {
        if (c == '#') {
          skip_comment();
          continue;
        }
        if (is_metachar(c) && !((c == '<' || c == '>') && peek(1) == '(')) {
          ++pos_;
          continue;
        }
      } else if (is_metachar(c)) {
        if (c != '|') out().complete = false;
        ++pos_;
        continue;
      }
      (void)read_word(place);
    }
  }

  static bool is_assignment(std::string_view raw) {
    // The name and `=` (or `+=`, or `[...]=`) must stand unquoted in the text.
    std::size_t k = 0;
    if (raw.empty() || !is_name_start(raw[0])) return false;
    while (k < raw.size() && is_name_char(raw[k])) ++k;
    if (k < raw.size() && raw[k] == '[') {
      const std::size_t close = raw.find(']', k);
      if (close == std::string_view::npos) return false;
      k = close + 1;
    }
    if (k < raw.size() && raw[k] == '+') ++k;
    return k < raw.size() && raw[k] == '=';
  }

  // The redirection operator `s` starts with, the longest one: "<<<", "<<-", "<<", "<>",
  // "<&", "<", ">>", ">|", ">&", ">", "&>>" or "&>" (static text, kept as it is in the
  // redirections read).
  static std::optional<std::string_view> redirection_operator(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const char second = s.size() > 1 ? s[1] : '\0';
    const char third = s.size() > 2 ? s[2] : '\0';
    switch (s[0]) {
      case '<':
        if (second == '<') return third == '<' ? "<<<" : (third == '-' ? "<<-" : "<<");
        if (second == '>') return "<>";
        if (second == '&') return "<&";
        return "<";
      case '>':
        if (second == '>') return ">>";
        if (second == '|') return ">|";
        if (second == '&') return ">&";
        return ">";
      case '&':
        if (second == '>') return third == '>' ? "&>>" : "&>";
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  // A redirection at the cursor (its operator); `fd` read before it. Appended to the
  // redirections of the command at index `command` (only read when kNone).
  void read_redirection(const Place& place, int fd, std::size_t command) {
    const std::string_view op = *redirection_operator(text_.substr(pos_));
    pos_ += op.size();
    if (command == kNone) {
      ShellRedirection skipped;
      read_redirection_target(skipped, place, op, fd, kNone, 0);
      return;
    }
    // Read in place, as a word is: the commands of substitutions in the target go after
    // this command, which leaves its redirection list where it is.
    std::vector<ShellRedirection>& redirections = commands()[command].redirections;
    const std::size_t index = redirections.size();
    read_redirection_target(redirections.emplace_back(), place, op, fd, command, index);
  }

  // The rest of a redirection whose operator `op` was just read, into `redirection` (a new
  // one), the `index`th of the command at index `command`.
  void read_redirection_target(ShellRedirection& redirection, const Place& place, std::string_view op, int fd,
                               std::size_t command, std::size_t index) {
    redirection.fd = fd;
    redirection.op = op;
    skip_blanks();
    if (!eof() && !(is_metachar(text_[pos_]) && !((text_[pos_] == '<' || text_[pos_] == '>') && peek(1) == '('))) {
      read_word_into(redirection.target, place);
    } else {
      out().complete = false;  // an operator without its word
    }
    // "<<<", "<<-" and "<<" are the operators that start with "<<".
    const bool here = op.size() >= 2 && op[0] == '<' && op[1] == '<';
    if (here && op.size() == 3 && op[2] == '<') {
      redirection.body = redirection.target.cooked;
    } else if (here) {
      PendingHeredoc& doc = pending_.emplace_back();
      doc.strip_tabs = op.size() == 3;
      doc.joins_lines = !redirection.target.quoted;
      doc.command = command;
      doc.redirection = index;
      if (command == kNone) {
        doc.redirection = skipped_delimiters_.size();
        skipped_delimiters_.push_back(redirection.target.cooked);
      }
    }
  }

  // Redirections after a compound command (`} >x`, `done <<EOF`): read, not kept.
  void read_compound_tail(const Place& place) {
    while (true) {
      skip_blanks();
      if (eof()) return;
      const std::size_t save = pos_;
      int fd = -1;
      while (!eof() && is_digit(text_[pos_])) ++pos_;
      if (pos_ > save) fd = 0;
      if (!redirection_operator(text_.substr(pos_)) || ((peek() == '<' || peek() == '>') && peek(1) == '(')) {
        pos_ = save;
        return;
      }
      read_redirection(place, fd, kNone);
    }
  }

  // Marks the commands from `first` on as run outside the session's shell.
  void mark_outside(std::size_t first, bool background) {
    for (std::size_t k = first; k < commands().size(); ++k) {
      commands()[k].session_shell = false;
      if (background) commands()[k].background = true;
    }
  }

  // The list up to its closer. `Closer::Word` lists end at one of `words` read as a
  // reserved word at the start of a command.
  bool read_list(const Place& place, Closer closer, std::initializer_list<std::string_view> words = {},
                 bool case_items = false) {
    std::size_t andor_start = commands().size();
    std::size_t pipeline_start = commands().size();
    std::size_t stage = 0;
    std::size_t pipeline = shared_.next_pipeline++;
    bool expect_pattern = case_items;
    const auto flush_at_separator = [&] {
      if (may_flush(place)) {
        flush();
        pipeline_start = 0;
      }
      andor_start = commands().size();
    };
    const auto end_pipeline = [&] {
      if (stage > 0) mark_outside(pipeline_start, false);
      stage = 0;
      pipeline = shared_.next_pipeline++;
      pipeline_start = commands().size();
    };
    while (true) {
      skip_blanks();
      if (eof()) {
        end_pipeline();
        if (closer != Closer::End) out().complete = false;
        return false;
      }
      const char c = text_[pos_];
      if (c == '#') {
        skip_comment();
        continue;
      }
      if (c == '\n') {
        ++pos_;
        if (!pending_.empty()) read_pending_bodies();
        end_pipeline();
        flush_at_separator();
        continue;
      }
      if (c == ';') {
        const char next = peek(1);
        if (next == ';' && peek(2) == '&') {
          pos_ += 3;
        } else if (next == ';' || next == '&') {
          pos_ += 2;
        } else {
          ++pos_;
          end_pipeline();
          flush_at_separator();
          continue;
        }
        end_pipeline();
        andor_start = commands().size();
        if (case_items) expect_pattern = true;
        continue;
      }
      if ((c == '&' || c == '|') && peek(1) == c) {
        pos_ += 2;
        end_pipeline();
        if (hand_on_and_or_list(place)) pipeline_start = andor_start = 0;
        continue;
      }
      if (c == '&' && peek(1) != '>') {
        ++pos_;
        end_pipeline();
        mark_outside(andor_start, true);
        flush_at_separator();
        continue;
      }
      if (c == '|') {
        pos_ += peek(1) == '&' ? 2 : 1;
        if (stage == 0) mark_outside(pipeline_start, false);
        ++stage;
        continue;
      }
      if (c == ')') {
        if (closer == Closer::Paren) {
          ++pos_;
          end_pipeline();
          return true;
        }
        ++pos_;  // stray
        out().complete = false;
        continue;
      }
      if (expect_pattern) {
        // A case item's patterns up to its `)`; `esac` ends the case.
        if (peek_bare() == "esac") {
          pos_ += 4;
          return true;
        }
        if (c == '(') ++pos_;
        read_words_to_paren(place, WordsToParen::CasePatterns);
        expect_pattern = false;
        continue;
      }
      const auto may_close = [c](std::string_view word) { return word[0] == c; };
      if (closer == Closer::Word && std::any_of(words.begin(), words.end(), may_close)) {
        const std::string_view bare = peek_bare();
        if (!bare.empty() && std::find(words.begin(), words.end(), bare) != words.end()) {
          pos_ += bare.size();
          end_pipeline();
          return true;
        }
      }
      const std::size_t before = commands().size();
      read_element(place, pipeline, stage);
      if (stage > 0) mark_outside(before, false);
    }
  }

  // A list nested in a compound command, with one more level of nesting.
  bool read_compound_list(Place place, std::initializer_list<std::string_view> closers, bool case_items = false) {
    if (place.nesting >= kShellReadingMaxDepth) {
      // Too deep to take apart: the rest is not read.
      out().complete = false;
      pos_ = text_.size();
      return false;
    }
    ++place.nesting;
    return read_list(place, Closer::Word, closers, case_items);
  }

  // Whether `bare` is one of the reserved words read_element and read_compound know: any
  // other word starts a simple command.
  static bool is_reserved(std::string_view bare) {
    switch (bare.size()) {
      case 1:
        return bare == "!" || bare == "{" || bare == "}";
      case 2:
        return bare == "do" || bare == "fi" || bare == "if" || bare == "[[";
      case 3:
        return bare == "for";
      case 4:
        return bare == "then" || bare == "else" || bare == "elif" || bare == "time" || bare == "done" ||
               bare == "esac" || bare == "case";
      case 5:
        return bare == "while" || bare == "until";
      case 6:
        return bare == "coproc" || bare == "select";
      case 8:
        return bare == "function";
      default:
        return false;
    }
  }
  // Whether a reserved word may start with `c`: most command names are ruled out by their
  // first letter.
  static bool may_start_reserved(char c) {
    switch (c) {
      case '!': case '{': case '}': case '[': case 'c': case 'd': case 'e': case 'f': case 'i': case 's':
      case 't': case 'u': case 'w':
        return true;
      default:
        return false;
    }
  }

  // One element of a pipeline: reserved words in front, then a compound or a simple command.
  void read_element(const Place& place, std::size_t pipeline, std::size_t stage) {
    // Most commands are told simple by their first byte.
    const char first = peek();
    const bool plain = !eof() && !is_blank(first) && first != '\\' && first != '(' && !may_start_reserved(first);
    switch (plain ? Lead::Simple : skip_leading_reserved_words()) {
      case Lead::Ended:
        return;
      case Lead::Simple:
        function_pending_ = false;
        read_simple(place, pipeline, stage);
        return;
      case Lead::Compound:
        read_compound(place, pipeline, stage);
        return;
    }
  }

  // What stands after the reserved words that only lead a command.
  enum class Lead : unsigned char { Simple, Compound, Ended };

  // Steps over `!`, `then`, `do`, `else`, `elif`, `time [-p] [--]` and `coproc [NAME]`.
  Lead skip_leading_reserved_words() {
    while (true) {
      skip_blanks();
      if (eof()) return Lead::Ended;
      const char first = text_[pos_];
      // Most commands are told from their first byte, without looking further.
      if (!may_start_reserved(first) && first != '(') return Lead::Simple;
      const std::string_view bare = peek_bare();
      if (!is_reserved(bare) && first != '(') return Lead::Simple;
      if (bare == "!" || bare == "then" || bare == "do" || bare == "else" || bare == "elif") {
        pos_ += bare.size();
        continue;
      }
      if (bare == "time") {
        pos_ += bare.size();
        while (true) {
          skip_blanks();
          const std::string_view option = peek_bare();
          if (option == "-p" || option == "--") {
            pos_ += option.size();
            continue;
          }
          break;
        }
        continue;
      }
      if (bare == "coproc") {
        pos_ += bare.size();
        skip_blanks();
        const std::string_view name = peek_bare();
        if (!name.empty() && is_name_start(name[0]) &&
            std::all_of(name.begin(), name.end(), [](char ch) { return is_name_char(ch); })) {
          std::size_t j = pos_ + name.size();
          while (j < text_.size() && is_blank(text_[j])) ++j;
          if (j < text_.size() && (text_[j] == '{' || text_[j] == '(')) pos_ = j;
        }
        continue;
      }
      // Closers of lists this one is not inside: nothing to run.
      if (bare == "}" || bare == "fi" || bare == "done" || bare == "esac") {
        pos_ += bare.size();
        out().complete = false;
        return Lead::Ended;
      }
      return Lead::Compound;
    }
  }

  // A compound command (or a simple one whose first word only looked reserved).
  void read_compound(const Place& place, std::size_t pipeline, std::size_t stage) {
    const char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      if (peek() == '(') {
        ++pos_;
        skip_arithmetic(place);
      } else {
        Place inner = place;
        inner.context = ShellContext::Subshell;
        inner.session_shell = false;
        read_nested_list(inner);
      }
      read_compound_tail(place);
      return;
    }
    const std::string_view bare = peek_bare();
    if (bare == "{") {
      ++pos_;
      Place inner = place;
      inner.context = place.context == ShellContext::Function && function_pending_ ? ShellContext::Function
                                                                                   : ShellContext::BraceGroup;
      function_pending_ = false;
      read_compound_list(inner, {"}"});
      read_compound_tail(place);
      return;
    }
    function_pending_ = false;
    if (bare == "if") {
      pos_ += 2;
      read_compound_list(place, {"fi"});
      read_compound_tail(place);
      return;
    }
    if (bare == "while" || bare == "until") {
      pos_ += bare.size();
      read_compound_list(place, {"done"});
      read_compound_tail(place);
      return;
    }
    if (bare == "for" || bare == "select") {
      pos_ += bare.size();
      read_loop_head(place);
      read_compound_list(place, {"done"});
      read_compound_tail(place);
      return;
    }
    if (bare == "case") {
      pos_ += 4;
      skip_blanks();
      if (!eof() && !is_metachar(text_[pos_])) (void)read_word(place);
      // Line feeds may stand before `in`.
      while (true) {
        skip_blanks();
        if (!eof() && text_[pos_] == '\n') {
          ++pos_;
          continue;
        }
        break;
      }
      if (peek_bare() == "in") pos_ += 2;
      read_compound_list(place, {"esac"}, true);
      read_compound_tail(place);
      return;
    }
    if (bare == "function") {
      pos_ += bare.size();
      skip_blanks();
      if (!eof() && !is_metachar(text_[pos_])) (void)read_word(place);
      skip_blanks();
      if (looking_at("(")) {
        std::size_t j = pos_ + 1;
        while (j < text_.size() && is_blank(text_[j])) ++j;
        if (j < text_.size() && text_[j] == ')') pos_ = j + 1;
      }
      read_function_body(place, pipeline, stage);
      return;
    }
    if (bare == "[[") {
      read_condition(place, pipeline, stage);
      return;
    }
    read_simple(place, pipeline, stage);
  }

  bool function_pending_ = false;

  void read_function_body(Place place, std::size_t pipeline, std::size_t stage) {
    if (place.nesting >= kShellReadingMaxDepth) {
      out().complete = false;
      pos_ = text_.size();
      return;
    }
    ++place.nesting;
    while (true) {
      skip_blanks();
      if (!eof() && text_[pos_] == '\n') {
        ++pos_;
        if (!pending_.empty()) read_pending_bodies();
        continue;
      }
      break;
    }
    place.context = ShellContext::Function;
    function_pending_ = true;
    read_element(place, pipeline, stage);
    function_pending_ = false;
  }

  // `for NAME in words` or `for ((...))` up to the separator before `do`.
  void read_loop_head(const Place& place) {
    skip_blanks();
    if (looking_at("((")) {
      pos_ += 2;
      skip_arithmetic(place);
      return;
    }
    while (true) {
      skip_blanks();
      if (eof()) return;
      const char c = text_[pos_];
      if (c == ';' || c == '\n') {
        ++pos_;
        return;
      }
      if (peek_bare() == "do") return;
      if (is_metachar(c)) {
        ++pos_;
        continue;
      }
      (void)read_word(place);
    }
  }

  // `[[ ... ]]`: one command whose operators are words.
  void read_condition(const Place& place, std::size_t pipeline, std::size_t stage) {
    const std::size_t index = begin_command(place, pipeline, stage);
    while (true) {
      skip_blanks();
      if (eof()) {
        out().complete = false;
        break;
      }
      const char c = text_[pos_];
      if (c == '\n') {
        ++pos_;
        continue;
      }
      if (is_metachar(c) && !((c == '<' || c == '>') && peek(1) == '(')) {
        std::size_t j = pos_ + 1;
        if (j < text_.size() && (text_[j] == c && (c == '&' || c == '|'))) ++j;
        ShellWord op;
        op.cooked = std::string(text_.substr(pos_, j - pos_));
        op.begin = at(pos_);
        op.end = at_end(j);
        pos_ = j;
        commands()[index].words.push_back(std::move(op));
        continue;
      }
      ShellWord word = read_word(place);
      const bool last = word.cooked == "]]" && !word.quoted;
      commands()[index].words.push_back(std::move(word));
      if (last) break;
    }
    finish_command(index);
    read_compound_tail(place);
  }

  std::size_t begin_command(const Place& place, std::size_t pipeline, std::size_t stage) {
    ShellCommand& command = commands().push();
    command.context = place.context;
    command.session_shell = place.session_shell;
    command.pipeline = pipeline;
    command.stage = stage;
    command.depth = place.depth;
    command.body = place.body;
    command.begin = at(pos_);
    command.end = command.begin;
    return commands().size() - 1;
  }

  void finish_command(std::size_t index) {
    ShellCommand& command = commands()[index];
    const auto grow = [&](std::size_t end) { command.end = std::max(command.end, end); };
    for (const ShellWord& w : command.assignments) grow(w.end);
    for (const ShellWord& w : command.words) grow(w.end);
    for (const ShellRedirection& r : command.redirections) grow(std::max(r.target.end, r.target.begin));
  }

  void read_simple(const Place& place, std::size_t pipeline, std::size_t stage) {
    const std::size_t index = begin_command(place, pipeline, stage);
    const std::size_t children_before = commands().size();
    while (true) {
      skip_blanks();
      if (eof()) break;
      const char c = text_[pos_];
      if (is_metachar(c) || c == '#') {
        // Not a word's first byte (but for `<(` and `>(`).
        if (c == '\n' || c == ';' || c == '|' || c == ')' || c == '(') break;
        if (c == '&' && peek(1) != '>') break;
        if (c == '#') {
          skip_comment();
          continue;
        }
        const bool process_substitution = (c == '<' || c == '>') && peek(1) == '(';
        if (!process_substitution && redirection_operator(text_.substr(pos_))) {
          read_redirection(place, -1, index);
          continue;
        }
      }
      const std::size_t word_start = pos_;
      const bool may_assign = commands()[index].words.empty();
      // Read in place: the commands of substitutions in the word go after this one, which
      // leaves its word list where it is.
      ShellWord& word = commands()[index].words.emplace_back();
      read_word_into(word, place, may_assign);
      const std::string_view raw = text_.substr(word_start, pos_ - word_start);
      // A descriptor number (or `{NAME}`) directly before a redirection operator.
      if (!eof() && (text_[pos_] == '<' || text_[pos_] == '>') && peek(1) != '(' && !word.quoted &&
          !raw.empty() &&
          (std::all_of(raw.begin(), raw.end(), [](char ch) { return is_digit(ch); }) ||
           (raw.front() == '{' && raw.back() == '}'))) {
        int fd = 0;
        if (is_digit(raw.front()) && raw.size() <= 9) {
          for (char ch : raw) fd = fd * 10 + (ch - '0');
        }
        commands()[index].words.pop_back();
        read_redirection(place, fd, index);
        continue;
      }
      ShellCommand& command = commands()[index];
      if (may_assign && is_assignment(raw)) {
        command.assignments.push_back(std::move(word));
        command.words.pop_back();
        continue;
      }
      if (command.words.size() == 1 && command.assignments.empty() && command.redirections.empty() &&
          is_function_definition()) {
        // `name () body`: the name runs nothing.
        command.words.clear();
        finish_or_drop(index, children_before);
        read_function_body(place, pipeline, stage);
        return;
      }
    }
    finish_or_drop(index, children_before);
  }

  void finish_or_drop(std::size_t index, std::size_t children_before) {
    ShellCommand& command = commands()[index];
    if (command.words.empty() && command.assignments.empty() && command.redirections.empty()) {
      // Nothing to run (a function's name): dropped, after the substitutions read in it.
      (void)children_before;
      commands().erase(index);
      for (PendingHeredoc& doc : pending_) {
        if (doc.command != kNone && doc.command > index) --doc.command;
      }
      return;
    }
    finish_command(index);
  }

  // `()` at the cursor (blanks allowed), which makes the word before it a function's name.
  bool is_function_definition() {
    std::size_t j = pos_;
    while (j < text_.size() && is_blank(text_[j])) ++j;
    if (j >= text_.size() || text_[j] != '(') return false;
    ++j;
    while (j < text_.size() && is_blank(text_[j])) ++j;
    if (j >= text_.size() || text_[j] != ')') return false;
    pos_ = j + 1;
    return true;
  }
};

}  // namespace

bool for_each_shell_command(std::string_view text, const std::function<bool(const ShellCommand&)>& visit) {
  ShellReading reading;
  try {
    Shared shared{reading};
    shared.visit = &visit;
    shared.copy_budget = 4 * text.size() + 4096;
    Reader reader(text, 0, std::nullopt, shared);
    reader.make_root();
    reader.read_all(Place{});
  } catch (...) {
    return false;
  }
  return reading.complete;
}

ShellReading read_shell(std::string_view text) {
  ShellReading reading;
  Shared shared{reading};
  try {
    // A command takes at least two bytes (`a;`): reserving that many up front spares the
    // moves of a growing list; pages never written are never touched.
    reading.commands.reserve(text.size() / 2 + 1);
    shared.copy_budget = 4 * text.size() + 4096;
    Reader reader(text, 0, std::nullopt, shared);
    reader.make_root();
    reader.read_all(Place{});
    shared.commands.trim();
    // Commands are met in text order (a command before the substitutions in its words);
    // keep that promise whatever a backquoted copy did.
    const auto by_begin = [](const ShellCommand& a, const ShellCommand& b) { return a.begin < b.begin; };
    if (!std::is_sorted(reading.commands.begin(), reading.commands.end(), by_begin)) {
      std::stable_sort(reading.commands.begin(), reading.commands.end(), by_begin);
    }
  } catch (...) {
    // Out of memory: what was read so far, marked incomplete.
    shared.commands.trim();
    reading.complete = false;
  }
  return reading;
}

}  // namespace block_bad_cmd_shell
