// The removal proof: walks the statements of a POSIX command, tracks which variables hold
// one provable literal, and either splices those literals into the removal operands that
// begin with a path variable or refuses the command.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "block_bad_cmd_rm_vars/detectors.hpp"
#include "block_bad_cmd_rm_vars/mask.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/text_helpers.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_rm_vars {
namespace {

constexpr std::size_t kMaxProvenDepth = 7;

constexpr std::string_view kMalformed = "the command has malformed quoting or shell structure";
constexpr std::string_view kControlFlow = "control flow prevents proving one value on every path";
constexpr std::string_view kInSubstitution = "the removal appears inside a command or process substitution";
constexpr std::string_view kDepthLimit = "nested shell structure exceeded the static analysis depth limit";
constexpr std::string_view kUntokenizable = "the removal command could not be tokenized safely";
constexpr std::string_view kNested = "a nested or wrapped removal command cannot be proven safely";
constexpr std::string_view kIndirect = "a removal operand uses an indirect or dynamic path expansion";
constexpr std::string_view kUnproven = "its value is unset, dynamic, or ambiguous";
constexpr std::string_view kSuffix = "a removal operand contains a dynamic or ambiguous suffix";
constexpr std::string_view kRedirection = "a removal operand has an attached shell redirection";
constexpr std::string_view kSplitting = "an unquoted expansion would change shell splitting or glob semantics";
constexpr std::string_view kPipeline = "a removal shares a pipeline with a `$VAR/` path that could not be proven safe";
constexpr std::string_view kOverlap = "overlapping variable expansions could not be rewritten safely";
constexpr std::string_view kHomeRoot = "a removal operand targets a home-directory root";

// Whether a word is `keyword`, lengths compared first: most words are told apart by their
// length alone, and the bytes of a keyword of a few letters are compared in place.
[[gnu::always_inline]] constexpr bool is_word(std::string_view word, std::string_view keyword) {
  return word.size() == keyword.size() &&
         std::char_traits<char>::compare(word.data(), keyword.data(), word.size()) == 0;
}

bool is_valid_name(std::string_view s) {
  if (s.empty()) return false;
  const char c0 = s[0];
  if (!((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z') || c0 == '_')) return false;
  for (const char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The name of an assignment word (`NAME=value`), or empty.
std::string_view assignment_name(const Word& w) {
  const std::size_t eq = w.text.find('=');
  if (eq == std::string::npos) return {};
  const std::string_view name = std::string_view(w.text).substr(0, eq);
  return is_valid_name(name) ? name : std::string_view();
}

bool is_assignment(const Word& w) { return !assignment_name(w).empty(); }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The first word of a text (up to ASCII white space) and the text after it, blanks skipped.
std::pair<std::string_view, std::string_view> first_word(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && !is_ascii_space(text[end])) ++end;
  std::size_t next = end;
  while (next < text.size() && is_ascii_space(text[next])) ++next;
  return {text.substr(0, end), text.substr(next)};
}

bool is_control_flow(std::string_view text) {
  static constexpr std::array<std::string_view, 13> kKeywords = {
      "if", "fi", "for", "then", "elif", "else", "case", "esac", "eval", "while", "until", "select", "function"};
  const auto words = first_word(text);
  const std::string_view first = words.first;
  const std::string_view rest = words.second;
  // `builtin eval` and `command eval` evaluate their words as much as `eval` does.
  if ((is_word(first, "builtin") || is_word(first, "command")) && is_word(first_word(rest).first, "eval")) return true;
  if (std::any_of(kKeywords.begin(), kKeywords.end(), [&](std::string_view k) { return is_word(first, k); })) return true;
  if (text.starts_with('(') || text.starts_with('{')) return true;
  return text.find("()") != std::string_view::npos;
}

bool is_removal_name(std::string_view name) {
  return is_word(name, "rm") || is_word(name, "rmdir") || is_word(name, "unlink");
}

// Whether a word's program name is `name` (lowercase). A program name is the lowercased
// file stem of the word, made of the word's own letters, so a word without `name` in it,
// in any case, cannot have it: most words are told apart without working it out.
bool program_is(std::string_view word, std::string_view name) {
  if (find_any_case(word, name, 0) == std::string_view::npos) return false;
  return block_bad_cmd_shell::program_name(word) == name;
}

// Whether "rm" or "unlink" stands in the text in any case (bit 0x20 set, a byte is 'r' or
// 'm' exactly when it is that letter in either case).
bool holds_removal_letters_any_case(std::string_view text) {
  for (std::size_t p = 0; p + 1 < text.size(); ++p) {
    const char c = static_cast<char>(text[p] | 0x20);
    if (c == 'r' && (text[p + 1] | 0x20) == 'm') return true;
    if (c == 'u' && find_any_case(text.substr(p, 6), "unlink", 0) == 0) return true;
  }
  return false;
}

// Whether a word's program name is "rm", "rmdir" or "unlink".
bool names_removal_program(std::string_view word) {
  if (!holds_removal_letters_any_case(word)) return false;
  return is_removal_name(block_bad_cmd_shell::program_name(word));
}

// The reserved words `{` and `}` standing as whole words where a command starts (or, for
// `}`, ends): they only group statements. Quoted, they are no reserved words (and the
// lexer then flags neither).
bool is_group_word(const Word& w) {
  return (std::string_view(w.text) == "{" && w.brace) || (std::string_view(w.text) == "}" && w.dynamic);
}

// How many of the first words are grouping braces.
std::size_t leading_group_words(std::span<const Word> words) {
  std::size_t k = 0;
  while (k < words.size() && is_group_word(words[k])) ++k;
  return k;
}

// The words of one statement, lexed into a pool that is reused.
using Words = std::span<const Word>;

std::vector<std::string> texts_from(Words words, std::size_t from) {
  std::vector<std::string> out;
  out.reserve(words.size() - std::min(from, words.size()));
  for (std::size_t i = from; i < words.size(); ++i) out.push_back(words[i].text);
  return out;
}

// Builtins that can give a variable a new value without a `NAME=` word of their own.
bool assigns_without_equals(std::string_view program, Words words, std::size_t program_index) {
  static constexpr std::array<std::string_view, 10> kAssigning = {
      "read", "declare", "typeset", "local", "mapfile", "readarray", "getopts", "let", "source", "."};
  if (program_index >= words.size()) return false;
  if (std::any_of(kAssigning.begin(), kAssigning.end(), [&](std::string_view a) { return is_word(program, a); })) {
    return true;
  }
  if (std::string_view(words[program_index].text) == ".") return true;
  if (is_word(program, "printf")) {
    for (std::size_t i = program_index + 1; i < words.size(); ++i) {
      if (words[i].text.starts_with("-v")) return true;
    }
  }
  return false;
}

// A word that may assign while it expands: `${X:=v}`, `${X=v}`, `$((X=1))`.
bool word_may_assign(const Word& w) {
  return w.unmodelled_parameter || w.text.find("$((") != std::string::npos;
}

bool has_splitting_or_glob(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (c == '\v' || c == '*' || c == '?' || c == '[' || c == ']') return true;
    const auto scalar = text_util::decode_at(value, i);
    if (text_util::is_unicode_whitespace(scalar.value)) return true;
    i += scalar.length;
  }
  return false;
}

// Appends the text that stands for `value` in place of its expansion.
void append_replacement_text(std::string& out, std::string_view value, bool quoted) {
  if (quoted) {
    for (const char c : value) {
      if (c == '"' || c == '$' || c == '\\' || c == '`') out.push_back('\\');
      out.push_back(c);
    }
    return;
  }
  out.push_back('\'');
  for (const char c : value) {
    if (c == '\'') {
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
}

// The variable table with a cheap "everything becomes unknown" (a statement that runs in
// another process): only names whose state is not already unknown are visited.
class Variables {
 public:
  const VarTable& table() const { return table_; }

  void set(const std::string& name, VarState state) {
    if (state.kind != VarState::Unknown) known_.push_back(name);
    table_[name] = std::move(state);
  }

  void forget_all() {
    for (const std::string& name : known_) {
      auto it = table_.find(name);
      if (it != table_.end()) it->second = VarState::unknown();
    }
    known_.clear();
  }

  std::size_t bump(const std::string& name) { return ++counters_[name]; }

  // Starts from the table of the shell a subshell runs in.
  void inherit(const VarTable& table) {
    table_ = table;
    for (const auto& [name, state] : table_) {
      if (state.kind != VarState::Unknown) known_.push_back(name);
    }
  }

 private:
  VarTable table_;
  std::unordered_map<std::string, std::size_t> counters_;
  std::vector<std::string> known_;
};

// Whether the proof of `text` can only leave it unchanged, whatever its shape, found in
// one pass without splitting or lexing it. Every refusal and every rewrite needs both of:
//  - a word naming a removal program (directly, by path, unwrapped, or in a text test),
//    which takes the letters 'r' and 'm', or 'u', 'n', 'l', 'i' and 'k' (any case): cooked
//    words only drop quotes and backslashes, never make a letter, once `$'…'` is ruled out;
//  - a path hazard (a `$VAR/` path, a rooted or escaping operand, `~`, `$HOME`, brace or
//    parameter expansion), which takes a `/`, a `~`, a `{` or a `$` that starts an
//    expansion or a `$'…'` string (an `eval` with a `$(`, the one other trigger of the
//    text tests, also names a removal);
// and a pipeline refusal takes the second. So a text holding no `/`, `~` or `{`, whose
// every `$` opens a `$(…)` (or ends the text), and that lacks the letters of both removal
// names is left unchanged. A substring of such a text, blanked in parts or not, holds none
// of these either, so its substitutions cannot be refused: a deep nest of them is proven
// at once.
// For each byte leaves_unchanged looks at: a letter of a removal name (its bit), or a
// possible path hazard; every other byte changes nothing there.
enum : std::uint8_t {
  kLetterR = 1,
  kLetterM = 2,
  kLetterU = 4,
  kLetterN = 8,
  kLetterL = 16,
  kLetterI = 32,
  kLetterK = 64,
  kHazardByte = 128,
};
constexpr std::uint8_t kLettersOfRm = kLetterR | kLetterM;
constexpr std::uint8_t kLettersOfUnlink = kLetterU | kLetterN | kLetterL | kLetterI | kLetterK;
constexpr std::array<std::uint8_t, 256> kUnchangedTestBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (const unsigned char c : std::string_view("/~{$")) table[c] = kHazardByte;
  const std::pair<char, std::uint8_t> letters[] = {{'r', kLetterR}, {'m', kLetterM}, {'u', kLetterU}, {'n', kLetterN},
                                                   {'l', kLetterL}, {'i', kLetterI}, {'k', kLetterK}};
  for (const auto& [letter, bit] : letters) {
    table[static_cast<unsigned char>(letter)] = bit;
    table[static_cast<unsigned char>(letter - 'a' + 'A')] = bit;
  }
  return table;
}();

bool leaves_unchanged(std::string_view text) {
  std::uint8_t letters = 0;
  const std::size_t n = text.size();
  const auto kind_at = [&](std::size_t i) { return kUnchangedTestBytes[static_cast<unsigned char>(text[i])]; };
  // One byte's effect; false once the text can no longer be left unchanged.
  const auto take = [&](std::size_t i) {
    const std::uint8_t kind = kind_at(i);
    if (kind == 0) return true;
    if (kind == kHazardByte) return text[i] == '$' && (i + 1 >= n || text[i + 1] == '(');
    letters |= kind;
    return (letters & kLettersOfRm) != kLettersOfRm && (letters & kLettersOfUnlink) != kLettersOfUnlink;
  };
  // Eight bytes none of which counts are passed at once.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const unsigned any = kind_at(i) | kind_at(i + 1) | kind_at(i + 2) | kind_at(i + 3) | kind_at(i + 4) |
                         kind_at(i + 5) | kind_at(i + 6) | kind_at(i + 7);
    if (any == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) {
      if (!take(k)) return false;
    }
  }
  for (; i < n; ++i) {
    if (!take(i)) return false;
  }
  return true;
}

// Whether the text names a removal program as a word or by its path (`/bin/rm`), letters
// compared without case.
bool names_removal(std::string_view text) { return names_removal_program_any_case(text, true); }

// The text test used where the command cannot be read exactly.
bool fallback_looks_hazardous(std::string_view text) { return looks_like_hazardous_rm(text); }

bool runs_removing_find(Words words, bool has_find_action);
bool is_find_removing_action(std::string_view word);

// What the checks of one statement ask of its words and its text more than once (the walk's
// reading as the shell and the answers noted for step 5), each found once, when first asked.
class StatementFacts {
 public:
  StatementFacts(std::string_view text, Words words) : text_(text), words_(words) {}

  // Whether a word's program name is "rm", "rmdir" or "unlink".
  bool word_names_removal() {
    scan_words();
    return word_names_removal_;
  }
  // Whether a word is one of `find`'s removing actions.
  bool word_is_find_action() {
    scan_words();
    return word_is_find_action_;
  }
  // Whether the text names a removal program.
  bool text_names_removal() {
    if (!text_names_removal_) text_names_removal_ = names_removal(text_);
    return *text_names_removal_;
  }

 private:
  void scan_words() {
    if (scanned_) return;
    scanned_ = true;
    for (const Word& w : words_) {
      if (!word_is_find_action_) word_is_find_action_ = is_find_removing_action(w.text);
      if (!word_names_removal_) word_names_removal_ = names_removal_program(w.text);
      if (word_is_find_action_ && word_names_removal_) return;
    }
  }

  std::string_view text_;
  Words words_;
  bool scanned_ = false;
  bool word_names_removal_ = false;
  bool word_is_find_action_ = false;
  std::optional<bool> text_names_removal_;
};

// The word whose value, as the table gives it, may make a statement mention a removal: its
// first word that is no assignment, when that word expands a variable (and holds nothing
// dynamic, which mentions a removal whatever the table holds). Null when there is none.
const Word* word_read_through_table(Words words) {
  for (const Word& w : words) {
    if (is_assignment(w)) continue;
    if (w.dynamic || w.unmodelled_parameter || w.expansions.empty()) return nullptr;
    return &w;
  }
  return nullptr;
}

// Which programs that remove through their arguments stand among the words, as whole words.
struct RemovingTools {
  bool perl = false;
  bool python = false;  // python, python2 or python3
  bool rsync = false;
};

RemovingTools removing_tools_among(Words words) {
  RemovingTools found;
  for (const Word& w : words) {
    const std::string_view t = w.text;
    if (t.size() < 4 || t.size() > 7 || (t[0] != 'p' && t[0] != 'r')) continue;  // none of the names
    if (t == "perl") {
      found.perl = true;
    } else if (t == "rsync") {
      found.rsync = true;
    } else if (t == "python" || t == "python2" || t == "python3") {
      found.python = true;
    }
  }
  return found;
}

// Whether the statement's words mention a removal, whatever the table holds.
bool words_mention_removal(Words words, StatementFacts& facts) {
  if (facts.word_names_removal()) return true;
  if (!words.empty() && program_is(words[0].text, "find")) {
    for (const Word& w : words) {
      if (std::string_view(w.text) == "-delete") return true;
    }
  }
  if (runs_removing_find(words, facts.word_is_find_action())) return true;
  for (const Word& w : words) {
    for (const Expansion& e : w.expansions) {
      if (std::string_view(e.name) != "IFS" || e.quoted) continue;
      std::string_view rest = w.text;
      while (!rest.empty()) {
        const std::size_t cut = rest.find("${IFS}");
        const std::string_view piece = rest.substr(0, cut);
        if (!piece.empty()) {
          if (names_removal_program(piece)) return true;
          break;
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 6);
      }
      break;
    }
  }
  for (const Word& w : words) {
    if (is_assignment(w)) continue;
    if (w.dynamic || w.unmodelled_parameter) return true;
    break;
  }
  // The words joined by blanks and lowercased, built only for the statements that need it.
  std::optional<std::string> joined_words;
  auto joined = [&]() -> const std::string& {
    if (!joined_words) {
      std::string text;
      for (const Word& w : words) {
        if (!text.empty()) text.push_back(' ');
        text.append(w.text);
      }
      joined_words = text_util::ascii_lower(text);
    }
    return *joined_words;
  };
  const RemovingTools tools = removing_tools_among(words);
  if (tools.perl && (joined().find("rmtree") != std::string::npos ||
                     joined().find("remove_tree") != std::string::npos)) {
    return true;
  }
  if (tools.python &&
      (joined().find("rmtree") != std::string::npos || joined().find("removedirs") != std::string::npos)) {
    return true;
  }
  if (tools.rsync) {
    for (const Word& w : words) {
      if (std::string_view(w.text) == "--delete" || w.text.starts_with("--delete-")) return true;
    }
  }
  if (!words.empty() && std::string_view(words[0].text) == "find") {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (std::string_view(words[i].text) != "-exec" && std::string_view(words[i].text) != "-execdir") continue;
      const std::string next = block_bad_cmd_shell::program_name(words[i + 1].text);
      for (const std::string_view p : {"rm", "rmdir", "shred", "unlink", "perl", "python", "python2", "python3"}) {
        if (next == p) return true;
      }
    }
  }
  return facts.text_names_removal();
}

// `lexed` is null for a statement that could not be lexed.
bool mentions_removal(const Statement& s, const Words* lexed, const VarTable& table) {
  if (lexed == nullptr) return names_removal(s.text);
  if (const Word* w = word_read_through_table(*lexed)) {
    const auto resolved = resolve_static_operand(*w, table);
    if (!resolved || names_removal_program(*resolved)) return true;
  }
  StatementFacts facts(s.text, *lexed);
  return words_mention_removal(*lexed, facts);
}

// Whether the statement mentions a removal, when no table can change the answer (`facts`
// are those of its words, `lexed`).
std::optional<bool> mentions_removal_without_table(const Words* lexed, StatementFacts& facts) {
  if (lexed == nullptr) return facts.text_names_removal();
  if (words_mention_removal(*lexed, facts)) return true;
  if (word_read_through_table(*lexed) != nullptr) return std::nullopt;
  return false;
}

bool holds_path_hazard(const Statement& s, const Words* lexed, const VarTable& table) {
  if (contains_path_variable_prefix(s.text)) return true;
  if (lexed == nullptr) return false;
  for (const Word& w : *lexed) {
    if (operand_hazard_reason(w, table)) return true;
  }
  return false;
}

// Whether the statement holds a path hazard, when no table can change the answer: only the
// words with an expansion or a `~` read the table.
std::optional<bool> path_hazard_without_table(const Statement& s, const Words* lexed, const VarTable& any_table) {
  if (contains_path_variable_prefix(s.text)) return true;
  if (lexed == nullptr) return false;
  bool reads_table = false;
  for (const Word& w : *lexed) {
    if (w.tilde || !w.expansions.empty()) {
      reads_table = true;
    } else if (operand_hazard_reason(w, any_table)) {
      return true;
    }
  }
  if (reads_table) return std::nullopt;
  return false;
}

// A body too deep to prove is only tested, also with its substitution syntax flattened.
bool deep_body_looks_hazardous(std::string_view body) {
  // Flattening changes no letter (only some neighbours of words), so a body without "rm"
  // or "unlink" anywhere names no removal, flattened or not.
  if (!holds_removal_letters_any_case(body)) return false;
  if (fallback_looks_hazardous(body)) return true;
  std::string flat;
  flat.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '$' && i + 1 < body.size() && body[i + 1] == '(') {
      flat.push_back(' ');
      continue;
    }
    const char c = body[i];
    flat.push_back((c == '(' || c == ')' || c == '`') ? ' ' : c);
  }
  return fallback_looks_hazardous(flat);
}

// Whether the statement is the left side of a pipe or is sent to the background: it runs
// in another process, so its assignments never reach the shell.
bool ends_in_other_process(std::string_view masked, const Statement& s) {
  std::size_t pos = s.start + s.text.size();
  while (pos < masked.size() && (masked[pos] == ' ' || masked[pos] == '\t')) ++pos;
  if (pos >= masked.size()) return false;
  const char next = pos + 1 < masked.size() ? masked[pos + 1] : '\0';
  if (masked[pos] == '|') return next != '|';
  if (masked[pos] == '&') return next != '&' && next != '>';
  return false;
}

// Whether the words from `from` on name a removal and hold `$` and `/`, as
// hazardous_cooked_words reads them: their texts are copied only when both stand in them.
bool hazardous_words(Words words, std::size_t from) {
  const auto holds = [&](char c) {
    return std::any_of(words.begin() + static_cast<std::ptrdiff_t>(std::min(from, words.size())), words.end(),
                       [c](const Word& w) { return w.text.find(c) != std::string::npos; });
  };
  if (!holds('$') || !holds('/')) return false;
  return hazardous_cooked_words(texts_from(words, from));
}

// The index of the word that runs when `builtin` and `command` words lead up to it from
// `from` on: both run the builtin (or, for `command`, the program) named after them. Past
// the end when nothing runs (`command -v` and `-V` only look a name up).
std::size_t invoked_index(Words words, std::size_t from) {
  std::size_t i = from;
  while (i < words.size()) {
    const std::string_view word = words[i].text;
    if (is_word(word, "builtin")) {
      ++i;
      if (i < words.size() && is_word(words[i].text, "--")) ++i;
      continue;
    }
    if (!is_word(word, "command")) break;
    ++i;
    while (i < words.size() && words[i].text.starts_with('-')) {
      if (is_word(words[i].text, "--")) {
        ++i;
        break;
      }
      if (!is_word(words[i].text, "-p")) return words.size();
      ++i;
    }
  }
  return i;
}

// Keywords that open and close a compound command when they lead a statement.
bool opens_compound(std::string_view word) {
  return is_word(word, "if") || is_word(word, "while") || is_word(word, "until") || is_word(word, "for") ||
         is_word(word, "select") || is_word(word, "case");
}
bool closes_compound(std::string_view word) {
  return is_word(word, "fi") || is_word(word, "done") || is_word(word, "esac");
}

bool is_literal(const VarTable& table, const std::string& name) {
  const auto it = table.find(name);
  return it != table.end() && it->second.kind == VarState::Literal;
}

// Whether the operand is exactly the expansion of HOME (`$HOME`, `"${HOME}"`, `$HOME/`).
bool is_whole_home_expansion(const Word& w) {
  if (w.expansions.size() != 1 || w.dynamic || w.unmodelled_parameter || w.tilde || w.ansi_c) return false;
  const Expansion& e = w.expansions.front();
  if (std::string_view(e.name) != "HOME" || e.cooked_start != 0) return false;
  return std::all_of(w.text.begin() + static_cast<std::ptrdiff_t>(e.cooked_end), w.text.end(),
                     [](char c) { return c == '/'; });
}

// Whether what a word stands for is fixed by the command itself: literal text, values the
// command proved, or the brace alternatives of those; no substitution, no special
// parameter, no unproven variable.
bool word_is_proven(const Word& w, const VarTable& table) {
  if (w.unmodelled_parameter) return false;
  for (const Expansion& e : w.expansions) {
    if (!is_literal(table, e.name)) return false;
  }
  if (w.tilde && !is_literal(table, "HOME")) return false;
  if (!w.dynamic) return true;
  // Dynamic through brace expansion only: nothing between the proven expansions may
  // substitute, expand a special parameter or a `~` after `=`.
  const auto fixed = [](std::string_view text) {
    return text.find_first_of("$`") == std::string_view::npos && text.find("<(") == std::string_view::npos &&
           text.find(">(") == std::string_view::npos && text.find("=~") == std::string_view::npos;
  };
  const std::string_view text = w.text;
  std::size_t pos = 0;
  for (const Expansion& e : w.expansions) {
    if (!fixed(text.substr(pos, e.cooked_start - pos))) return false;
    pos = e.cooked_end;
  }
  return fixed(text.substr(pos));
}

// ---------------------------------------------------------------------------------------
// The shell's reading beside the walk's. The walk takes a statement's program to be its
// first word that is no assignment, seen through env, sudo, exec and command. The shell
// also runs the command after reserved words (`!`, `then`, `do`, `coproc`, ...), behind
// every runner (nice, timeout, nohup, busybox, time), and `find -delete` removes what its
// start paths hold. What these readings find is judged on top of the walk: a command that
// either reading refuses is refused.

bool is_reserved_lead(std::string_view word) {
  return is_word(word, "!") || is_word(word, "{") || is_word(word, "then") || is_word(word, "do") ||
         is_word(word, "else") || is_word(word, "elif") || is_word(word, "if") || is_word(word, "while") ||
         is_word(word, "until");
}

// The first word past the reserved words, `time` and `coproc` (with their options and
// name) and the assignments that lead a statement.
std::size_t command_start(Words words) {
  std::size_t k = 0;
  while (k < words.size()) {
    const std::string_view word = words[k].text;
    if (is_reserved_lead(word) || is_assignment(words[k])) {
      ++k;
    } else if (is_word(word, "time")) {
      ++k;
      while (k < words.size() && (is_word(words[k].text, "-p") || is_word(words[k].text, "--"))) {
        ++k;
      }
    } else if (is_word(word, "coproc")) {
      ++k;
      if (k + 1 < words.size() && is_valid_name(words[k].text) &&
          (is_word(words[k + 1].text, "{") || words[k + 1].text.starts_with('('))) {
        ++k;
      }
    } else {
      break;
    }
  }
  return k;
}

bool is_find_exec_action(std::string_view word) {
  if (word.size() < 3 || word[0] != '-') return false;
  return word == "-exec" || word == "-execdir" || word == "-ok" || word == "-okdir";
}

// Whether a word is one of `find`'s removing actions (`-delete`, or one running a program).
bool is_find_removing_action(std::string_view word) {
  return !word.empty() && word[0] == '-' && (word == "-delete" || is_find_exec_action(word));
}

// Whether the `find` at `at` removes: `-delete`, or an action running a removal program.
bool find_removes(Words words, std::size_t at) {
  for (std::size_t i = at + 1; i < words.size(); ++i) {
    if (std::string_view(words[i].text) == "-delete") return true;
    if (!is_find_exec_action(words[i].text) || i + 1 >= words.size()) continue;
    const std::string next = block_bad_cmd_shell::program_name(words[i + 1].text);
    for (const std::string_view p : {"rm", "rmdir", "shred", "unlink", "perl", "python", "python2", "python3"}) {
      if (next == p) return true;
    }
  }
  return false;
}

// The start paths of the `find` at `at`: [first, end) of the words.
std::pair<std::size_t, std::size_t> find_start_paths(Words words, std::size_t at) {
  std::size_t i = at + 1;
  while (i < words.size()) {
    const std::string_view word = words[i].text;
    if (word == "-H" || word == "-L" || word == "-P" || word.starts_with("-O")) {
      ++i;
    } else if (word == "-D") {
      i += 2;
    } else {
      break;
    }
  }
  const std::size_t first = std::min(i, words.size());
  std::size_t end = first;
  while (end < words.size()) {
    const std::string_view word = words[end].text;
    if (word.starts_with('-') || word == "!" || word == "(" || word == ")" || word == ",") break;
    ++end;
  }
  return {first, end};
}

// The program the shell runs for a statement's words, seen through the leading reserved
// words and every runner.
struct ShellProgram {
  std::size_t index = 0;  // past the words when there is none
  bool too_deep = false;  // runners were left in front of it at the unwrapping limit
};

ShellProgram shell_program(Words words) {
  const std::size_t start = command_start(words);
  if (start >= words.size()) return {words.size()};
  {
    const std::string program = block_bad_cmd_shell::program_name(words[start].text);
    if (!block_bad_cmd_shell::is_runner_wrapper(program)) return {start};
  }
  const std::vector<std::string> texts = texts_from(words, start);
  block_bad_cmd_shell::UnwrapFailure failure = block_bad_cmd_shell::UnwrapFailure::None;
  const auto unwrapped = block_bad_cmd_shell::unwrap_runner_wrappers_checked(texts, true, failure);
  if (!unwrapped || unwrapped->empty()) {
    return {words.size(), failure == block_bad_cmd_shell::UnwrapFailure::TooDeep};
  }
  // Unwrapping drops leading words, except a split string of `env -S`, which the walk's
  // own unwrapping judges.
  const std::size_t len = unwrapped->size();
  if (len > texts.size() ||
      !std::equal(unwrapped->begin(), unwrapped->end(), texts.begin() + static_cast<std::ptrdiff_t>(texts.size() - len))) {
    return {words.size()};
  }
  return {start + texts.size() - len};
}

// Whether a `find` that removes is run by the statement behind reserved words or runners.
bool runs_removing_find(Words words, bool has_find_action) {
  if (!has_find_action) return false;
  const std::size_t at = shell_program(words).index;
  return at < words.size() && program_is(words[at].text, "find") && find_removes(words, at);
}

// The refusal of the shell's reading of a statement that the walk did not take for a
// removal: the operands of a removal, or the start paths of a removing `find`, judged as
// removal operands are; a statement whose runners nest past the limit and that names a
// removal cannot be proven.
std::optional<RmVariableResolution> shell_reading_denial(Words words, const VarTable& table, StatementFacts& facts) {
  const bool candidate = facts.word_is_find_action() || facts.word_names_removal();
  if (!candidate && !facts.text_names_removal()) return std::nullopt;
  const ShellProgram program = shell_program(words);
  if (program.too_deep) return deny(kNested);
  const std::size_t at = program.index;
  if (at >= words.size()) return std::nullopt;
  std::pair<std::size_t, std::size_t> operands{at + 1, words.size()};
  if (!names_removal_program(words[at].text)) {
    if (!program_is(words[at].text, "find") || !find_removes(words, at)) return std::nullopt;
    operands = find_start_paths(words, at);
  }
  for (std::size_t i = operands.first; i < operands.second; ++i) {
    const Word& w = words[i];
    if (w.dynamic && (w.text.starts_with('`') || w.text.starts_with('$')) && w.text.find('/') != std::string::npos) {
      return deny(kIndirect);
    }
    if (is_whole_home_expansion(w) && !is_literal(table, "HOME")) return deny(kHomeRoot);
    if (auto reason = operand_hazard_reason(w, table)) return deny(*reason);
  }
  return std::nullopt;
}

// The body of a subshell that a statement runs (after leading reserved words), or none.
std::optional<std::string_view> subshell_body(std::string_view text) {
  for (;;) {
    const auto words = first_word(text);
    const std::string_view first = words.first;
    const std::string_view rest = words.second;
    if (is_word(first, "!") || is_word(first, "then") || is_word(first, "do") || is_word(first, "else") ||
        is_word(first, "time") || is_word(first, "-p") || is_word(first, "coproc") || is_word(first, "{")) {
      text = rest;
      continue;
    }
    break;
  }
  if (!text.starts_with('(') || text.starts_with("((")) return std::nullopt;
  std::size_t depth = 0;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      continue;
    }
    if (c == '\\') {
      ++i;
      continue;
    }
    if (quote == '"') {
      if (c == '"') quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0 && --depth == 0) {
      return text.substr(1, i - 1);
    }
  }
  return std::nullopt;
}

