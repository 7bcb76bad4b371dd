#include "block_bad_cmd/driver.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd/evaluator.hpp"
#include "block_bad_cmd/unreadable_wrappers.hpp"
#include "block_bad_cmd_rm_vars/detectors.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/shell_reading.hpp"
#include "block_bad_cmd_shell/tokenizer.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd {

namespace {

using block_bad_cmd_rm_vars::RmVariableResolution;
using block_bad_cmd_rm_vars::Statement;
using block_bad_cmd_rm_vars::StatementSeparator;
using block_bad_cmd_shell::program_name;
using block_bad_cmd_shell::Token;
using block_bad_cmd_shell::TokenKind;

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }
bool ends_write_word(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ';' || c == '&' ||
         c == '(' || c == ')' || c == '<' || c == '>' || c == '|';
}

// `>&word` copies a descriptor only when the word is a descriptor number or "-" (with an
// optional trailing "-" that closes the source); any other word names a file to truncate.
bool is_descriptor_word(std::string_view word) {
  if (word == "-") return true;
  if (word.ends_with('-')) word.remove_suffix(1);
  if (word.empty()) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Shell text as the probes read it. A text is cut into its statements (as the removal
// proof cuts them); each statement is walked once for its redirections, its here-strings
// and the texts nested in it (subshells, command and process substitutions, backquotes),
// which run with everything before the statement done.

// How a redirection's word is read: POSIX escapes and quotes, each quote one token.
block_bad_cmd_shell::TokenizerOptions word_reading() {
  block_bad_cmd_shell::TokenizerOptions options;
  options.whole_quotes = true;
  return options;
}

// The end of the word that starts at `from` (quotes and backslash escapes kept in it).
std::size_t word_end(std::string_view text, std::size_t from) {
  if (from >= text.size()) return text.size();
  const std::string_view rest = text.substr(from);
  block_bad_cmd_shell::Tokenizer tokens(rest, word_reading());
  for (Token t = tokens.next(); t.kind != TokenKind::End; t = tokens.next()) {
    if (t.kind == TokenKind::Quoted || t.kind == TokenKind::Escape) continue;
    if (t.kind != TokenKind::Text) return from + t.begin;  // `;`, `&`, `|` or a line break
    for (std::size_t k = t.begin; k < t.end; ++k) {
      if (ends_write_word(rest[k])) return from + k;
    }
  }
  return text.size();
}

// How the walk reads a statement: POSIX escapes and quotes, `$'…'` (opened by the byte
// before the quote), and unless flat the backticks, parentheses, substitutions and process
// substitutions that nest texts, with double quotes nesting in the substitutions they hold.
constexpr block_bad_cmd_shell::TokenizerOptions walk_reading(bool flat) {
  block_bad_cmd_shell::TokenizerOptions options;
  options.operators = false;
  options.ansi_c_quotes = true;
  options.escaped_dollar_quotes = true;
  options.whole_quotes = true;
  if (!flat) {
    options.parens = block_bad_cmd_shell::Parens::Tokens;
    options.backtick_quotes = true;
    options.substitutions = true;
    options.nested_double_quotes = true;
  }
  return options;
}
constexpr block_bad_cmd_shell::TokenizerOptions kNestingWalk = walk_reading(false);
constexpr block_bad_cmd_shell::TokenizerOptions kFlatWalk = walk_reading(true);

// The offset just past the `)` matching the `(` at `open`, quotes, escapes, backquotes and
// the substitutions inside double quotes heeded; the end of the text when there is none.
std::size_t matching_paren_end(std::string_view text, std::size_t open) {
  if (open >= text.size()) return text.size();
  const std::string_view rest = text.substr(open);
  block_bad_cmd_shell::Tokenizer tokens(rest, kNestingWalk);
  for (Token t = tokens.next(); t.kind != TokenKind::End; t = tokens.next()) {
    if (t.kind == TokenKind::CloseParen && tokens.depth() == 0) return open + t.begin + t.depth;
  }
  return text.size();
}

// What one statement holds, as slices of its text.
struct StatementParts {
  std::vector<std::string_view> redirect_targets;  // `>`, `>|` and `>&file` targets as written
  std::vector<std::string_view> here_strings;      // the word after each `<<<`, as written
  std::vector<std::string_view> nested;            // texts run inside it
};

// How a statement's walk takes the texts nested in it: apart, each one of its own, or flat,
// as part of the statement (for texts nested too deep to be taken apart level by level).
enum class NestedTexts : bool { TakenApart, Flat };

// The redirection operators among the bytes of `run` (text outside quotes and parentheses)
// from `from` on: the here-strings and truncated files they name. Returns the offset the
// walk reads on from, past the last operator and the blanks after it (which may lie past
// the run).
std::size_t read_redirections(std::string_view text, const Token& run, std::size_t from, StatementParts& parts) {
  const std::size_t n = text.size();
  std::size_t i = std::max(run.begin, from);
  while (i < run.end) {
    const char c = text[i];
    if (c != '<' && c != '>') {
      ++i;
      continue;
    }
    if (c == '<') {
      std::size_t count = 0;
      while (i + count < n && text[i + count] == '<') ++count;
      std::size_t j = i + count;
      if (count == 3) {
        while (j < n && is_blank_or_tab(text[j])) ++j;
        const std::size_t end = word_end(text, j);
        if (end > j) parts.here_strings.push_back(text.substr(j, end - j));
        // The word itself is walked on: what is nested in it runs too.
      }
      i = j;
      continue;
    }
    std::size_t j = i + 1;
    if (j < n && text[j] == '>') {  // append: not a truncation
      i = j + 1;
      continue;
    }
    bool descriptor_copy = false;
    if (j < n && text[j] == '|') {
      ++j;
    } else if (j < n && text[j] == '&') {
      descriptor_copy = true;
      ++j;
    }
    // Blanks and continued lines (a backslash before a line feed) come before the target.
    while (j < n && (is_blank_or_tab(text[j]) || (text[j] == '\\' && j + 1 < n && text[j + 1] == '\n'))) {
      j += text[j] == '\\' ? 2 : 1;
    }
    const std::size_t end = word_end(text, j);
    const std::string_view word = text.substr(j, end - j);
    if (!word.empty() && !(descriptor_copy && is_descriptor_word(word))) parts.redirect_targets.push_back(word);
    // The target word is walked on as well: a substitution in it runs.
    i = j > i + 1 ? j : i + 1;
  }
  return i;
}

// The text nested at `opening` (a `(`, `$(`, `<(` or `>(` outside quotes or parentheses):
// its body, unless it is arithmetic (`((`, `$((`), which runs no command of its own. An
// angle that ends a redirection operator (before `operators_end`) opens nothing: its `(`
// is read alone. Returns the offset past the nested text.
std::size_t take_nested_text(std::string_view text, const Token& opening, std::size_t operators_end,
                             StatementParts& parts) {
  const bool paren_alone = opening.kind != TokenKind::ProcessSubstitution || opening.begin < operators_end;
  const std::size_t open = opening.kind == TokenKind::OpenParen ? opening.begin : opening.begin + 1;
  const std::size_t end = matching_paren_end(text, open);
  if (paren_alone && open + 1 < text.size() && text[open + 1] == '(') return end;  // arithmetic
  const std::size_t body_end = end > open + 1 && end <= text.size() && text[end - 1] == ')' ? end - 1 : end;
  parts.nested.push_back(text.substr(open + 1, body_end - open - 1));
  return end;
}

// Walks one statement.
StatementParts scan_statement(std::string_view text, NestedTexts nested) {
  StatementParts parts;
  block_bad_cmd_shell::Tokenizer tokens(text, nested == NestedTexts::Flat ? kFlatWalk : kNestingWalk);
  std::size_t operators_end = 0;  // the redirection operators are read up to here
  for (Token t = tokens.next(); t.kind != TokenKind::End; t = tokens.next()) {
    switch (t.kind) {
      case TokenKind::Text:
        if (t.quote == block_bad_cmd_shell::Quote::None) operators_end = read_redirections(text, t, operators_end, parts);
        break;
      case TokenKind::Quoted:
        if (t.quote == block_bad_cmd_shell::Quote::Backtick) {
          const bool closed = tokens.quote() != block_bad_cmd_shell::Quote::Backtick;
          parts.nested.push_back(text.substr(t.begin + 1, t.end - t.begin - (closed ? 2 : 1)));
        }
        break;
      case TokenKind::OpenParen:
      case TokenKind::Substitution:
      case TokenKind::ProcessSubstitution:
        tokens.resume_after(take_nested_text(text, t, operators_end, parts), t);
        break;
      default:
        break;
    }
  }
  return parts;
}

// Truncating writes and the statements of expanded here-document bodies and here-strings
// are proven with everything that runs before them in front, so the work grows with the
// number of such probes times the command's length. A command needing more probe text
// than this in total is refused rather than left to run for minutes: it cannot be proven
// in time.
constexpr std::size_t kMaxProbeBytes = std::size_t{1} << 20;

class ProbeBudget;

// The scripts run by a shell of their own (see own_script_passes) that passed their checks,
// so that one met again is not checked again. Such a check reads nothing but the script,
// its depth among scripts within scripts and the probe budget, and what it takes from the
// budget depends on the script alone while the budget holds it: met again at the same depth,
// with the budget still holding all the first check took, the script passes again, taking
// as much.
class PassedScripts {
 public:
  // Whether `script` passed at `depth` before and the budget still holds what its check
  // took (then taken again).
  bool pass_again(std::string_view script, std::size_t depth, ProbeBudget& budget);
  void add(std::string_view script, std::size_t depth, std::size_t taken) { taken_.emplace(key(script, depth), taken); }

 private:
  static std::string key(std::string_view script, std::size_t depth) {
    std::string key(script);
    key.push_back(static_cast<char>(depth));  // the last byte: no two keys alike
    return key;
  }

  std::unordered_map<std::string, std::size_t> taken_;  // by script and depth
};

class ProbeBudget {
 public:
  // Whether a probe of `size` bytes still fits; counts it.
  bool take(std::size_t size) {
    if (size > kMaxProbeBytes - used_) {
      used_ = kMaxProbeBytes;
      ++refusals_;
      return false;
    }
    used_ += size;
    return true;
  }

  [[nodiscard]] std::size_t used() const { return used_; }
  [[nodiscard]] std::size_t refusals() const { return refusals_; }
  // The scripts whose checks passed within this budget.
  PassedScripts& passed_scripts() { return passed_; }

 private:
  std::size_t used_ = 0;
  std::size_t refusals_ = 0;  // probes that did not fit
  PassedScripts passed_;
};

bool PassedScripts::pass_again(std::string_view script, std::size_t depth, ProbeBudget& budget) {
  if (taken_.empty()) return false;
  const auto found = taken_.find(key(script, depth));
  if (found == taken_.end() || found->second > kMaxProbeBytes - budget.used()) return false;
  return budget.take(found->second);
}

// Texts nested deeper than this are walked flat, in one piece.
constexpr std::size_t kMaxNestedTextDepth = 8;

// The texts that run before a statement, outermost first (views into texts that outlive
// the check).
using Prefix = std::vector<std::string_view>;

// How the statements of one text run: one after another, each with those before it done,
// or each on its own (the statements of a body the outer shell expands, each judged alone).
enum class StatementOrder : bool { InSequence, EachAlone };

// What reads a script fed to an interpreter: a shell (also when Python reads it too, in
// the same pipeline), or Python alone.
enum class ScriptReader : bool { Shell, Python };

std::optional<ScriptReader> stage_runs_interpreter(std::string_view stage);

// Which stages of the pipelines of one text's statements read their input as a script:
// the last stage running a shell or Python in the pipeline of a statement, and the last
// running a shell, each pipeline read once however many of its stages ask (statements are
// asked about in order).
class PipelineInterpreters {
 public:
  explicit PipelineInterpreters(const std::vector<Statement>& level) : level_(level) {}

  // What reads the input of the statement at `index` as a script (it or a later stage of its
  // pipeline), if anything does.
  std::optional<ScriptReader> from(std::size_t index) {
    const std::vector<Statement>& level = level_;
    if (index >= end_) {
      end_ = index + 1;
      while (end_ < level.size() && level[end_].separator == StatementSeparator::Pipe) ++end_;
      last_ = kNone;
      last_shell_ = kNone;
      // From the end: the last interpreter, and when that is Python, the last shell before it.
      for (std::size_t k = end_; k > index && last_shell_ == kNone; --k) {
        const std::optional<ScriptReader> reader = stage_runs_interpreter(level[k - 1].text);
        if (!reader) continue;
        if (last_ == kNone) last_ = k - 1;
        if (*reader == ScriptReader::Shell) last_shell_ = k - 1;
      }
    }
    if (last_shell_ != kNone && last_shell_ >= index) return ScriptReader::Shell;
    if (last_ != kNone && last_ >= index) return ScriptReader::Python;
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::vector<Statement>& level_;
  std::size_t end_ = 0;  // just past the last stage of the pipeline read
  std::size_t last_ = kNone;
  std::size_t last_shell_ = kNone;
};

// One statement met by walk_statements: its text and parts, its place among the statements
// of its text (for the pipeline it belongs to), and the texts that run before it,
// outermost first.
struct StatementSite {
  std::string_view text;
  const StatementParts& parts;
  std::size_t index;
  const Prefix& prefix;
  PipelineInterpreters& pipelines;  // of the statements of its text
};

// A text as a walk reads it (here-document bodies and comments blanked, offsets kept) and
// as it is written: what runs before a statement is taken from the written text.
struct WalkedText {
  std::string_view masked;
  std::string_view written;
};

// One text a walk takes apart: a slice of the walk's masked text, how deep it lies among the
// texts nested in the one the walk began with, and how its own statements run.
struct WalkLevel {
  std::string_view text;
  std::size_t depth = 0;
  StatementOrder order = StatementOrder::InSequence;
};

// Calls `visit` for every statement of `level.text` and of the texts nested in it, in order,
// with what runs before each statement pushed onto `prefix`; stops when `visit` returns
// false.
template <typename Visit>
bool walk_statements(const WalkedText& whole, const WalkLevel& level, Prefix& prefix, Visit& visit) {
  const std::string_view text = level.text;
  std::optional<std::vector<Statement>> statements = block_bad_cmd_rm_vars::split_statements(text);
  if (!statements) {
    // Unbalanced: read as one statement, with nothing of its own before it.
    const std::string_view trimmed = text_util::trim(text);
    if (trimmed.empty()) return true;
    statements.emplace();
    statements->push_back(Statement{trimmed, static_cast<std::size_t>(trimmed.data() - text.data()),
                                    StatementSeparator::First});
  } else {
    // `>|` and `<&` are redirections, not a pipe and a background job: the two pieces
    // around one are one statement.
    std::vector<Statement>& list = *statements;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < list.size(); ++k) {
      const StatementSeparator separator = list[k].separator;
      if (kept > 0 && (separator == StatementSeparator::Pipe || separator == StatementSeparator::Background)) {
        Statement& previous = list[kept - 1];
        const std::size_t previous_end = previous.start + previous.text.size();
        const bool pipe = separator == StatementSeparator::Pipe;
        if (previous.text.ends_with(pipe ? '>' : '<') && previous_end < text.size() &&
            text[previous_end] == (pipe ? '|' : '&')) {
          previous.text = text.substr(previous.start, list[k].start + list[k].text.size() - previous.start);
          continue;
        }
      }
      list[kept++] = list[k];
    }
    list.resize(kept);
  }
  const NestedTexts nested = level.depth >= kMaxNestedTextDepth ? NestedTexts::Flat : NestedTexts::TakenApart;
  const std::size_t at = static_cast<std::size_t>(text.data() - whole.masked.data());
  PipelineInterpreters pipelines(*statements);
  for (std::size_t index = 0; index < statements->size(); ++index) {
    const Statement& s = (*statements)[index];
    prefix.push_back(level.order == StatementOrder::EachAlone ? std::string_view()
                                                              : whole.written.substr(at, s.start));
    const StatementParts parts = scan_statement(s.text, nested);
    if (!visit(StatementSite{s.text, parts, index, prefix, pipelines})) return false;
    for (const std::string_view body : parts.nested) {
      if (!walk_statements(whole, WalkLevel{.text = body, .depth = level.depth + 1}, prefix, visit)) return false;
    }
    prefix.pop_back();
  }
  return true;
}

std::size_t joined_size(const Prefix& pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  return size;
}

// How a probe joins what runs before to the statement proven after it.
enum class Join {
  Blank,    // a blank unless the prefix ends in white space: a write continues its statement's pipeline
  NewLine,  // a line feed unless the prefix ends in one or in `;`: a statement of its own
};

// The probe for a statement after `prefix`: the prefix, a separator when it needs one, then
// the statement. None when the budget cannot take it.
std::optional<std::string> probe_after(const Prefix& prefix, std::string_view statement, Join join,
                                       ProbeBudget& budget) {
  const std::size_t size = joined_size(prefix) + 1 + statement.size();
  if (!budget.take(size)) return std::nullopt;
  std::string probe;
  probe.reserve(size);
  for (const std::string_view piece : prefix) probe.append(piece);
  if (join == Join::Blank) {
    if (text_util::is_blank(probe)) probe.clear();
    if (!probe.empty() && !text_util::is_unicode_whitespace(static_cast<unsigned char>(probe.back()))) probe += ' ';
  } else if (!probe.empty() && probe.back() != '\n' && probe.back() != ';') {
    probe += '\n';
  }
  probe.append(statement);
  return probe;
}

// The statement's text with one leading "(" dropped, as the statement rules read it.
std::string_view statement_body(std::string_view text) {
  std::string_view s = text_util::trim(text);
  if (s.starts_with('(')) s = text_util::trim_start(s.substr(1));
  return s;
}

// Reserved words that may stand before the command of a statement.
bool is_leading_reserved_word(std::string_view word) {
  // `time` is no reserved word here: the wrapper reader reads it with its options.
  static constexpr std::array<std::string_view, 10> kWords = {"{",    "}",  "!",     "then", "do",
                                                              "else", "elif", "if", "while", "until"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

// How a statement's words are read: as the statement rules read them, or cooked as the shell
// reads them (quotes removed, escapes resolved), as a script handed to a nested shell must be.
enum class WordReading : bool { StatementRules, Cooked };

// The words of a statement from the program it runs on: reserved words and assignments in
// front dropped, every wrapper seen through. Empty when no program can be read.
std::vector<std::string> running_words(std::string_view statement, WordReading reading) {
  std::vector<std::string> words;
  if (reading == WordReading::Cooked) {
    if (auto lexed = block_bad_cmd_rm_vars::lex_words(statement, 0)) {
      words.reserve(lexed->size());
      for (block_bad_cmd_rm_vars::Word& w : *lexed) words.push_back(std::move(w.text));
    }
  } else {
    words = block_bad_cmd_shell::tokenize(statement);
  }
  std::size_t k = 0;
  while (k < words.size() && (is_leading_reserved_word(words[k]) || block_bad_cmd_shell::is_env_assignment(words[k]))) {
    ++k;
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(k));
  if (words.empty()) return words;
  auto unwrapped = unwrap_runner_wrappers(std::move(words));
  return unwrapped ? std::move(*unwrapped) : std::vector<std::string>();
}

// Whether the statement's program could be `dd` or `truncate`. A program name is a piece of
// one word (ASCII case folded), and a word is a run of the statement with its quote
// characters dropped: so unless the statement, quotes dropped and case folded, holds "dd"
// or "truncate", its program is neither, and most statements are not tokenized at all.
//
// The search is an automaton read a byte at a time (the whole command passes here): its
// states are how much of "truncate" ends at the byte read (0 to 7), a "d" just read, or
// found; quote characters leave the state as it is.
namespace dd_or_truncate {

constexpr std::string_view kTruncate = "truncate";
constexpr std::uint8_t kAfterD = 8;
constexpr std::uint8_t kFound = 9;

constexpr std::uint8_t step(std::uint8_t state, char byte) {
  if (state == kFound) return kFound;
  if (byte == '\'' || byte == '"' || byte == '\\') return state;
  const char c = text_util::ascii_lower(byte);
  if (c == 'd') return state == kAfterD ? kFound : kAfterD;
  std::size_t matched = state == kAfterD ? 0 : state;
  // Of the partial matches only "truncat" ends with a start of the word again ("t").
  if (c != kTruncate[matched] && matched == kTruncate.size() - 1) matched = 1;
  if (c == kTruncate[matched]) return matched + 1 == kTruncate.size() ? kFound : static_cast<std::uint8_t>(matched + 1);
  return c == kTruncate[0] ? 1 : 0;
}

constexpr std::array<std::array<std::uint8_t, 256>, 10> kNext = [] {
  std::array<std::array<std::uint8_t, 256>, 10> next{};
  for (std::uint8_t state = 0; state < next.size(); ++state) {
    for (std::size_t byte = 0; byte < 256; ++byte) next[state][byte] = step(state, static_cast<char>(byte));
  }
  return next;
}();

}  // namespace dd_or_truncate

bool may_name_dd_or_truncate(std::string_view statement) {
  using dd_or_truncate::kFound;
  using dd_or_truncate::kNext;
  // Both names hold a "d" or a "t": a text with neither, in either case, is not read (four
  // byte searches, each ending at the first one found).
  if (statement.find('d') == std::string_view::npos && statement.find('D') == std::string_view::npos &&
      statement.find('t') == std::string_view::npos && statement.find('T') == std::string_view::npos) {
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(statement.data());
  const std::size_t n = statement.size();
  std::uint8_t state = 0;
  std::size_t k = 0;
  // Found is a state kept once reached: it is looked for once per eight bytes.
  for (; k + 8 <= n; k += 8) {
    for (std::size_t j = 0; j < 8; ++j) state = kNext[state][bytes[k + j]];
    if (state == kFound) return true;
  }
  for (; k < n; ++k) state = kNext[state][bytes[k]];
  return state == kFound;
}

// dd of= and truncate operands of `words` (the statement's words from its program on).
void write_operands_of(const std::vector<std::string>& words, std::vector<std::string>& out) {
  if (words.empty()) return;
  const std::string program = program_name(words[0]);
  if (program == "dd") {
    for (std::size_t k = 1; k < words.size(); ++k) {
      if (words[k].starts_with("of=")) out.push_back(words[k].substr(3));
    }
  } else if (program == "truncate" && words.size() > 1) {
    for (std::size_t k = 1; k < words.size(); ++k) {
      const std::string& w = words[k];
      if (w == "-s" || w == "-r" || w == "--size" || w == "--reference") {
        ++k;
      } else if (!w.starts_with('-')) {
        out.push_back(w);
      }
    }
  }
}

// A cooked word written back as shell text that cooks to it again, its expansions kept.
std::string requoted(std::string_view cooked) {
  std::string out = "\"";
  for (const char c : cooked) {
    if (c == '"' || c == '\\' || c == '`') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// dd of= and truncate operands of one statement (a subshell's are found in its body): as
// the words read without cooking, then as the shell cooks them (`d\d`, `o\f=`), where
// that finds other targets.
std::vector<std::string> statement_write_operands(std::string_view statement) {
  std::vector<std::string> out;
  if (statement.starts_with('(') || !may_name_dd_or_truncate(statement)) return out;
  write_operands_of(running_words(statement, WordReading::StatementRules), out);
  if (statement.find('\\') != std::string_view::npos || statement.find("$'") != std::string_view::npos) {
    std::vector<std::string> cooked;
    write_operands_of(running_words(statement, WordReading::Cooked), cooked);
    const std::size_t raw = out.size();
    for (const std::string& target : cooked) {
      std::string written = requoted(target);
      if (std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(raw), target) ==
          out.begin() + static_cast<std::ptrdiff_t>(raw)) {
        out.push_back(std::move(written));
      }
    }
  }
  return out;
}

// `$NAME/…` or `${…}/…` once quotes are removed.
bool is_path_variable_target(std::string_view target) {
  std::string t;
  for (char c : target) {
    if (c != '\'' && c != '"') t += c;
  }
  if (t.starts_with("${")) {
    const auto close = t.find('}', 2);
    return close != std::string::npos && close + 1 < t.size() && t[close + 1] == '/';
  }
  if (!t.starts_with('$')) return false;
  std::size_t k = 1;
  while (k < t.size() && (std::isalnum(static_cast<unsigned char>(t[k])) || t[k] == '_')) ++k;
  return k > 1 && k < t.size() && t[k] == '/';
}

// A continued line (backslash, line feed) before a word is no part of it.
std::string_view without_leading_continuations(std::string_view target) {
  while (target.starts_with("\\\n")) target.remove_prefix(2);
  return target;
}

// A target as the removal proof reads an operand, cooked: one or more expansions back to
// back before a `/` (`$D\/x`, `"$D""$E"/x`, `${D}${E}/x`), or `$@` or `$*` before one.
bool is_cooked_path_variable_target(std::string_view target) {
  const auto lexed = block_bad_cmd_rm_vars::lex_words(target, 0);
  if (!lexed || lexed->size() != 1) return false;
  const block_bad_cmd_rm_vars::Word& word = lexed->front();
  const std::string_view text = word.text;
  for (const std::string_view special : {"$@/", "$*/", "${@}/", "${*}/"}) {
    if (text.starts_with(special)) return true;
  }
  if (word.expansions.empty() || word.expansions.front().cooked_start != 0) return false;
  std::size_t run = 1;
  while (run < word.expansions.size() && word.expansions[run].cooked_start == word.expansions[run - 1].cooked_end) {
    ++run;
  }
  const std::size_t end = word.expansions[run - 1].cooked_end;
  return end < text.size() && text[end] == '/';
}

std::string truncation_denial(std::string_view word) {
  return "Blocked unsafe truncating write: the target " + text_util::quoted_form(word) +
         " begins with a path variable that could not be proven to contain one nonempty literal path, so "
         "this write could truncate or clobber a file under a filesystem root. Retry using a validated "
         "literal path directly.";
}

// The text with its here-document bodies and comments blanked (itself when it has none).
std::string_view masked_text(std::string_view text, std::string& storage) {
  if (!may_hold_heredoc_operator(text) && text.find('#') == std::string_view::npos) return text;
  const HeredocScan& scan = heredoc_scan_of(text);
  if (scan.bodies.empty() && scan.comments.empty()) return text;
  storage = mask_heredoc_bodies_and_comments(text, scan);
  return storage;
}

// Whether the program is a shell or Python (told apart by length first: most programs are
// none of them).
bool is_interpreter(std::string_view program) {
  // The bytes of `program` are those of `name`, as long as it.
  const auto is = [program](std::string_view name) { return std::equal(name.begin(), name.end(), program.begin()); };
  switch (program.size()) {
    case 2:
      return is("sh");
    case 3:
      return is("ash") || is("zsh") || is("ksh");
    case 4:
      return is("bash") || is("dash") || is("mksh");
    case 6:
      return is("python");
    case 7:
      return is("python3");
    default:
      return false;
  }
}

bool is_python(std::string_view program) { return program == "python" || program == "python3"; }

// The interpreter the statement (or pipeline stage) runs, also behind wrappers, if any.
std::optional<ScriptReader> stage_runs_interpreter(std::string_view stage) {
  std::string_view body = text_util::trim(stage);
  while (body.starts_with('(')) body = text_util::trim_start(body.substr(1));
  const std::vector<std::string> words = running_words(body, WordReading::StatementRules);
  if (words.empty()) return std::nullopt;
  const std::string program = program_name(words[0]);
  if (!is_interpreter(program)) return std::nullopt;
  return is_python(program) ? ScriptReader::Python : ScriptReader::Shell;
}

// What reads the here-documents opened on `line` as a script, if anything does: a shell
// when one runs after an operator on the line, else Python when it alone does.
std::optional<ScriptReader> heredoc_reader(std::string_view line) {
  std::optional<ScriptReader> found;
  for (const auto& group : block_bad_cmd_shell::split_pipeline_groups(line, ShellDialect::Posix)) {
    bool seen_operator = false;
    for (const auto& stage : group) {
      if (!seen_operator && find_heredoc_operator(stage)) seen_operator = true;
      if (!seen_operator) continue;
      const std::optional<ScriptReader> reader = stage_runs_interpreter(stage);
      if (reader == ScriptReader::Shell) return reader;
      if (reader) found = reader;
    }
  }
  return found;
}

std::string_view line_around(std::string_view text, std::size_t offset) {
  std::size_t start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  start = (start == std::string_view::npos || offset == 0) ? 0 : start + 1;
  std::size_t end = text.find('\n', offset);
  if (end == std::string_view::npos) end = text.size();
  return text.substr(start, end - start);
}

bool deny_fed_script(const RmVariableResolution& r, std::string_view log, CommandEvaluation& out) {
  if (r.kind != RmVariableResolution::Denied) return false;
  out.deny(r.text);
  out.logs.emplace_back(log);
  return true;
}

// Where a script fed to a shell came from: the log line of its denial, and the reason when
// it cannot be proven within the probe budget.
struct FedScriptKind {
  std::string_view log;
  std::string_view over_budget;
};

constexpr FedScriptKind kHeredocBody{
    "rm_variable_resolution=heredoc_body_denied",
    "the command needs more static analysis than the limit allows to prove its here-document bodies"};
constexpr FedScriptKind kHereString{
    "rm_variable_resolution=here_string_denied",
    "the command needs more static analysis than the limit allows to prove its here-strings"};
constexpr std::string_view kNestedScriptDenied = "rm_variable_resolution=nested_script_denied";

// Scripts fed to a shell are judged as that shell reads them, to this depth of scripts
// within scripts; deeper ones only by the removal proof.
constexpr std::size_t kMaxFedScriptDepth = 8;

// What the probes above judged of one text, so that the shell's reading beside them does
// not judge it again.
struct SeenByProbes {
  std::vector<std::size_t> heredoc_bodies;  // offsets of the bodies fed to an interpreter
  std::vector<std::string> here_strings;    // scripts of the here-strings fed to one
  std::vector<std::string> shell_scripts;   // `-c` scripts
};

// One text for the whole-command checks: a command, a script it feeds to a shell, a `-c`
// script.
struct ShellTextCheck {
  std::string_view text;
  const Prefix& prefix;  // what runs before the text, outermost first (none for a shell of its own)
  StatementOrder order = StatementOrder::InSequence;  // how the text's own statements run
  std::size_t depth = 0;  // among scripts within scripts
  // Given only for the whole command, whose shell reading the driver checks itself after the
  // removal proof; the shell reading of every other text is checked with it, last.
  SeenByProbes* seen = nullptr;
};

void check_shell_text_at(const ShellTextCheck& check, ProbeBudget& budget, CommandEvaluation& out);

void check_shell_reading(std::string_view text, const Prefix& prefix, std::size_t depth, const SeenByProbes& seen,
                         ProbeBudget& budget, CommandEvaluation& out);

// A script that runs in a shell of its own (a `-c` script, a script fed as written): proven
// whole, then checked as a text of its own (to the depth limit). False when it is refused,
// with `log` logged when the proof refuses it.
bool own_script_passes(std::string_view script, std::size_t depth, std::string_view log, ProbeBudget& budget,
                       CommandEvaluation& out) {
  PassedScripts& passed = budget.passed_scripts();
  if (!out.denial && passed.pass_again(script, depth, budget)) return true;
  const std::size_t used = budget.used();
  const std::size_t refusals = budget.refusals();
  if (deny_fed_script(block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(script, 0), log, out)) {
    return false;
  }
  check_shell_text_at({.text = script, .prefix = Prefix(), .depth = depth + 1}, budget, out);
  if (out.denial) return false;
  if (budget.refusals() == refusals) passed.add(script, depth, budget.used() - used);
  return true;
}

// How the shell takes a script fed to it by a here-document or here-string: as written, or
// expanded by the outer shell first.
enum class FedExpansion : bool { AsWritten, ByOuterShell };

// A script the shell reads from a here-document or here-string.
struct FedScript {
  std::string_view script;
  FedExpansion expansion;
  const Prefix& prefix;  // what the outer shell ran before it, when it expands it
  const FedScriptKind& kind;
  std::size_t depth = 0;  // of the text that feeds it, among scripts within scripts
  ScriptReader reader = ScriptReader::Shell;
};

// An empty script the outer shell expands, after `prefix` (not empty): it has no statement to
// prove, and the shell's reading of it (at `depth`, when checked at all) finds no command, so
// of all its checks only that reading's proof is left: an empty text after the prefix, drawn
// from the budget like any probe, refused as that proof refuses it.
void check_empty_expanded_script(const Prefix& prefix, std::size_t depth, ProbeBudget& budget,
                                 CommandEvaluation& out) {
  if (depth >= kMaxFedScriptDepth || out.denial) return;
  if (joined_size(prefix) == 0) {
    (void)budget.take(1);  // the probe is the empty text, which no proof refuses
    return;
  }
  const std::optional<std::string> probe = probe_after(prefix, std::string_view(), Join::NewLine, budget);
  const RmVariableResolution proof =
      block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(probe ? *probe : std::string_view(), 0);
  if (proof.kind == RmVariableResolution::Denied) {
    out.deny(proof.text);
    out.logs.emplace_back("rm_variable_resolution=denied");
  }
}

// A script Python reads is Python: what the shell's proof would read as braces, groups or
// quotes in it is Python's syntax, and it removes only through its removal words
// (`shutil.rmtree`, `os.removedirs`, an `rm` it runs). One that names none passes; one that
// does is refused when a path variable followed by `/` stands in it that cannot be proven
// as the base of a removal: after what the outer shell ran before it when the outer shell
// expands it (whose command substitutions it runs too), and unproven when taken as written.
void check_python_script(const FedScript& fed, ProbeBudget& budget, CommandEvaluation& out) {
  const std::string_view script = fed.script;
  const std::string_view log = fed.kind.log;
  const bool expanded = fed.expansion == FedExpansion::ByOuterShell;
  if (expanded && script.find_first_of("$`") != std::string_view::npos) {
    for (const std::string_view substitution : scan_command_substitution_views(script)) {
      if (deny_fed_script(block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(substitution, 0), log,
                          out)) {
        return;
      }
      check_shell_text_at({.text = substitution, .prefix = fed.prefix, .depth = fed.depth + 1}, budget, out);
      if (out.denial) return;
    }
  }
  if (!block_bad_cmd_rm_vars::python_script_names_removal(script)) return;
  // Taken as written, the script comes with nothing before it: none of its `$NAME`s is proven.
  // The outer shell puts a value in as it stands, so the probe quotes it.
  const Prefix& prefix = fed.prefix;
  std::unordered_set<std::string_view> probed;  // each expansion is proven once, however often it stands
  for (const std::string_view expansion : block_bad_cmd_rm_vars::path_variable_prefixes_in_body(script)) {
    if (!probed.insert(expansion).second) continue;
    const std::optional<std::string> probe =
        probe_after(prefix, "rm -rf \"" + std::string(expansion) + "/\"", Join::NewLine, budget);
    if (!probe) {
      deny_fed_script(block_bad_cmd_rm_vars::deny(fed.kind.over_budget), log, out);
      return;
    }
    if (deny_fed_script(block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(*probe, 0), log, out)) {
      return;
    }
  }
}

// Taken as written, a fed script is a script of its own: proven whole, then checked as one.
// Expanded by the outer shell, its `$NAME`s take the outer shell's values, which an
// assignment inside it can never prove: each of its statements is proven on its own after
// `fed.prefix`, what the outer shell ran before it.
void check_fed_script(const FedScript& fed, ProbeBudget& budget, CommandEvaluation& out) {
  if (fed.reader == ScriptReader::Python) {
    check_python_script(fed, budget, out);
    return;
  }
  const std::string_view script = fed.script;
  const Prefix& prefix = fed.prefix;
  const FedScriptKind& kind = fed.kind;
  const std::size_t depth = fed.depth;
  const std::string_view log = kind.log;
  if (fed.expansion == FedExpansion::AsWritten) {
    if (!budget.take(script.size())) {
      deny_fed_script(block_bad_cmd_rm_vars::deny(kind.over_budget), log, out);
      return;
    }
    (void)own_script_passes(script, depth, log, budget, out);
    return;
  }
  if (script.empty() && !prefix.empty()) {
    check_empty_expanded_script(prefix, depth, budget, out);
    return;
  }
  const std::string masked_script = block_bad_cmd_rm_vars::mask_heredoc_bodies_preserving_offsets(script);
  const auto statements = block_bad_cmd_rm_vars::split_statements(masked_script);
  // Each statement on its own after the outer prefix (the whole script when it cannot be
  // cut into statements).
  const auto prove = [&](std::string_view piece) {
    const std::optional<std::string> probe = probe_after(prefix, piece, Join::NewLine, budget);
    if (!probe) return deny_fed_script(block_bad_cmd_rm_vars::deny(kind.over_budget), log, out);
    return deny_fed_script(block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(*probe, 0), log, out);
  };
  if (!statements) {
    prove(script);
    return;
  }
  for (std::size_t k = 0; k < statements->size(); ++k) {
    const std::size_t start = (*statements)[k].start;
    const std::size_t end = k + 1 < statements->size() ? (*statements)[k + 1].start : script.size();
    if (prove(script.substr(start, end - start))) return;
  }
  check_shell_text_at({.text = script, .prefix = prefix, .order = StatementOrder::EachAlone, .depth = depth + 1},
                      budget, out);
}

// The command with here-document bodies and comments blanked, and its statements (none
// when its quoting does not balance), worked out once for all the bodies.
struct MaskedCommand {
  std::string text;
  std::optional<std::vector<Statement>> statements;
};

// The text that runs before the statement holding `offset`, here-document bodies and
// comments blanked: what the outer shell has done when it expands a body.
std::string_view outer_prefix(const MaskedCommand& masked, std::size_t offset) {
  const std::string_view text = masked.text;
  if (!masked.statements) return text.substr(0, offset);
  const auto& statements = *masked.statements;
  // The last statement starting at or before `offset` (statements are in text order).
  const auto after = std::upper_bound(statements.begin(), statements.end(), offset,
                                      [](std::size_t o, const Statement& s) { return o < s.start; });
  const std::size_t start = after == statements.begin() ? 0 : std::prev(after)->start;
  return text.substr(0, start);
}

// What runs before a script run by a shell of its own: nothing.
const Prefix kNothingBefore;

// Here-document bodies. A body the outer shell expands (unquoted delimiter) runs its
// command substitutions in the outer shell, and its `$NAME`s take the outer shell's
// values: an assignment inside the body can never prove them.
void check_heredoc_bodies(std::string_view command, const Prefix& prefix, std::size_t depth,
                          ProbeBudget& budget, CommandEvaluation& out, SeenByProbes& seen) {
  const HeredocScan scan = heredoc_scan_of(command);  // a copy: the checks below scan other texts
  std::optional<MaskedCommand> masked;
  // Bodies opened on one line share the answer to whether that line feeds an interpreter.
  std::string_view feeds_line;
  std::size_t feeds_line_start = 0;
  std::optional<ScriptReader> feeds;
  // What the outer shell ran before the operator at `offset` (one list, filled anew for each
  // operator).
  Prefix outer;
  const auto outer_at = [&](std::size_t offset) -> const Prefix& {
    if (!masked) {
      masked.emplace();
      masked->text = mask_heredoc_bodies_and_comments(command, scan);  // the scan of this very text
      masked->statements = block_bad_cmd_rm_vars::split_statements(masked->text);
    }
    outer.assign(prefix.begin(), prefix.end());
    outer.push_back(outer_prefix(*masked, offset));
    return outer;
  };
  for (const HeredocBody& body : scan.bodies) {
    const std::string_view text = command.substr(body.body_start, body.body_end - body.body_start);
    const std::string_view body_text =
        text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    if (!body.op.quoted && !body_text.empty()) {
      // The outer shell runs these substitutions when it expands the body.
      for (const std::string_view substitution : scan_command_substitution_views(body_text)) {
        if (deny_fed_script(block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(substitution, 0),
                            kHeredocBody.log, out)) {
          return;
        }
        check_shell_text_at({.text = substitution, .prefix = outer_at(body.op.operator_start), .depth = depth + 1},
                            budget, out);
        if (out.denial) return;
      }
    }
    // Operators come in text order, so one line is looked up (and read) only once.
    const std::size_t offset = body.op.operator_start;
    if (feeds_line.data() == nullptr || offset < feeds_line_start || offset >= feeds_line_start + feeds_line.size()) {
      feeds_line = line_around(command, offset);
      feeds_line_start = static_cast<std::size_t>(feeds_line.data() - command.data());
      feeds = heredoc_reader(feeds_line);
    }
    if (!feeds) continue;
    seen.heredoc_bodies.push_back(body.body_start);
    check_fed_script({.script = body_text,
                      .expansion = body.op.quoted ? FedExpansion::AsWritten : FedExpansion::ByOuterShell,
                      .prefix = body.op.quoted ? kNothingBefore : outer_at(body.op.operator_start),
                      .kind = kHeredocBody,
                      .depth = depth,
                      .reader = *feeds},
                     budget, out);
    if (out.denial) return;
  }
}

// A here-string read as a script by a shell or Python.
struct FedHereString {
  std::string script;
  FedExpansion expansion = FedExpansion::AsWritten;
  Prefix prefix;
  ScriptReader reader = ScriptReader::Shell;
};

// Here-strings fed to a shell or Python (`bash <<< '…'`, also behind wrappers or through a
// pipeline) are judged like here-document bodies: a word in single quotes, or without any
// expansion, is a script of its own; one the outer shell expands is read after what the
// outer shell ran before it.
void find_fed_here_strings(const StatementSite& site, std::vector<FedHereString>& found) {
  if (site.parts.here_strings.empty()) return;
  const std::optional<ScriptReader> reader = site.pipelines.from(site.index);
  if (!reader) return;
  for (const std::string_view word : site.parts.here_strings) {
    auto lexed = block_bad_cmd_rm_vars::lex_words(word, 0);
    if (!lexed || lexed->empty()) continue;
    block_bad_cmd_rm_vars::Word& script = lexed->front();
    const bool expanded = !script.expansions.empty() || script.dynamic;
    found.push_back({.script = std::move(script.text),
                     .expansion = expanded ? FedExpansion::ByOuterShell : FedExpansion::AsWritten,
                     .prefix = expanded ? site.prefix : Prefix(),
                     .reader = *reader});
  }
}

// Whether a word that begins with `-` and holds a `c` (a shell's command option: `-c`,
// `-lc`, `--norc`) may stand in the text.
bool may_hold_command_option(std::string_view text) {
  for (std::size_t dash = text.find('-'); dash != std::string_view::npos; dash = text.find('-', dash + 1)) {
    for (std::size_t k = dash + 1; k < text.size() && (std::isalpha(static_cast<unsigned char>(text[k])) ||
                                                        text[k] == '-');
         ++k) {
      if (text[k] == 'c' || text[k] == 'C') return true;
    }
  }
  return false;
}

// The truncating write of `target`, after `prefix`, proven like a removal of the target.
bool deny_truncating_write(const Prefix& prefix, std::string_view target, ProbeBudget& budget,
                           CommandEvaluation& out) {
  target = without_leading_continuations(target);
  if (!is_path_variable_target(target) && !is_cooked_path_variable_target(target)) return false;
  const std::optional<std::string> probe = probe_after(prefix, "rm -rf " + std::string(target), Join::Blank, budget);
  if (probe && block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(*probe, 0).kind !=
                   RmVariableResolution::Denied) {
    return false;
  }
  out.deny(truncation_denial(target));
  out.logs.emplace_back("rm_variable_resolution=truncation_denied");
  return true;
}

// The whole-command checks of a text: truncating writes whose target begins with a path
// variable, proven like a removal of that target with everything that runs before the write
// (the check's prefix, then the text's own statements before it when they run in sequence)
// in front; then here-document bodies, here-strings and `-c` scripts, each judged as the
// shell that reads it does.
void check_shell_text_at(const ShellTextCheck& check, ProbeBudget& budget, CommandEvaluation& out) {
  if (out.denial) return;
  // Deeper texts are not read; one that may destroy data is refused rather than let through.
  if (check.depth > kMaxFedScriptDepth) {
    (void)deny_past_nesting_cap(check.text, kMaxFedScriptDepth, out);
    return;
  }
  const std::string_view text = check.text;
  const Prefix& prefix = check.prefix;
  const std::size_t depth = check.depth;
  SeenByProbes* const seen = check.seen;
  SeenByProbes local;
  SeenByProbes& probes = seen != nullptr ? *seen : local;
  // A truncating write whose target begins with a path variable takes a `$` and a `>`, a
  // `dd` or a `truncate`; a here-string takes `<<<`; a shell that runs a `-c` script has
  // "sh" in its name and a `-…c…` option.
  const bool dollar = text.find('$') != std::string_view::npos;
  const bool redirections = dollar && text.find('>') != std::string_view::npos;
  const bool operands = dollar && may_name_dd_or_truncate(text);
  const bool here_strings = text.find("<<<") != std::string_view::npos;
  const bool shells =
      block_bad_cmd_rm_vars::find_any_case(text, "sh", 0) != std::string_view::npos && may_hold_command_option(text);
  std::vector<FedHereString> fed_here_strings;
  std::vector<std::string> shell_scripts;
  std::string storage;
  std::string_view masked;
  if (redirections || operands || here_strings || shells) masked = masked_text(text, storage);
  const WalkedText walked{.masked = masked, .written = text};
  const WalkLevel top{.text = masked, .order = check.order};
  // Redirections first (the things to read later found on the way), then the operands,
  // each in text order.
  if (redirections || here_strings || shells) {
    Prefix pieces = prefix;
    auto visit = [&](const StatementSite& site) {
      for (const std::string_view target : site.parts.redirect_targets) {
        if (deny_truncating_write(site.prefix, target, budget, out)) return false;
      }
      if (here_strings) find_fed_here_strings(site, fed_here_strings);
      if (shells && block_bad_cmd_rm_vars::find_any_case(site.text, "sh", 0) != std::string_view::npos) {
        const std::vector<std::string> words = running_words(site.text, WordReading::Cooked);
        if (auto script = block_bad_cmd_shell::posix_c_shell_script(words)) shell_scripts.push_back(std::move(*script));
        if (auto script = block_bad_cmd_shell::posix_c_shell_script_as_shell_reads(words)) {
          shell_scripts.push_back(std::move(*script));
        }
      }
      return true;
    };
    if (!walk_statements(walked, top, pieces, visit)) return;
  }
  if (operands) {
    Prefix pieces = prefix;
    auto visit = [&](const StatementSite& site) {
      for (const std::string& target : statement_write_operands(site.text)) {
        if (deny_truncating_write(site.prefix, target, budget, out)) return false;
      }
      return true;
    };
    if (!walk_statements(walked, top, pieces, visit)) return;
  }
  if (may_hold_heredoc_operator(text)) {
    check_heredoc_bodies(text, prefix, depth, budget, out, probes);
    if (out.denial) return;
  }
  for (FedHereString& fed : fed_here_strings) {
    check_fed_script({.script = fed.script,
                      .expansion = fed.expansion,
                      .prefix = fed.prefix,
                      .kind = kHereString,
                      .depth = depth,
                      .reader = fed.reader},
                     budget, out);
    if (out.denial) return;
    probes.here_strings.push_back(std::move(fed.script));
  }
  // A `-c` script runs in a shell of its own.
  for (std::string& script : shell_scripts) {
    if (!own_script_passes(script, depth, kNestedScriptDenied, budget, out)) return;
    probes.shell_scripts.push_back(std::move(script));
  }
  if (seen == nullptr) check_shell_reading(text, prefix, depth, probes, budget, out);
}

// How the statement is read for its background jobs: POSIX escapes and quotes passed
// inside the text, the operators tokens.
block_bad_cmd_shell::TokenizerOptions background_reading() {
  block_bad_cmd_shell::TokenizerOptions options;
  options.whole_quotes = true;
  options.quotes_in_text = true;
  return options;
}

// Splits a statement further at single `&` (a background job ends a statement too); an `&`
// after `<` or `>`, or before `>`, belongs to a redirection.
std::vector<std::string_view> split_at_background(std::string_view statement) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  block_bad_cmd_shell::Tokenizer tokens(statement, background_reading());
  for (Token t = tokens.next(); t.kind != TokenKind::End; t = tokens.next()) {
    if (t.kind != TokenKind::Ampersand && t.kind != TokenKind::And) continue;
    for (std::size_t i = t.begin; i < t.end; ++i) {
      const bool redirect = (i > 0 && (statement[i - 1] == '>' || statement[i - 1] == '<')) ||
                            (i + 1 < statement.size() && statement[i + 1] == '>');
      if (redirect) continue;
      pieces.push_back(statement.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(statement.substr(start));
  return pieces;
}

// ---------------------------------------------------------------------------------------
// The shell's reading beside the probes'. The probes above read the text as the removal
// proof's splitter and lexer do; where bash reads it otherwise (a redirection that ends a
// word, quotes inside a substitution, a continued line, the command behind reserved words
// or a leading redirection, a case item or a function body) the command bash runs is judged
// here again with the same checks: the removal proof over the commands as bash reads them,
// and the here-documents, here-strings and `-c` scripts fed to a shell or Python. Either
// reading refusing refuses the command.

using block_bad_cmd_shell::ShellCommand;
using block_bad_cmd_shell::ShellWord;

constexpr std::string_view kUnreadable = "the command has malformed quoting or shell structure";
constexpr std::string_view kInSubstitution = "the removal appears inside a command or process substitution";

constexpr std::array<bool, 256> kPlainWordBytes = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./,:=+@%^-")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

using text_util::all_marked;

// The text of one word for the proof to read as bash reads it: expansions as written (line
// continuations dropped), anything else as its cooked text, in single quotes unless plain.
// A substitution stands as `$(:)` (its body is judged on its own) and a `${...}` that holds
// quotes or escapes as `${__:-}` (one the proof cannot model), so that the proof's reading of
// this text cannot go wrong where bash's quoting inside them differs from its own.
[[gnu::flatten]] void append_proof_word(std::string& out, const ShellWord& word, std::string_view text) {
  if (word.has_expansion && word.begin <= word.end && word.end <= text.size()) {
    std::string_view raw = text.substr(word.begin, word.end - word.begin);
    std::string replaced;
    if (!word.substitutions.empty()) {
      std::size_t from = word.begin;
      for (const auto& [start, end] : word.substitutions) {
        if (start < from || end > word.end || start >= end) {
          out += "\"$(:)\"";
          return;
        }
        replaced.append(text.substr(from, start - from));
        const std::string_view inner = text.substr(start, end - start);
        if (inner.starts_with("${")) {
          replaced += inner.find_first_of("'\"\\`$", 2) == std::string_view::npos ? inner : "${__:-}";
        } else {
          replaced += "$(:)";
        }
        from = end;
      }
      replaced.append(text.substr(from, word.end - from));
      raw = replaced;
    }
    // The runs between line continuations, each copied at once.
    const std::size_t start = out.size();
    out.resize(start + raw.size());
    char* to = out.data() + start;
    for (std::size_t joined = raw.find("\\\n"); joined != std::string_view::npos; joined = raw.find("\\\n")) {
      to = std::copy_n(raw.data(), joined, to);
      raw.remove_prefix(joined + 2);
    }
    to = std::copy(raw.begin(), raw.end(), to);
    out.resize(static_cast<std::size_t>(to - out.data()));
    return;
  }
  if (!word.cooked.empty() && all_marked(word.cooked, kPlainWordBytes)) {
    out += word.cooked;
    return;
  }
  // Written into room made for it at once: each quote comes out as four bytes.
  const auto quotes = static_cast<std::size_t>(std::count(word.cooked.begin(), word.cooked.end(), '\''));
  const std::size_t start = out.size();
  out.resize(start + word.cooked.size() + 3 * quotes + 2);
  char* to = out.data() + start;
  *to++ = '\'';
  for (const char c : word.cooked) {
    if (c == '\'') {
      to = std::copy_n("'\\''", 4, to);
    } else {
      *to++ = c;
    }
  }
  *to = '\'';
}

// The commands of one body of the text (the text itself, or one substitution body) rewritten
// as bash reads them, one per line, pipeline stages joined by `|` and background jobs ended
// by `&`.
struct RebuiltBody {
  std::string text;
  std::size_t last_pipeline = static_cast<std::size_t>(-1);
  bool last_background = false;
  bool removal = false;  // some command's program, seen through wrappers, removes
};

void append_command(RebuiltBody& body, const ShellCommand& command, std::string_view text) {
  if (!body.text.empty()) {
    if (command.stage > 0 && command.pipeline == body.last_pipeline) {
      body.text += " | ";
    } else {
      body.text += body.last_background ? " &\n" : "\n";
    }
  }
  bool first = true;
  const auto add = [&](const ShellWord& word) {
    if (!first) body.text += ' ';
    first = false;
    append_proof_word(body.text, word, text);
  };
  for (const ShellWord& word : command.assignments) add(word);
  for (const ShellWord& word : command.words) add(word);
  body.last_pipeline = command.pipeline;
  body.last_background = command.background;
}

// Whether the command's text is plain: it has no redirection and its bytes are plain. A plain
// command whose span is a statement of the proof is read alike by both.
bool is_plain_command(const ShellCommand& command, std::string_view text) {
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = true;
    table['\t'] = true;
    for (const char c : std::string_view("\\<>()#`&;|")) table[static_cast<unsigned char>(c)] = false;
    return table;
  }();
  if (!command.redirections.empty() || command.end > text.size()) return false;
  return command.begin >= command.end || all_marked(text.substr(command.begin, command.end - command.begin), kPlain);
}

// A list that grows by blocks of its own instead of moving what it holds: it never holds two
// copies of its items at once, nor much more room than they take (a block at most). Its
// first few items stand in the list itself. For items that need no destruction, added one at
// a time and read in order.
template <typename T>
class BlockList {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  BlockList() = default;
  BlockList(const BlockList&) = delete;
  BlockList& operator=(const BlockList&) = delete;
  ~BlockList() { clear(); }

  [[nodiscard]] bool empty() const { return end_ == first() && blocks_.empty(); }

  template <typename... Args>
  void emplace_back(Args&&... args) {
    if (end_ == limit_) [[unlikely]] grow();
    std::construct_at(end_++, std::forward<Args>(args)...);
  }

  // Drops every item and gives back the room.
  void clear() {
    for (const auto& [block, room] : blocks_) std::allocator<T>().deallocate(block, room);
    blocks_.clear();
    blocks_.shrink_to_fit();
    end_ = first();
    limit_ = first() + kInPlace;
  }

  // Calls `visit` with each item in order until it returns false; whether it never did.
  template <typename Visit>
  bool all_of(Visit&& visit) const {
    if (!all_of(first(), blocks_.empty() ? end_ : first() + kInPlace, visit)) return false;
    for (std::size_t k = 0; k < blocks_.size(); ++k) {
      const T* const block = blocks_[k].first;
      if (!all_of(block, k + 1 == blocks_.size() ? end_ : block + blocks_[k].second, visit)) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kInPlace = 4;
  static constexpr std::size_t kMostPerBlock = 4096;

  template <typename Visit>
  static bool all_of(const T* item, const T* last, Visit& visit) {
    for (; item != last; ++item) {
      if (!visit(*item)) return false;
    }
    return true;
  }

  T* first() { return in_place_.items; }
  const T* first() const { return in_place_.items; }

  // A new block, twice the last one's room but never more than kMostPerBlock.
  [[gnu::noinline]] void grow() {
    const std::size_t room = std::min(2 * (blocks_.empty() ? kInPlace : blocks_.back().second), kMostPerBlock);
    blocks_.emplace_back(nullptr, 0);
    blocks_.back() = {std::allocator<T>().allocate(room), room};
    end_ = blocks_.back().first;
    limit_ = end_ + room;
  }

  // Room for the first items, made by the list as they come.
  union InPlace {
    InPlace() {}  // NOLINT: no item is made until one is added
    T items[kInPlace];
  } in_place_;
  std::vector<std::pair<T*, std::size_t>> blocks_;  // each block after the first items and its room
  T* end_ = first();                                // past the last item
  T* limit_ = first() + kInPlace;                   // past the room of the last block
};

// Whether the removal proof reads every command of a text (the text's own, not those of its
// substitutions) alike: each is plain and its span is one of the proof's statements. The
// proof's statements are needed only at the end, and not at all once a command is not plain:
// until then the spans are kept, to be looked up when the statements are known.
class ReadAlike {
 public:
  // `rebuilt`: how long the command came out rebuilt (with what joins it to the one before).
  void take(const ShellCommand& command, std::string_view text, std::size_t rebuilt) {
    if (differs_) return;
    if (!is_plain_command(command, text)) {
      differs_ = true;
      spans_.clear();
      return;
    }
    spans_.emplace_back(command.begin, command.end);
    // A word is a piece, and so is every byte of a command whose quotes or escapes make it
    // come out rebuilt other than as long as written (a join takes at most three bytes).
    const std::size_t written = command.end >= command.begin ? command.end - command.begin : 0;
    pieces_ += command.assignments.size() + command.words.size();
    if (rebuilt < written || rebuilt > written + 3) pieces_ += written;
  }

  // Whether some command is not plain.
  [[nodiscard]] bool differs() const { return differs_; }

  // About how many pieces the proof's cut of the commands reads.
  [[nodiscard]] std::size_t pieces() const { return pieces_; }

  // Whether every command is plain and a statement of `statements`.
  [[nodiscard]] bool alike_in(StatementSpans& statements) const {
    if (differs_) return false;
    return spans_.all_of([&](const StatementSpans::Span& span) { return statements.contains(span); });
  }

 private:
  bool differs_ = false;
  BlockList<StatementSpans::Span> spans_;
  std::size_t pieces_ = 0;
};

bool is_removal_program(std::string_view program) {
  return program == "rm" || program == "rmdir" || program == "unlink" || program == "find" ||
         program == "rsync" || program == "perl" || program == "python" || program == "python2" ||
         program == "python3" || program == "shred";
}

// Whether a text that could not be read to its end removes a filesystem root, a top-level
// folder or the home folder: the removal program word followed, before the next separator,
// by such an operand.
bool names_root_or_home_removal(std::string_view text) {
  const std::string lower = text_util::ascii_lower(text);
  for (std::size_t at = lower.find("rm"); at != std::string::npos; at = lower.find("rm", at + 1)) {
    if (at > 0 && !(std::isspace(static_cast<unsigned char>(lower[at - 1])) ||
                    std::string_view("\"&'();\\`{|}").find(lower[at - 1]) != std::string_view::npos)) {
      continue;
    }
    std::size_t k = at + 2;
    if (lower.compare(k, 3, "dir") == 0) k += 3;
    if (k >= lower.size() || !block_bad_cmd_rm_vars::is_word_close(lower[k])) continue;
    while (k < lower.size() && std::string_view(";&|\n").find(lower[k]) == std::string_view::npos) {
      while (k < lower.size() && (lower[k] == ' ' || lower[k] == '\t')) ++k;
      std::string operand;
      while (k < lower.size() && !std::isspace(static_cast<unsigned char>(lower[k])) &&
             std::string_view(";&|<>").find(lower[k]) == std::string_view::npos) {
        if (lower[k] != '\'' && lower[k] != '"' && lower[k] != '\\') operand += text[k];
        ++k;
      }
      if (operand == "~" || operand == "~/" || operand == "$home" || operand == "${home}" || operand == "$HOME" ||
          operand == "${HOME}" || operand == "$HOME/" || operand == "~/*") {
        return true;
      }
      if (operand.starts_with('/')) {
        std::string_view rest(operand);
        while (rest.starts_with('/')) rest.remove_prefix(1);
        while (rest.ends_with('/')) rest.remove_suffix(1);
        if (rest.find('/') == std::string_view::npos) return true;  // the root or a top-level folder
      }
      if (k < lower.size() && (lower[k] == '<' || lower[k] == '>')) {
        while (k < lower.size() && !std::isspace(static_cast<unsigned char>(lower[k]))) ++k;
      }
      if (k < lower.size() && std::isspace(static_cast<unsigned char>(lower[k])) && lower[k] != '\n') ++k;
    }
  }
  return false;
}

// A script fed to an interpreter that the shell's reading found. Its text is found where it
// stands in the text read, when it stands there as written, and is copied aside only when
// the reading changed it: a long line of here-document operators holds no string for each.
struct ShellFedScript {
  static constexpr std::size_t kNoTopBody = static_cast<std::size_t>(-1);
  std::size_t at = 0;  // where the script begins: in the text read, or among the copies when `copied`
  std::size_t size = 0;
  std::size_t pipeline = 0;
  std::size_t stage = 0;
  std::size_t before = 0;  // where the command that feeds it begins
  // Where the body begins when it is a here-document of the text itself, which the probes
  // may have judged already (kNoTopBody otherwise).
  std::size_t top_body = kNoTopBody;
  FedExpansion expansion = FedExpansion::AsWritten;
  bool here_string = false;
  bool copied = false;
};

// The scripts fed to interpreters that the probes judged, looked up for those the shell's
// reading found, which come in text order as the probes' here-document bodies do.
class ProbedFedScripts {
 public:
  explicit ProbedFedScripts(const SeenByProbes& seen)
      : bodies_(&seen.heredoc_bodies), here_strings_(seen.here_strings.begin(), seen.here_strings.end()) {
    // The offsets are looked up where they stand, sorted first only when they are not.
    if (!std::is_sorted(seen.heredoc_bodies.begin(), seen.heredoc_bodies.end())) {
      sorted_bodies_ = seen.heredoc_bodies;
      std::sort(sorted_bodies_.begin(), sorted_bodies_.end());
      bodies_ = &sorted_bodies_;
    }
    from_ = bodies_->begin();
  }

  // Whether the probes judged `fed`, whose text is `script`.
  bool contains(const ShellFedScript& fed, std::string_view script) {
    if (fed.top_body != ShellFedScript::kNoTopBody && has_body(fed.top_body)) return true;
    return fed.here_string && here_strings_.contains(script);
  }

 private:
  // Each body is looked for from where the last one stood.
  bool has_body(std::size_t body) {
    const auto end = bodies_->end();
    if (from_ != bodies_->begin() && *(from_ - 1) >= body) from_ = bodies_->begin();
    for (int step = 0; step < 8 && from_ != end && *from_ < body; ++step) ++from_;
    if (from_ != end && *from_ < body) from_ = std::lower_bound(from_, end, body);
    return from_ != end && *from_ == body;
  }

  std::vector<std::size_t> sorted_bodies_;
  const std::vector<std::size_t>* bodies_;
  std::vector<std::size_t>::const_iterator from_;
  std::unordered_set<std::string_view> here_strings_;
};

// The text with its here-document bodies and comments blanked, offsets kept, from the scan
// the evaluation made of the same text.
std::string masked_with_scan(std::string_view text) {
  if (!may_hold_heredoc_operator(text) && text.find('#') == std::string_view::npos) {
    return block_bad_cmd_rm_vars::mask_heredoc_bodies_preserving_offsets(text);
  }
  return block_bad_cmd_rm_vars::mask_heredoc_bodies_preserving_offsets(text, heredoc_scan_of(text));
}

// The last stage that runs a shell or Python in each pipeline that has one. Kept sorted by
// pipeline: the commands come mostly in pipeline order, so most are noted at the end.
class InterpreterStages {
  // The first entry of `stages` for `pipeline` or a later one.
  template <typename Stages>
  static auto at_or_after(Stages& stages, std::size_t pipeline) {
    return std::lower_bound(stages.begin(), stages.end(), pipeline,
                            [](const auto& entry, std::size_t p) { return entry.first < p; });
  }

 public:
  void note(std::size_t pipeline, std::size_t stage) {
    if (stages_.empty() || stages_.back().first < pipeline) {
      stages_.emplace_back(pipeline, stage);
      return;
    }
    const auto it = at_or_after(stages_, pipeline);
    if (it != stages_.end() && it->first == pipeline) {
      it->second = std::max(it->second, stage);
    } else {
      stages_.emplace(it, pipeline, stage);
    }
  }

  [[nodiscard]] std::optional<std::size_t> last_stage(std::size_t pipeline) const {
    const auto it = at_or_after(stages_, pipeline);
    if (it == stages_.end() || it->first != pipeline) return std::nullopt;
    return it->second;
  }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> stages_;  // (pipeline, last stage)
};

// short_program_name of a word longer than 15 bytes, its name read where it stands.
[[gnu::noinline]] std::string long_word_program_name(std::string_view word) {
  const std::optional<block_bad_cmd_shell::PackedName> name = block_bad_cmd_shell::packed_program_name(word);
  if (!name) return std::string();
  const block_bad_cmd_shell::PackedName::Bytes bytes = std::bit_cast<block_bad_cmd_shell::PackedName::Bytes>(*name);
  return std::string(bytes.data(), name->size());
}

// program_name(word), or empty where that name is longer than 15 bytes: too long to name a
// program the collector looks for (a runner, a removal program or an interpreter). A long
// word's name is then not made.
[[gnu::always_inline]] inline std::string short_program_name(std::string_view word) {
  return word.size() <= block_bad_cmd_shell::PackedName::kMaxSize ? program_name(word) : long_word_program_name(word);
}

// What the removal checks take from the shell's reading of one text, gathered a command at a
// time in text order (so the reading can be shared with the evaluation's): the text and
// each substitution body rebuilt as bash reads them, the scripts fed to interpreters, the
// pipeline stages that run one, and the `-c` scripts.
class ShellReadingCollector {
 public:
  explicit ShellReadingCollector(std::string_view text) : text_(text) {}

  void take(const ShellCommand& command) {
    // The program's name, the runners in front seen through (empty when they cannot be
    // read), and the words from the program on where they are needed.
    std::string name = command.words.empty() ? std::string() : short_program_name(command.words.front().cooked);
    const std::vector<std::string>* const program = program_words(command, name);
    if (command.depth == 0) {
      const std::size_t before = top_.text.size();
      append_command(top_, command, text_);
      top_alike_.take(command, text_, top_.text.size() - before);
    } else {
      RebuiltBody& body = rebuilt_body(command.body);
      append_command(body, command, text_);
      if (is_removal_program(name)) body.removal = true;
    }
    if (is_interpreter(name)) {
      interpreter_stages_.note(command.pipeline, command.stage);
      if (!is_python(name)) shell_stages_.note(command.pipeline, command.stage);
    }
    if (!command.redirections.empty()) take_fed_scripts(command);
    if (program != nullptr) {
      if (auto script = block_bad_cmd_shell::posix_c_shell_script(*program)) {
        scripts_.push_back(std::move(*script));
      }
    }
  }

  // The here-documents and here-strings of `command`.
  [[gnu::noinline]] void take_fed_scripts(const ShellCommand& command) {
    for (const auto& redirection : command.redirections) {
      // Only `<<`, `<<-` and `<<<` feed a script, the operators whose second byte is `<`.
      if (redirection.op.size() > 1 && redirection.op[1] == '<') take_fed_script(command, redirection);
    }
  }

  // A here-document or here-string of `command`: a script for whatever reads its input.
  [[gnu::noinline]] void take_fed_script(const ShellCommand& command,
                                         const block_bad_cmd_shell::ShellRedirection& redirection) {
    const std::string_view op = redirection.op;
    const bool heredoc = op == "<<" || op == "<<-";
    if (!heredoc && op != "<<<") return;
    std::string_view script = redirection.body;
    if (heredoc && script.ends_with('\n')) script.remove_suffix(1);
    const bool expanded = heredoc ? !redirection.target.quoted : redirection.target.has_expansion;
    ShellFedScript fed{.size = script.size(),
                       .pipeline = command.pipeline,
                       .stage = command.stage,
                       .before = command.begin,
                       .expansion = expanded ? FedExpansion::ByOuterShell : FedExpansion::AsWritten,
                       .here_string = !heredoc};
    if (heredoc && command.depth == 0) fed.top_body = redirection.body_begin;
    // A body stands as written from its first line on; a here-string's word, but for a quote
    // around it. Anything else (tabs stripped, escapes, a backquoted body's copy) is copied.
    const std::size_t written = heredoc ? redirection.body_begin : redirection.target.begin;
    const auto stands_at = [&](std::size_t offset) {
      return offset <= text_.size() && text_.substr(offset).starts_with(script);
    };
    if (stands_at(written)) {
      fed.at = written;
    } else if (!heredoc && stands_at(written + 1)) {
      fed.at = written + 1;
    } else {
      fed.at = copy_aside(script);
      fed.copied = true;
    }
    fed_.emplace_back(fed);
  }

  // The statements the removal proof cut the same text into, when it has (see
  // prove_posix_rm_variable_expansions_at_depth): taken instead of cutting the text again.
  void take_cut(block_bad_cmd_rm_vars::StatementCut&& cut) {
    if (cut.made) statements_.emplace(std::move(cut.spans));
  }

  // The removal checks over what was gathered, after `prefix` (what ran before the text),
  // leaving out what the probes judged (`seen`); `complete`: the reading reached the end.
  void finish(bool complete, const Prefix& prefix, std::size_t depth, const SeenByProbes& seen, ProbeBudget& budget,
              CommandEvaluation& out);

 private:
  // The words of `command` from its program on, where a `-c` script may stand in them (null
  // where none can), with `name`, its first word's program name, made the program's, its
  // runners seen through (empty when they cannot be read). The words are copied only where a
  // runner stands in front or a word after the first is an option: only then can
  // posix_c_shell_script find a script in them.
  const std::vector<std::string>* program_words(const ShellCommand& command, std::string& name) {
    if (command.words.empty()) return nullptr;
    if (block_bad_cmd_shell::is_runner_wrapper(name)) {
      const std::vector<std::string>* words =
          block_bad_cmd_shell::behind_runner_wrappers(cooked_words(command), unwrapped_);
      name = words != nullptr && !words->empty() ? short_program_name(words->front()) : std::string();
      return words;
    }
    const auto option = std::find_if(command.words.begin() + 1, command.words.end(),
                                     [](const ShellWord& word) { return word.cooked.starts_with('-'); });
    return option != command.words.end() ? &cooked_words(command) : nullptr;
  }

  // The rebuilt text of substitution body number `number`, begun when first asked for.
  RebuiltBody& rebuilt_body(std::size_t number) {
    if (number >= body_index_.size()) body_index_.resize(number + 1);
    std::size_t& index = body_index_[number];
    if (index == 0) {
      bodies_.emplace_back();
      index = bodies_.size();
    }
    return bodies_[index - 1];
  }

  const std::vector<std::string>& cooked_words(const ShellCommand& command) {
    words_.resize(command.words.size());
    for (std::size_t k = 0; k < command.words.size(); ++k) words_[k] = command.words[k].cooked;
    return words_;
  }

  // The text with its here-document bodies and comments blanked, made when first asked for.
  std::string_view masked() {
    if (!masked_) masked_ = masked_with_scan(text_);
    return *masked_;
  }

  // Keeps a copy of `script` among the copies; where it begins there.
  [[gnu::noinline]] std::size_t copy_aside(std::string_view script) {
    const std::size_t at = copies_.size();
    copies_.insert(copies_.end(), script.begin(), script.end());
    return at;
  }

  // The text of a script fed to an interpreter.
  std::string_view script_text(const ShellFedScript& fed) const {
    return (fed.copied ? std::string_view(copies_) : text_).substr(fed.at, fed.size);
  }

  // The scripts fed to interpreters, but those the probes judged: checked in text order.
  void check_fed_scripts(const Prefix& prefix, std::size_t depth, const SeenByProbes& seen, ProbeBudget& budget,
                         CommandEvaluation& out);

  // The proof's statements of the text: those it cut already, or cut now.
  StatementSpans& statements() {
    if (!statements_) {
      statements_.emplace();
      if (const auto split = block_bad_cmd_rm_vars::split_statements(masked())) {
        for (const Statement& st : *split) statements_->add({st.start, st.start + st.text.size()});
      }
    }
    return *statements_;
  }

  // Whether the proof must read the text's own commands as rebuilt: some command is not read
  // alike by it, or the reading did not reach the end. Where the proof would leave the
  // rebuilt text unchanged at a glance, the question needs no answer. The glance is taken
  // first unless the proof's statements are at hand or cheaper to cut (a text of few pieces,
  // long unquoted words, is cut faster than glanced over): the answer is the same either way.
  bool top_needs_proof(bool complete, const Prefix& prefix) {
    if (top_alike_.differs() || !complete) return true;
    const bool glance_first = !statements_ && top_alike_.pieces() * 8 >= top_.text.size();
    if (prefix.empty() && glance_first && block_bad_cmd_rm_vars::proof_leaves_unchanged_at_once(top_.text)) {
      return false;
    }
    StatementSpans& spans = statements();
    return spans.empty() || !top_alike_.alike_in(spans);
  }

  std::string_view text_;
  std::optional<std::string> masked_;
  std::optional<StatementSpans> statements_;
  std::vector<std::string> words_;  // the command's cooked words, one list for all
  std::optional<std::vector<std::string>> unwrapped_;  // and those behind its runners
  RebuiltBody top_;
  ReadAlike top_alike_;
  // Substitution bodies, each rebuilt on its own: only those naming a removal are proven.
  std::vector<RebuiltBody> bodies_;  // in the order their first commands came
  // Body number -> one past its index in `bodies_` (0: none yet). The reading numbers the
  // substitution bodies from 1 as it meets them, so the numbers are few and dense.
  std::vector<std::size_t> body_index_;
  BlockList<ShellFedScript> fed_;
  std::string copies_;  // the texts of the fed scripts that do not stand as written
  InterpreterStages interpreter_stages_;
  InterpreterStages shell_stages_;  // those of the stages above that run a shell
  std::vector<std::string> scripts_;
};

void check_shell_reading(std::string_view text, const Prefix& prefix, std::size_t depth, const SeenByProbes& seen,
                         ProbeBudget& budget, CommandEvaluation& out) {
  if (out.denial) return;
  ShellReadingCollector collector(text);
  const bool complete = block_bad_cmd_shell::for_each_shell_command(text, [&](const ShellCommand& command) {
    collector.take(command);
    return true;
  });
  collector.finish(complete, prefix, depth, seen, budget, out);
}

void ShellReadingCollector::finish(bool complete, const Prefix& prefix, std::size_t depth, const SeenByProbes& seen,
                                   ProbeBudget& budget, CommandEvaluation& out) {
  if (out.denial) return;
  const std::string_view text = text_;
  const RebuiltBody& top = top_;
  const auto& bodies = bodies_;
  const auto& scripts = scripts_;

  // The removal proof over the commands as bash reads them.
  if (top_needs_proof(complete, prefix)) {
    // After what ran before this text (a script the outer shell expands).
    std::optional<std::string> probe;
    if (!prefix.empty()) probe = probe_after(prefix, top.text, Join::NewLine, budget);
    const RmVariableResolution proof =
        block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(probe ? *probe : top.text, 0);
    if (proof.kind == RmVariableResolution::Denied) {
      out.deny(complete ? proof.text : block_bad_cmd_rm_vars::deny(kUnreadable).text);
      out.logs.emplace_back("rm_variable_resolution=denied");
      return;
    }
  }
  if (!complete && names_root_or_home_removal(text)) {
    out.deny(block_bad_cmd_rm_vars::deny(kUnreadable).text);
    out.logs.emplace_back("rm_variable_resolution=denied");
    return;
  }
  for (const RebuiltBody& body : bodies) {
    if (!body.removal) continue;
    const RmVariableResolution proof = block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(body.text, 0);
    if (proof.kind != RmVariableResolution::Unchanged) {
      out.deny(proof.kind == RmVariableResolution::Denied && !complete ? block_bad_cmd_rm_vars::deny(kUnreadable).text
                                                                         : block_bad_cmd_rm_vars::deny(kInSubstitution).text);
      out.logs.emplace_back("rm_variable_resolution=denied");
      return;
    }
  }

  // Here-documents and here-strings read by a shell or Python in the same pipeline.
  check_fed_scripts(prefix, depth, seen, budget, out);
  if (out.denial) return;

  // `-c` scripts the probes did not find.
  if (scripts.empty()) return;
  const std::unordered_set<std::string_view> seen_scripts(seen.shell_scripts.begin(), seen.shell_scripts.end());
  for (const std::string& script : scripts) {
    if (seen_scripts.contains(script)) continue;
    if (!own_script_passes(script, depth, kNestedScriptDenied, budget, out)) return;
  }
}

void ShellReadingCollector::check_fed_scripts(const Prefix& prefix, std::size_t depth, const SeenByProbes& seen,
                                              ProbeBudget& budget, CommandEvaluation& out) {
  if (fed_.empty()) return;
  ProbedFedScripts probed(seen);
  (void)fed_.all_of([&](const ShellFedScript& fed) {
    const std::string_view script = script_text(fed);
    if (probed.contains(fed, script)) return true;
    const std::optional<std::size_t> last = interpreter_stages_.last_stage(fed.pipeline);
    if (!last || *last < fed.stage) return true;
    const std::optional<std::size_t> last_shell = shell_stages_.last_stage(fed.pipeline);
    const bool shell_reads = last_shell && *last_shell >= fed.stage;
    const bool expanded = fed.expansion == FedExpansion::ByOuterShell;
    Prefix outer = prefix;
    if (expanded) {
      outer.push_back(masked().size() >= fed.before ? masked().substr(0, fed.before) : std::string_view());
    }
    check_fed_script({.script = script,
                      .expansion = fed.expansion,
                      .prefix = expanded ? outer : Prefix(),
                      .kind = fed.here_string ? kHereString : kHeredocBody,
                      .depth = depth,
                      .reader = shell_reads ? ScriptReader::Shell : ScriptReader::Python},
                     budget, out);
    return !out.denial;
  });
}

}  // namespace

CommandEvaluation evaluate_command_with_policy_dialect_repo_root_and_pr_wait_gate(std::string_view command,
                                                                                 const EvaluationContext& context,
                                                                                 ShellDialect dialect,
                                                                                 bool gated_tool,
                                                                                 ShellReadingTap* tap) {
  CommandEvaluation evaluation;
  // A POSIX command is read as the shell reads it once, for the evaluation's checks and the
  // removal checks below alike (not with an override requested: see SharedShellReading).
  std::optional<ShellReadingCollector> collected;
  std::optional<SharedShellReading> share;
  if (dialect == ShellDialect::Posix && !context.override_request.requested) {
    share.emplace(command, [&](const ShellCommand& shell_command) {
      if (!collected) collected.emplace(command);
      collected->take(shell_command);
      if (tap != nullptr && tap->take) tap->take(shell_command);
    });
  }
  evaluate_command_into(command, context, dialect, 0, evaluation, share ? &*share : nullptr);
  if (tap != nullptr) {
    tap->read = share && share->was_read();
    tap->complete = tap->read && share->complete();
  }
  if (!(dialect == ShellDialect::Posix || gated_tool)) return evaluation;
  // The statements the removal proof cuts the command into, which the checks over the shell's
  // reading look its commands up in.
  block_bad_cmd_rm_vars::StatementCut cut;
  // The removal checks over the shell's reading, after the probes.
  const auto check_reading = [&](const SeenByProbes& seen, ProbeBudget& budget) {
    if (share && share->was_read()) {
      if (!collected) collected.emplace(command);
      collected->take_cut(std::move(cut));
      collected->finish(share->complete(), Prefix(), 0, seen, budget, evaluation);
    } else {
      check_shell_reading(command, Prefix(), 0, seen, budget, evaluation);
    }
  };

  ProbeBudget budget;
  SeenByProbes seen;
  check_shell_text_at({.text = command, .prefix = Prefix(), .seen = &seen}, budget, evaluation);
  if (evaluation.denial) return evaluation;

  // The evaluation scanned the here-documents of a command that may hold one.
  const HeredocScan* heredocs = may_hold_heredoc_operator(command) ? &heredoc_scan_of(command) : nullptr;
  const block_bad_cmd_rm_vars::RmVariableProof proven =
      block_bad_cmd_rm_vars::prove_posix_rm_variable_expansions_at_depth(command, 0, heredocs, cut);
  const RmVariableResolution& proof = proven.resolution;
  switch (proof.kind) {
    case RmVariableResolution::Unchanged:
      evaluation.logs.emplace_back("rm_variable_resolution=unchanged");
      check_reading(seen, budget);
      break;
    case RmVariableResolution::Denied:
      evaluation.deny(proof.text);
      evaluation.logs.emplace_back("rm_variable_resolution=denied");
      break;
    case RmVariableResolution::Rewritten: {
      // What bash runs is the command as written: its shell reading is judged first.
      check_reading(seen, budget);
      if (evaluation.denial) break;
      CommandEvaluation rewritten;
      evaluate_command_into(proof.text, context, dialect, 0, rewritten);
      rewritten.logs.emplace_back("rm_variable_resolution=rewritten");
      evaluation.take_override_records(rewritten);
      rewritten.override_records = std::move(evaluation.override_records);
      if (!rewritten.denial) {
        rewritten.rewrite = proof.text;
        rewritten.rewrite_operands_proven = proven.removal_operands_proven;
      }
      evaluation = std::move(rewritten);
      break;
    }
  }
  return evaluation;
}

bool rewrite_only_covers_removals(std::string_view command, ShellDialect dialect) {
  for (const std::string& statement : block_bad_cmd_shell::split_shell_segments(command, dialect)) {
    for (std::string_view piece : split_at_background(statement)) {
      const std::string_view body = statement_body(piece);
      if (body.empty()) continue;
      const std::vector<std::string> words = block_bad_cmd_shell::command_words(body);
      if (words.empty()) {
        // Pure assignments run nothing; anything else whose program can't be read is
        // not known to be a removal.
        for (const std::string& token : block_bad_cmd_shell::tokenize(body)) {
          if (!block_bad_cmd_shell::is_env_assignment(token)) return false;
        }
        continue;
      }
      std::string program = program_name(words[0]);
      if (program == "sudo") {
        const auto tail = unwrap_sudo(words);
        if (tail && tail->empty()) continue;
        if (tail) program = program_name(tail->front());
      }
      if (program != "rm" && program != "rmdir" && program != "unlink") return false;
    }
  }
  return true;
}

}  // namespace block_bad_cmd