// What a proof found beyond its answer, for the callers that ask.
struct ProofReport {
  // Every operand of every removal is a literal, a proven value or a splice of one; false
  // also when a removal could not be read at all.
  bool removal_operands_proven = true;
  // Where the caller wants them, the statements the command was cut into.
  StatementCut* cut = nullptr;
};

// The splices of the rewrite: each turns the range [start, end) of the command into the
// text that stands for a proven value. Their texts are kept end to end in one string, and
// a splice of the same value as the one before (one variable removed again and again)
// shares its text rather than making and storing it again.
class Splices {
 public:
  bool empty() const { return list_.empty(); }

  void add(const Expansion& e, const std::string& value) {
    if (list_.empty() || e.quoted != last_quoted_ || value != last_value_) {
      const std::size_t text_start = texts_.size();
      append_replacement_text(texts_, value, e.quoted);
      last_text_ = {text_start, texts_.size() - text_start};
      last_value_ = value;
      last_quoted_ = e.quoted;
    }
    list_.push_back(Splice{e.start, e.end, last_text_.first, last_text_.second});
  }

  // Step 6: the command with every splice made, or the refusal of splices that overlap.
  RmVariableResolution rewrite(std::string_view command) {
    if (list_.empty()) return RmVariableResolution::unchanged();
    // Statements, their words and their expansions come in text order, so the splices
    // usually do too; sorting, when needed, keeps the order of equal starts.
    const auto by_start = [](const Splice& a, const Splice& b) { return a.start < b.start; };
    if (!std::is_sorted(list_.begin(), list_.end(), by_start)) std::stable_sort(list_.begin(), list_.end(), by_start);
    std::size_t size = command.size();
    for (std::size_t i = 0; i < list_.size(); ++i) {
      if (i > 0 && list_[i].start < list_[i - 1].end) return deny(kOverlap);
      size = size - (list_[i].end - list_[i].start) + list_[i].text_size;
    }
    std::string out;
    out.reserve(size);
    std::size_t pos = 0;
    for (const Splice& r : list_) {
      out.append(command.substr(pos, r.start - pos));
      out.append(texts_, r.text_start, r.text_size);
      pos = r.end;
    }
    out.append(command.substr(pos));
    return RmVariableResolution::rewritten(std::move(out));
  }

 private:
  // [start, end) of the command becomes [text_start, text_start + text_size) of texts_.
  struct Splice {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t text_start = 0;
    std::size_t text_size = 0;
  };
  std::vector<Splice> list_;
  std::string texts_;
  std::string last_value_;
  bool last_quoted_ = false;
  std::pair<std::size_t, std::size_t> last_text_;
};

// What the levels of one proof share: word buffers reused from statement to statement and
// from level to level (a level uses them only after the levels below it are done).
struct Scratch {
  std::vector<Word> words;
};

// The speed aids of one level, kept apart from the steps' logic. Statements are lexed into
// the shared word buffers instead of being kept, and the statement the buffers hold is
// remembered, so that step 5 does not lex step 4's last statement again. Step 4 also notes
// per statement what step 5 asks of it where the answer cannot depend on the table, so
// that step 5 lexes only the statements whose words hold an expansion or a `~`.
class LevelScratch {
 public:
  LevelScratch(Scratch& shared, std::size_t statements) : words_(shared.words), marks_(statements, 0) {}

  // The words of statement `index`, or none when it does not lex.
  std::optional<Words> words_of(const Statement& s, std::size_t index) {
    if (held_ != index) {
      count_ = lex_words_into(s.text, s.start, words_);
      held_ = index;
    }
    if (!count_) return std::nullopt;
    return Words(words_.data(), *count_);
  }

  void mark_removal(std::size_t index) { marks_[index] = kRemoval; }
  bool is_removal(std::size_t index) const { return (marks_[index] & kRemoval) != 0; }

  struct Answers {
    bool mentions_removal = false;
    bool holds_path_hazard = false;
  };
  // Each answer is noted when it is known (an answer that depends on the table is not).
  struct Noted {
    std::optional<bool> mentions_removal;
    std::optional<bool> holds_path_hazard;
  };
  void note(std::size_t index, Noted noted) {
    const auto bits = [](const std::optional<bool>& answer, std::uint8_t known, std::uint8_t yes) {
      return answer ? static_cast<std::uint8_t>(known | (*answer ? yes : 0)) : std::uint8_t{0};
    };
    marks_[index] = static_cast<std::uint8_t>(bits(noted.mentions_removal, kMentionsKnown, kMentions) |
                                              bits(noted.holds_path_hazard, kHazardKnown, kHazard));
  }
  Noted noted(std::size_t index) const {
    const std::uint8_t mark = marks_[index];
    Noted out;
    if ((mark & kMentionsKnown) != 0) out.mentions_removal = (mark & kMentions) != 0;
    if ((mark & kHazardKnown) != 0) out.holds_path_hazard = (mark & kHazard) != 0;
    return out;
  }

 private:
  enum : std::uint8_t { kRemoval = 1, kMentionsKnown = 2, kMentions = 4, kHazardKnown = 8, kHazard = 16 };
  std::vector<Word>& words_;
  std::size_t held_ = static_cast<std::size_t>(-1);
  std::optional<std::size_t> count_;
  std::vector<std::uint8_t> marks_;
};

// The program a statement runs as the walk reads it (its first word that is no
// assignment), and what `builtin` and `command` in front of it run.
struct Program {
  std::size_t index = 0;
  std::string name;
  std::size_t invoked = 0;  // past the words when nothing runs
  std::string other_invoked_name;  // when `invoked` is not `index`

  std::string_view invoked_name() const { return invoked == index ? name : other_invoked_name; }
};

Program program_of(Words words, std::size_t index) {
  Program p;
  p.index = index;
  p.name = block_bad_cmd_shell::program_name(words[index].text);
  p.invoked = invoked_index(words, index);
  if (p.invoked != index && p.invoked < words.size()) {
    p.other_invoked_name = block_bad_cmd_shell::program_name(words[p.invoked].text);
  }
  return p;
}

// Step 4g's answer: the removal the statement is (its program word), a refusal, or
// neither (the statement is no removal).
struct RemovalLookup {
  std::optional<std::size_t> program_index;
  std::optional<RmVariableResolution> denial;
};

// The removal that `env`, `sudo`, `exec`, `command` or `builtin` at `at` run, once unwrapped.
RemovalLookup unwrapped_removal(Words words, std::size_t at) {
  const std::vector<std::string> texts = texts_from(words, at);
  const auto unwrapped = block_bad_cmd_shell::unwrap_configured_wrappers(texts, {"sudo"});
  if (!unwrapped) {
    if (hazardous_cooked_words(texts)) return {std::nullopt, deny(kNested)};
    return {};
  }
  if (unwrapped->empty()) return {};
  if (!is_removal_name(block_bad_cmd_shell::program_name(unwrapped->front()))) {
    if (hazardous_cooked_words(*unwrapped)) return {std::nullopt, deny(kNested)};
    return {};
  }
  // Unwrapping only drops leading words, so the words it leaves, when they stand in the
  // statement as written, are its tail (checked there in one pass, not searched).
  const std::size_t len = unwrapped->size();
  const std::size_t j = texts.size() >= len ? texts.size() - len : texts.size();
  if (j == texts.size() ||
      !std::equal(unwrapped->begin(), unwrapped->end(), texts.begin() + static_cast<std::ptrdiff_t>(j))) {
    return {std::nullopt, deny(kNested)};
  }
  return {at + j, std::nullopt};
}

// The removal that `time` at `at` runs.
RemovalLookup timed_removal(Words words, std::size_t at) {
  std::size_t k = at + 1;
  while (k < words.size() && words[k].text.starts_with('-')) ++k;
  if (k >= words.size()) return {};
  if (is_removal_name(block_bad_cmd_shell::program_name(words[k].text))) return {k, std::nullopt};
  if (hazardous_words(words, k)) return {std::nullopt, deny(kNested)};
  return {};
}

// Step 4d: the new state of an assigned name.
VarState assigned_state(std::string_view value, bool unprovable) {
  if (unprovable) {
    // `${X}/…` is a base no value of X makes safe to remove under.
    if (value.starts_with("${")) {
      const std::size_t close = value.find('}');
      if (close != std::string_view::npos && close + 1 < value.size() && value[close + 1] == '/') {
        return VarState::unsafe_base();
      }
    }
    return VarState::unknown();
  }
  if (value.empty()) return VarState::empty();
  return VarState::literal(std::string(value));
}

// One level of the proof: one command, proven in the steps below (the first refusal ends
// it). Substitutions, `eval` texts and subshell bodies are proven by levels of their own.
class LevelProof {
 public:
  LevelProof(std::string_view command, std::size_t depth, Scratch& scratch, ProofReport* report,
             const VarTable* inherited)
      : command_(command), depth_(depth), scratch_(scratch), report_(report) {
    if (inherited != nullptr) vars_.inherit(*inherited);
  }

  // Kept out of line: most commands never get here (resolve_at_depth returns first), and
  // a call should not page in the whole proof to learn that.
  [[gnu::noinline]] RmVariableResolution run(const block_bad_cmd_shell::HeredocScan* given);

 private:
  using Answer = std::optional<RmVariableResolution>;  // set when a step ends the proof

  const block_bad_cmd_shell::HeredocScan* heredoc_scan(const block_bad_cmd_shell::HeredocScan* given,
                                                       std::optional<block_bad_cmd_shell::HeredocScan>& scanned);
  Answer mask_and_split(const block_bad_cmd_shell::HeredocScan* heredocs);
  Answer control_flow() const;
  std::vector<std::string> substitution_bodies(const block_bad_cmd_shell::HeredocScan* heredocs);
  Answer substitutions(std::vector<std::string>& bodies);
  Answer statement(std::size_t index, LevelScratch& aids);
  Words enter_groups(Words words);
  Answer walk_statement(std::size_t index, LevelScratch& aids, StatementFacts& facts);
  void note_table_free_answers(std::size_t index, LevelScratch& aids, StatementFacts& facts) const;
  bool assignment_only(const Statement& s, Words words);
  bool unset(Words words);
  void forget_prefix_assignments(Words words);
  RemovalLookup find_removal(Words words, const Program& program) const;
  Answer evaluated_text_denial(Words words, std::size_t from) const;
  void read_as_the_shell(const Statement& s, Words words, StatementFacts& facts);
  Answer prove_operands(Words words, std::size_t program_index);
  Answer prove_path_operand(const Word& w);
  Answer pipeline_groups(LevelScratch& aids);
  LevelScratch::Answers group_answers(std::size_t index, bool ask_mentions, bool ask_hazard, LevelScratch& aids) const;
  bool heredoc_reads_path_variable(const Statement& s, std::size_t& next) const;

  void removal_unproven() {
    if (report_ != nullptr) report_->removal_operands_proven = false;
  }

  void keep_cut(const std::optional<std::vector<Statement>>& statements) {
    StatementCut& cut = *report_->cut;
    cut.made = true;
    cut.spans.clear();
    if (!statements) return;
    cut.spans.reserve(statements->size());
    for (const Statement& s : *statements) cut.spans.emplace_back(s.start, s.start + s.text.size());
  }

  std::string_view command_;
  std::size_t depth_;
  Scratch& scratch_;
  ProofReport* report_;
  bool has_heredoc_operator_ = false;
  std::string masked_storage_;
  std::string_view masked_;
  std::vector<Statement> statements_;
  // Operator offsets of the expanded here-documents whose body holds a `$VAR/` path: the
  // command reading such a body (say `xargs rm`) gets the expanded path.
  std::vector<std::size_t> heredocs_with_path_variable_;
  Variables vars_;
  // How many compound commands (brace groups, `if`, loops, `case`) are open: what is
  // assigned inside one may not run on every path (or runs in a pipeline's subshell).
  std::size_t compound_depth_ = 0;
  // The first refusal of the shell's reading (judged once the walk's own refusals are in).
  Answer shell_denial_;
  Splices splices_;
};

// `given` is the here-document scan of `command` when the caller has one, else null;
// `report`, when not null, is filled for `command` itself (not its substitutions).
// `inherited`, when not null, is the table of the shell that runs `command` as a subshell.
RmVariableResolution resolve_at_depth(std::string_view command, std::size_t depth, Scratch& scratch,
                                      const block_bad_cmd_shell::HeredocScan* given, ProofReport* report = nullptr,
                                      const VarTable* inherited = nullptr) {
  if (leaves_unchanged(command)) return RmVariableResolution::unchanged();
  return LevelProof(command, depth, scratch, report, inherited).run(given);
}

RmVariableResolution LevelProof::run(const block_bad_cmd_shell::HeredocScan* given) {
  // The here-documents are scanned once, for the mask and for the substitutions.
  std::optional<block_bad_cmd_shell::HeredocScan> scanned;
  const block_bad_cmd_shell::HeredocScan* heredocs = heredoc_scan(given, scanned);
  if (Answer end = mask_and_split(heredocs)) return *end;
  if (Answer end = control_flow()) return *end;
  std::vector<std::string> bodies = substitution_bodies(heredocs);
  scanned.reset();
  if (Answer end = substitutions(bodies)) return *end;
  LevelScratch aids(scratch_, statements_.size());
  for (std::size_t index = 0; index < statements_.size(); ++index) {
    if (Answer end = statement(index, aids)) return *end;
  }
  if (Answer end = pipeline_groups(aids)) return *end;
  if (shell_denial_) return *shell_denial_;
  return splices_.rewrite(command_);
}

// The here-document scan, when the command may hold a here-document or a comment.
const block_bad_cmd_shell::HeredocScan* LevelProof::heredoc_scan(
    const block_bad_cmd_shell::HeredocScan* given, std::optional<block_bad_cmd_shell::HeredocScan>& scanned) {
  has_heredoc_operator_ = block_bad_cmd_shell::may_hold_heredoc_operator(command_);
  if (!has_heredoc_operator_ && command_.find('#') == std::string_view::npos) return nullptr;
  if (given == nullptr) given = &scanned.emplace(block_bad_cmd_shell::scan_heredocs(command_));
  return given;
}

// Step 1: mask and split. A command with nothing to blank is its own mask.
LevelProof::Answer LevelProof::mask_and_split(const block_bad_cmd_shell::HeredocScan* heredocs) {
  masked_ = command_;
  if (heredocs && (!heredocs->bodies.empty() || !heredocs->comments.empty())) {
    masked_storage_.assign(command_);
    blank_heredocs_and_comments(masked_storage_, *heredocs);
    masked_ = masked_storage_;
  }
  auto statements = split_statements(masked_);
  if (report_ != nullptr && report_->cut != nullptr) keep_cut(statements);
  if (!statements) {
    if (names_removal(masked_)) removal_unproven();
    return fallback_looks_hazardous(masked_) ? deny(kMalformed) : RmVariableResolution::unchanged();
  }
  statements_ = std::move(*statements);
  return std::nullopt;
}

// Step 2: control flow refuses a command only when it looks like a hazardous removal.
LevelProof::Answer LevelProof::control_flow() const {
  for (const Statement& s : statements_) {
    if (is_control_flow(s.text)) {
      if (fallback_looks_hazardous(masked_)) return deny(kControlFlow);
      break;
    }
  }
  return std::nullopt;
}

// The bodies of the substitutions, also those of here-documents the shell expands
// (unquoted delimiter), whose `$VAR/` paths are noted on the way.
std::vector<std::string> LevelProof::substitution_bodies(const block_bad_cmd_shell::HeredocScan* heredocs) {
  std::vector<std::string> bodies = block_bad_cmd_shell::scan_command_substitutions(masked_);
  if (has_heredoc_operator_) {
    for (const auto& heredoc : heredocs->bodies) {
      if (heredoc.op.quoted) continue;
      const std::string_view body = command_.substr(heredoc.body_start, heredoc.body_end - heredoc.body_start);
      if (contains_path_variable_prefix(body)) heredocs_with_path_variable_.push_back(heredoc.op.operator_start);
      auto inner = block_bad_cmd_shell::scan_command_substitutions(body);
      for (auto& b : inner) bodies.push_back(std::move(b));
    }
  }
  return bodies;
}

// Step 3: each substitution is proven one level deeper; any answer but "unchanged" refuses.
LevelProof::Answer LevelProof::substitutions(std::vector<std::string>& bodies) {
  for (std::string& body : bodies) {
    // A removal a substitution runs is none whose operands this level proved.
    if (names_removal(body)) removal_unproven();
    if (depth_ <= kMaxProvenDepth) {
      if (resolve_at_depth(body, depth_ + 1, scratch_, nullptr).kind != RmVariableResolution::Unchanged) {
        return deny(kInSubstitution);
      }
    } else if (deep_body_looks_hazardous(body)) {
      return deny(kDepthLimit);
    }
    std::string().swap(body);  // proven: its memory can serve what follows
  }
  return std::nullopt;
}

// Step 4: one statement updates the table, and a removal has its operands proven.
LevelProof::Answer LevelProof::statement(std::size_t index, LevelScratch& aids) {
  const Statement& s = statements_[index];
  const std::optional<Words> lexed = aids.words_of(s, index);
  StatementFacts facts(s.text, lexed ? lexed->subspan(leading_group_words(*lexed)) : Words());
  Answer answer = walk_statement(index, aids, facts);
  if (!answer && !aids.is_removal(index)) note_table_free_answers(index, aids, facts);
  return answer;
}

LevelProof::Answer LevelProof::walk_statement(std::size_t index, LevelScratch& aids, StatementFacts& facts) {
  const Statement& s = statements_[index];
  if (s.separator == StatementSeparator::Pipe || s.separator == StatementSeparator::Background) vars_.forget_all();
  const std::optional<Words> lexed = aids.words_of(s, index);
  // Leading `{` and `}` only group statements: the statement is what follows them.
  const Words words = enter_groups(lexed ? *lexed : Words());
  if (!lexed) return fallback_looks_hazardous(s.text) ? Answer(deny(kUntokenizable)) : std::nullopt;
  if (words.empty()) return std::nullopt;
  if (assignment_only(s, words) || unset(words)) return std::nullopt;
  forget_prefix_assignments(words);

  // g. The program.
  const auto program_word = std::find_if_not(words.begin(), words.end(), is_assignment);
  if (program_word == words.end()) return std::nullopt;
  const Program program = program_of(words, static_cast<std::size_t>(program_word - words.begin()));
  // A builtin or an expansion that assigns behind the table's back leaves no value proven.
  if (assigns_without_equals(program.invoked_name(), words, program.invoked) ||
      std::any_of(words.begin(), words.end(), word_may_assign)) {
    vars_.forget_all();
  }
  RemovalLookup removal = find_removal(words, program);
  if (removal.denial) return std::move(removal.denial);
  if (!removal.program_index) {
    read_as_the_shell(s, words, facts);
    return std::nullopt;
  }
  if (Answer denial = prove_operands(words, *removal.program_index)) return denial;
  aids.mark_removal(index);
  if (report_ != nullptr && report_->removal_operands_proven) {
    const VarTable& table = vars_.table();
    report_->removal_operands_proven =
        std::all_of(words.begin(), words.end(), [&](const Word& w) { return word_is_proven(w, table); });
  }
  return std::nullopt;
}

// The words past the leading grouping braces, with the compound commands they and the
// statement's first word open or close counted.
Words LevelProof::enter_groups(Words words) {
  const std::size_t grouping = leading_group_words(words);
  for (std::size_t k = 0; k < grouping; ++k) {
    if (std::string_view(words[k].text) == "{") {
      ++compound_depth_;
    } else if (compound_depth_ > 0) {
      --compound_depth_;
    }
  }
  words = words.subspan(grouping);
  if (!words.empty()) {
    if (opens_compound(words[0].text)) {
      ++compound_depth_;
    } else if (closes_compound(words[0].text) && compound_depth_ > 0) {
      --compound_depth_;
    }
  }
  return words;
}

// Step 5 asks of a statement that is no proven removal whether it mentions a removal and
// holds a path hazard. Where the answers do not depend on the table (most words expand
// nothing), they are found now, while the statement's words are still at hand.
void LevelProof::note_table_free_answers(std::size_t index, LevelScratch& aids, StatementFacts& facts) const {
  const Statement& s = statements_[index];
  const std::optional<Words> lexed = aids.words_of(s, index);
  const Words words = lexed ? lexed->subspan(leading_group_words(*lexed)) : Words();
  const Words* words_or_null = lexed ? &words : nullptr;
  aids.note(index, {mentions_removal_without_table(words_or_null, facts),
                    path_hazard_without_table(s, words_or_null, vars_.table())});
}

// Steps 4c/d: an assignment-only statement (after an `export`) sets its names. False when
// the statement is not one.
bool LevelProof::assignment_only(const Statement& s, Words words) {
  const std::size_t first = (is_word(words[0].text, "export") && words.size() > 1) ? 1 : 0;
  if (!std::all_of(words.begin() + static_cast<std::ptrdiff_t>(first), words.end(), is_assignment)) return false;
  const StatementSeparator sep = s.separator;
  const bool conditional = sep == StatementSeparator::And || sep == StatementSeparator::Or ||
                           sep == StatementSeparator::Pipe || sep == StatementSeparator::Background ||
                           compound_depth_ > 0 || ends_in_other_process(masked_, s);
  for (const Word& w : words.subspan(first)) {
    const std::string name(assignment_name(w));
    const std::string_view value = std::string_view(w.text).substr(name.size() + 1);
    const std::size_t assignments = vars_.bump(name);
    const bool unprovable = conditional || assignments > 1 || w.dynamic || !w.expansions.empty();
    vars_.set(name, assigned_state(value, unprovable));
  }
  return true;
}

// Step 4e: `unset` (also run by `builtin` or `command`) empties its names. False when the
// statement is no `unset`.
bool LevelProof::unset(Words words) {
  const std::size_t at = invoked_index(words, 0);
  if (at + 1 >= words.size() || !is_word(words[at].text, "unset")) return false;
  for (const Word& w : words.subspan(at + 1)) {
    if (!is_valid_name(w.text)) continue;
    vars_.bump(w.text);
    vars_.set(w.text, VarState::empty());
  }
  return true;
}

// Step 4f: a statement that runs a command: its prefix assignments and declarations prove
// nothing for later statements.
void LevelProof::forget_prefix_assignments(Words words) {
  for (const Word& w : words) {
    const std::size_t eq = w.text.find('=');
    if (eq == std::string::npos) continue;
    std::string_view name = std::string_view(w.text).substr(0, eq);
    if (name.ends_with('+')) name.remove_suffix(1);
    if (!is_valid_name(name)) continue;
    const std::string key(name);
    vars_.bump(key);
    vars_.set(key, VarState::unknown());
  }
}

// Step 4g: whether the statement's program removes, directly or through `time` or the
// wrappers; shells and `eval` that hold a removal are refused.
RemovalLookup LevelProof::find_removal(Words words, const Program& program) const {
  const std::string_view name = program.name;  // compared by length first, without strlen
  if (is_removal_name(name)) return {program.index, std::nullopt};
  if (is_word(name, "time")) return timed_removal(words, program.index);
  if (is_word(name, "sh") || is_word(name, "zsh") || is_word(name, "bash") || is_word(name, "eval")) {
    if (hazardous_words(words, program.index)) return {std::nullopt, deny(kNested)};
    if (is_word(name, "eval")) return {std::nullopt, evaluated_text_denial(words, program.index + 1)};
    return {};
  }
  if (program.invoked != program.index && program.invoked_name() == "eval") {
    if (hazardous_words(words, program.invoked)) return {std::nullopt, deny(kNested)};
    return {std::nullopt, evaluated_text_denial(words, program.invoked + 1)};
  }
  if (is_word(name, "env") || is_word(name, "sudo") || is_word(name, "exec") || is_word(name, "command") ||
      is_word(name, "builtin")) {
    return unwrapped_removal(words, program.index);
  }
  return {};
}

// The text `eval` runs (its words joined by blanks, as the shell joins them) is proven as a
// script of its own.
LevelProof::Answer LevelProof::evaluated_text_denial(Words words, std::size_t from) const {
  if (from >= words.size()) return std::nullopt;
  std::string text = words[from].text;
  for (std::size_t k = from + 1; k < words.size(); ++k) text.append(" ").append(words[k].text);
  if (depth_ > kMaxProvenDepth) {
    if (deep_body_looks_hazardous(text)) return deny(kDepthLimit);
    return std::nullopt;
  }
  Scratch own;  // the statement's words stay in the shared buffers
  RmVariableResolution inner = resolve_at_depth(text, depth_ + 1, own, nullptr);
  if (inner.kind == RmVariableResolution::Denied) return inner;
  return std::nullopt;
}

// A statement the walk takes for no removal: the shell's reading of it, and the subshell it
// runs with the variables of this shell.
void LevelProof::read_as_the_shell(const Statement& s, Words words, StatementFacts& facts) {
  if (!shell_denial_) shell_denial_ = shell_reading_denial(words, vars_.table(), facts);
  if (shell_denial_ || depth_ > kMaxProvenDepth) return;
  if (const auto body = subshell_body(s.text)) {
    Scratch own;
    RmVariableResolution inner = resolve_at_depth(*body, depth_ + 1, own, nullptr, nullptr, &vars_.table());
    if (inner.kind == RmVariableResolution::Denied) shell_denial_ = std::move(inner);
  }
}

// Step 4h: every operand of the removal whose program word is at `program_index`.
LevelProof::Answer LevelProof::prove_operands(Words words, std::size_t program_index) {
  const VarTable& table = vars_.table();
  for (const Word& w : words.subspan(program_index + 1)) {
    if (w.dynamic && (w.text.starts_with('`') || w.text.starts_with('$')) && w.text.find('/') != std::string::npos) {
      return deny(kIndirect);
    }
    // `$HOME` alone is the home folder, as `~` is, unless the command proved HOME.
    if (is_whole_home_expansion(w) && !is_literal(table, "HOME")) return deny(kHomeRoot);
    if (auto reason = operand_hazard_reason(w, table)) return deny(*reason);
    if (Answer denial = prove_path_operand(w)) return denial;
  }
  return std::nullopt;
}

// An operand that begins with a path variable gets the proven values of its expansions
// spliced in; operands that do not are left as they are.
LevelProof::Answer LevelProof::prove_path_operand(const Word& w) {
  if (w.expansions.empty()) return std::nullopt;
  const VarTable& table = vars_.table();
  const Expansion& lead = w.expansions.front();
  // The path variable prefix: the expansions that begin the operand, back to back (`$D/x`,
  // and also `$D$E/x`, whose base is both values together), before a `/`.
  std::size_t run = 1;
  while (run < w.expansions.size() && w.expansions[run].cooked_start == w.expansions[run - 1].cooked_end) ++run;
  const std::size_t run_end = w.expansions[run - 1].cooked_end;
  if (lead.cooked_start != 0 || run_end >= w.text.size() || w.text[run_end] != '/') return std::nullopt;
  std::string base;
  for (const Expansion& e : std::span(w.expansions).first(run)) {
    const auto state = table.find(e.name);
    if (state == table.end() || state->second.kind != VarState::Literal) return deny_for_variable(e.name, kUnproven);
    base.append(state->second.value);
  }
  if (auto reason = unsafe_delete_base_reason(base)) return deny_for_variable(lead.name, *reason);
  const auto resolved = resolve_static_operand(w, table);
  if (!resolved) return deny(kSuffix);
  if (std::any_of(resolved->begin(), resolved->end(), [](char c) { return c == '<' || c == '>'; })) {
    return deny(kRedirection);
  }
  if (auto reason = unsafe_delete_base_reason(*resolved)) return deny_for_variable(lead.name, *reason);
  // Every expansion of the operand is spliced, not only the leading one, so that what runs
  // is exactly the operand that was checked.
  for (const Expansion& e : w.expansions) {
    const auto proven = table.find(e.name);
    if (proven == table.end() || proven->second.kind != VarState::Literal) return deny(kSuffix);
    const std::string& value = proven->second.value;
    if (!e.quoted && has_splitting_or_glob(value)) return deny_for_variable(e.name, kSplitting);
    splices_.add(e, value);
  }
  return std::nullopt;
}

// Step 5: within a pipeline group, the statements that are no proven removal may not both
// mention a removal and hold a path hazard (the table is the one the last statement left).
LevelProof::Answer LevelProof::pipeline_groups(LevelScratch& aids) {
  LevelScratch::Answers group;
  std::size_t next_heredoc = 0;
  for (std::size_t i = 0; i < statements_.size(); ++i) {
    const Statement& s = statements_[i];
    if (s.separator != StatementSeparator::Pipe) group = {};
    const bool reads_path_variable = heredoc_reads_path_variable(s, next_heredoc);
    if (aids.is_removal(i)) continue;
    // A report wants to know of every statement that mentions a removal without being one
    // that was proven, not only of the first in its group.
    const bool each_mention = report_ != nullptr && report_->removal_operands_proven;
    const LevelScratch::Noted noted = aids.noted(i);
    LevelScratch::Answers answers;
    answers.mentions_removal =
        noted.mentions_removal ? *noted.mentions_removal
                               : group_answers(i, !group.mentions_removal || each_mention, false, aids).mentions_removal;
    // A hazard counts only in a group that mentions a removal or goes on past the statement.
    const bool goes_on = i + 1 < statements_.size() && statements_[i + 1].separator == StatementSeparator::Pipe;
    const bool hazard_counts = group.mentions_removal || answers.mentions_removal || goes_on;
    answers.holds_path_hazard = noted.holds_path_hazard
                                    ? *noted.holds_path_hazard
                                    : hazard_counts && !group.holds_path_hazard &&
                                          group_answers(i, false, true, aids).holds_path_hazard;
    if (answers.mentions_removal && each_mention) removal_unproven();
    if (!group.mentions_removal) group.mentions_removal = answers.mentions_removal;
    if (!group.holds_path_hazard) group.holds_path_hazard = reads_path_variable || answers.holds_path_hazard;
    if (group.mentions_removal && group.holds_path_hazard) return deny(kPipeline);
  }
  return std::nullopt;
}

// What step 5 asks of a statement whose answers step 4 could not note (only what it asks:
// an answer not asked is false).
LevelScratch::Answers LevelProof::group_answers(std::size_t index, bool ask_mentions, bool ask_hazard,
                                                LevelScratch& aids) const {
  if (!ask_mentions && !ask_hazard) return {};
  const Statement& s = statements_[index];
  const std::optional<Words> lexed = aids.words_of(s, index);
  const Words words = lexed ? lexed->subspan(leading_group_words(*lexed)) : Words();
  const Words* words_or_null = lexed ? &words : nullptr;
  LevelScratch::Answers answers;
  if (ask_mentions) answers.mentions_removal = mentions_removal(s, words_or_null, vars_.table());
  if (ask_hazard) answers.holds_path_hazard = holds_path_hazard(s, words_or_null, vars_.table());
  return answers;
}

// Whether an expanded here-document whose body holds a `$VAR/` path is read by the
// statement; `next` walks the here-documents along with the statements.
bool LevelProof::heredoc_reads_path_variable(const Statement& s, std::size_t& next) const {
  const std::vector<std::size_t>& starts = heredocs_with_path_variable_;
  while (next < starts.size() && starts[next] < s.start) ++next;
  bool reads = false;
  while (next < starts.size() && starts[next] < s.start + s.text.size()) {
    reads = true;
    ++next;
  }
  return reads;
}

// The proof of a whole command with its report; `heredocs` and `cut` as the callers give them.
RmVariableProof prove_with_report(std::string_view command, std::size_t depth,
                                  const block_bad_cmd_shell::HeredocScan* heredocs, StatementCut* cut) {
  Scratch scratch;
  ProofReport report;
  report.cut = cut;
  RmVariableProof proof;
  proof.resolution = resolve_at_depth(command, depth, scratch, heredocs, &report);
  proof.removal_operands_proven =
      proof.resolution.kind != RmVariableResolution::Denied && report.removal_operands_proven;
  return proof;
}

}  // namespace

RmVariableResolution deny(std::string_view reason) {
  std::string text = "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. ";
  text.append(reason).append(". Retry using the validated literal path directly.");
  return RmVariableResolution::denied(std::move(text));
}

RmVariableResolution deny_for_variable(std::string_view name, std::string_view reason) {
  std::string text = "Blocked unsafe removal: $";
  text.append(name)
      .append(" could not be proven to contain one nonempty literal path because ")
      .append(reason)
      .append(". Retry using the validated literal path directly.");
  return RmVariableResolution::denied(std::move(text));
}

RmVariableResolution resolve_posix_rm_variable_expansions_at_depth(std::string_view command, std::size_t depth) {
  Scratch scratch;
  return resolve_at_depth(command, depth, scratch, nullptr);
}

RmVariableResolution resolve_posix_rm_variable_expansions_at_depth(std::string_view command, std::size_t depth,
                                                                const block_bad_cmd_shell::HeredocScan& heredocs) {
  Scratch scratch;
  return resolve_at_depth(command, depth, scratch, &heredocs);
}

RmVariableProof prove_posix_rm_variable_expansions_at_depth(std::string_view command, std::size_t depth) {
  return prove_with_report(command, depth, nullptr, nullptr);
}

RmVariableProof prove_posix_rm_variable_expansions_at_depth(std::string_view command, std::size_t depth,
                                                         const block_bad_cmd_shell::HeredocScan* heredocs,
                                                         StatementCut& cut) {
  cut = StatementCut();
  return prove_with_report(command, depth, heredocs, &cut);
}

bool proof_leaves_unchanged_at_once(std::string_view command) { return leaves_unchanged(command); }

}  // namespace block_bad_cmd_rm_vars
