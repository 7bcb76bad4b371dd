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
  auto [first, rest] = first_word(text);
  // `builtin eval` and `command eval` evaluate their words as much as `eval` does.
  if ((first == "builtin" || first == "command") && first_word(rest).first == "eval") return true;
  if (std::find(kKeywords.begin(), kKeywords.end(), first) != kKeywords.end()) return true;
  if (text.starts_with('(') || text.starts_with('{')) return true;
  return text.find("()") != std::string_view::npos;
}

bool is_removal_name(std::string_view name) { return name == "rm" || name == "rmdir" || name == "unlink"; }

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
    if ((text[p] | 0x20) == 'r' && (text[p + 1] | 0x20) == 'm') return true;
  }
  return find_any_case(text, "unlink", 0) != std::string_view::npos;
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
  return (w.text == "{" && w.brace) || (w.text == "}" && w.dynamic);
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
  if (std::find(kAssigning.begin(), kAssigning.end(), program) != kAssigning.end()) return true;
  if (words[program_index].text == ".") return true;
  if (program == "printf") {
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
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t kind = kUnchangedTestBytes[static_cast<unsigned char>(text[i])];
    if (kind == 0) continue;
    if (kind == kHazardByte) {
      if (text[i] != '$') return false;
      if (i + 1 < n && text[i + 1] != '(') return false;
      continue;
    }
    letters |= kind;
    if ((letters & kLettersOfRm) == kLettersOfRm || (letters & kLettersOfUnlink) == kLettersOfUnlink) return false;
  }
  return true;
}

// Whether the text names a removal program as a word or by its path (`/bin/rm`), letters
// compared without case.
bool names_removal(std::string_view text) { return names_removal_program_any_case(text, true); }

// The text test used where the command cannot be read exactly. Beyond the plain program
// words it also takes a removal named by its path (`/bin/rm`), which runs all the same.
bool fallback_looks_hazardous(std::string_view text) {
  if (!names_removal(text)) return false;
  return contains_path_variable_prefix(text) ||
         (find_any_case(text, "eval", 0) != std::string_view::npos && text.find('$') != std::string_view::npos);
}

bool runs_removing_find(std::span<const Word> words);

// `lexed` is null for a statement that could not be lexed.
bool mentions_removal(const Statement& s, const Words* lexed, const VarTable& table) {
  if (lexed == nullptr) return names_removal(s.text);
  const Words words = *lexed;
  for (const Word& w : words) {
    if (names_removal_program(w.text)) return true;
  }
  if (!words.empty() && program_is(words[0].text, "find")) {
    for (const Word& w : words) {
      if (w.text == "-delete") return true;
    }
  }
  if (runs_removing_find(words)) return true;
  for (const Word& w : words) {
    for (const Expansion& e : w.expansions) {
      if (e.name != "IFS" || e.quoted) continue;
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
    if (!w.expansions.empty()) {
      const auto resolved = resolve_static_operand(w, table);
      if (!resolved || names_removal_program(*resolved)) return true;
    }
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
  auto has_word = [&](std::initializer_list<std::string_view> names) {
    for (const Word& w : words) {
      for (const std::string_view name : names) {
        if (w.text == name) return true;
      }
    }
    return false;
  };
  if (has_word({"perl"}) && (joined().find("rmtree") != std::string::npos ||
                             joined().find("remove_tree") != std::string::npos)) {
    return true;
  }
  if (has_word({"python", "python2", "python3"}) &&
      (joined().find("rmtree") != std::string::npos || joined().find("removedirs") != std::string::npos)) {
    return true;
  }
  if (has_word({"rsync"})) {
    for (const Word& w : words) {
      if (w.text == "--delete" || w.text.starts_with("--delete-")) return true;
    }
  }
  if (!words.empty() && words[0].text == "find") {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i].text != "-exec" && words[i].text != "-execdir") continue;
      const std::string next = block_bad_cmd_shell::program_name(words[i + 1].text);
      for (const std::string_view p : {"rm", "rmdir", "shred", "unlink", "perl", "python", "python2", "python3"}) {
        if (next == p) return true;
      }
    }
  }
  return names_removal(s.text);
}

bool holds_path_hazard(const Statement& s, const Words* lexed, const VarTable& table) {
  if (contains_path_variable_prefix(s.text)) return true;
  if (lexed == nullptr) return false;
  for (const Word& w : *lexed) {
    if (operand_hazard_reason(w, table)) return true;
  }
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

struct Removal {
  std::size_t program_index = 0;
};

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
    if (word == "builtin") {
      ++i;
      if (i < words.size() && words[i].text == "--") ++i;
      continue;
    }
    if (word != "command") break;
    ++i;
    while (i < words.size() && words[i].text.starts_with('-')) {
      if (words[i].text == "--") {
        ++i;
        break;
      }
      if (words[i].text != "-p") return words.size();
      ++i;
    }
  }
  return i;
}

// Keywords that open and close a compound command when they lead a statement.
bool opens_compound(std::string_view word) {
  return word == "if" || word == "while" || word == "until" || word == "for" || word == "select" || word == "case";
}
bool closes_compound(std::string_view word) { return word == "fi" || word == "done" || word == "esac"; }

bool is_literal(const VarTable& table, const std::string& name) {
  const auto it = table.find(name);
  return it != table.end() && it->second.kind == VarState::Literal;
}

// Whether the operand is exactly the expansion of HOME (`$HOME`, `"${HOME}"`, `$HOME/`).
bool is_whole_home_expansion(const Word& w) {
  if (w.expansions.size() != 1 || w.dynamic || w.unmodelled_parameter || w.tilde || w.ansi_c) return false;
  const Expansion& e = w.expansions.front();
  if (e.name != "HOME" || e.cooked_start != 0) return false;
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
  return word == "!" || word == "{" || word == "then" || word == "do" || word == "else" || word == "elif" ||
         word == "if" || word == "while" || word == "until";
}

// The first word past the reserved words, `time` and `coproc` (with their options and
// name) and the assignments that lead a statement.
std::size_t command_start(Words words) {
  std::size_t k = 0;
  while (k < words.size()) {
    const std::string_view word = words[k].text;
    if (is_reserved_lead(word) || is_assignment(words[k])) {
      ++k;
    } else if (word == "time") {
      ++k;
      while (k < words.size() && (words[k].text == "-p" || words[k].text == "--")) ++k;
    } else if (word == "coproc") {
      ++k;
      if (k + 1 < words.size() && is_valid_name(words[k].text) &&
          (words[k + 1].text == "{" || words[k + 1].text.starts_with('('))) {
        ++k;
      }
    } else {
      break;
    }
  }
  return k;
}

bool is_find_exec_action(std::string_view word) {
  return word == "-exec" || word == "-execdir" || word == "-ok" || word == "-okdir";
}

// Whether the `find` at `at` removes: `-delete`, or an action running a removal program.
bool find_removes(Words words, std::size_t at) {
  for (std::size_t i = at + 1; i < words.size(); ++i) {
    if (words[i].text == "-delete") return true;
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

// The program the shell runs for a statement's words: its index, seen through the leading
// reserved words and every runner; the words past the end when there is none. `too_deep`
// tells that runners were left in front of it when the unwrapping limit was reached.
std::size_t shell_program_index(Words words, bool& too_deep) {
  too_deep = false;
  const std::size_t start = command_start(words);
  if (start >= words.size()) return words.size();
  {
    const std::string program = block_bad_cmd_shell::program_name(words[start].text);
    static constexpr std::array<std::string_view, 9> kRunners = {"env",  "exec",    "command", "sudo",   "time",
                                                                 "nice", "timeout", "nohup",   "busybox"};
    if (std::find(kRunners.begin(), kRunners.end(), program) == kRunners.end()) return start;
  }
  const std::vector<std::string> texts = texts_from(words, start);
  block_bad_cmd_shell::UnwrapFailure failure = block_bad_cmd_shell::UnwrapFailure::None;
  const auto unwrapped = block_bad_cmd_shell::unwrap_runner_wrappers_checked(texts, true, failure);
  if (!unwrapped || unwrapped->empty()) {
    too_deep = failure == block_bad_cmd_shell::UnwrapFailure::TooDeep;
    return words.size();
  }
  // Unwrapping drops leading words, except a split string of `env -S`, which the walk's
  // own unwrapping judges.
  const std::size_t len = unwrapped->size();
  if (len > texts.size() ||
      !std::equal(unwrapped->begin(), unwrapped->end(), texts.begin() + static_cast<std::ptrdiff_t>(texts.size() - len))) {
    return words.size();
  }
  return start + texts.size() - len;
}

// Whether a `find` that removes is run by the statement behind reserved words or runners.
bool runs_removing_find(Words words) {
  const bool action = std::any_of(words.begin(), words.end(), [](const Word& w) {
    return w.text == "-delete" || is_find_exec_action(w.text);
  });
  if (!action) return false;
  bool too_deep = false;
  const std::size_t at = shell_program_index(words, too_deep);
  return at < words.size() && program_is(words[at].text, "find") && find_removes(words, at);
}

// The refusal of the shell's reading of a statement that the walk did not take for a
// removal: the operands of a removal, or the start paths of a removing `find`, judged as
// removal operands are; a statement whose runners nest past the limit and that names a
// removal cannot be proven.
std::optional<RmVariableResolution> shell_reading_denial(std::string_view statement, Words words,
                                                         const VarTable& table) {
  const bool candidate = std::any_of(words.begin(), words.end(), [](const Word& w) {
    return names_removal_program(w.text) || w.text == "-delete" || is_find_exec_action(w.text);
  });
  if (!candidate && !names_removal(statement)) return std::nullopt;
  bool too_deep = false;
  const std::size_t at = shell_program_index(words, too_deep);
  if (too_deep) return deny(kNested);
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
    auto [first, rest] = first_word(text);
    if (first == "!" || first == "then" || first == "do" || first == "else" || first == "time" || first == "-p" ||
        first == "coproc" || first == "{") {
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
};

// A splice of the rewrite: [start, end) of the command becomes the slice
// [text_start, text_start + text_size) of the shared replacement text.
struct Splice {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t text_start = 0;
  std::size_t text_size = 0;
};

// What the levels of one proof share: buffers reused from statement to statement and from
// level to level (a level uses them only after the levels below it are done).
struct Scratch {
  std::vector<Word> words;
};

// `given` is the here-document scan of `command` when the caller has one, else null;
// `report`, when not null, is filled for `command` itself (not its substitutions).
// `inherited`, when not null, is the table of the shell that runs `command` as a subshell.
RmVariableResolution resolve_at_depth(std::string_view command, std::size_t depth, Scratch& scratch,
                                      const block_bad_cmd_shell::HeredocScan* given, ProofReport* report = nullptr,
                                      const VarTable* inherited = nullptr);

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

RmVariableResolution resolve_posix_rm_variable_expansions_at_depth(std::string_view command, std::size_t depth,
                                                                bool& removal_operands_proven) {
  Scratch scratch;
  ProofReport report;
  RmVariableResolution result = resolve_at_depth(command, depth, scratch, nullptr, &report);
  removal_operands_proven = result.kind != RmVariableResolution::Denied && report.removal_operands_proven;
  return result;
}

namespace {

RmVariableResolution resolve_at_depth(std::string_view command, std::size_t depth, Scratch& scratch,
                                      const block_bad_cmd_shell::HeredocScan* given, ProofReport* report,
                                      const VarTable* inherited) {
  if (leaves_unchanged(command)) return RmVariableResolution::unchanged();

  // 1. Mask and split. The here-documents are scanned once, for the mask and for step 3;
  // a command with nothing to blank is its own mask.
  const bool has_heredoc_operator = command.find("<<") != std::string_view::npos;
  std::optional<block_bad_cmd_shell::HeredocScan> scanned;
  const block_bad_cmd_shell::HeredocScan* heredocs = nullptr;
  if (has_heredoc_operator || command.find('#') != std::string_view::npos) {
    if (given == nullptr) given = &scanned.emplace(block_bad_cmd_shell::scan_heredocs(command));
    heredocs = given;
  }
  std::string masked_storage;
  std::string_view masked = command;
  if (heredocs && (!heredocs->bodies.empty() || !heredocs->comments.empty())) {
    masked_storage.assign(command);
    blank_heredocs_and_comments(masked_storage, *heredocs);
    masked = masked_storage;
  }
  const auto statements = split_statements(masked);
  if (!statements) {
    if (report != nullptr && names_removal(masked)) report->removal_operands_proven = false;
    return fallback_looks_hazardous(masked) ? deny(kMalformed) : RmVariableResolution::unchanged();
  }

  // 2. Control flow.
  for (const Statement& s : *statements) {
    if (is_control_flow(s.text)) {
      if (fallback_looks_hazardous(masked)) return deny(kControlFlow);
      break;
    }
  }

  // 3. Substitutions, also those of here-documents the shell expands (unquoted delimiter).
  std::vector<std::string> bodies = block_bad_cmd_shell::scan_command_substitutions(masked);
  // Operator offsets of the expanded here-documents whose body holds a `$VAR/` path: the
  // command reading such a body (say `xargs rm`) gets the expanded path.
  std::vector<std::size_t> heredocs_with_path_variable;
  if (has_heredoc_operator) {
    for (const auto& heredoc : heredocs->bodies) {
      if (heredoc.op.quoted) continue;
      const std::string_view body = command.substr(heredoc.body_start, heredoc.body_end - heredoc.body_start);
      if (contains_path_variable_prefix(body)) heredocs_with_path_variable.push_back(heredoc.op.operator_start);
      auto inner = block_bad_cmd_shell::scan_command_substitutions(body);
      for (auto& b : inner) bodies.push_back(std::move(b));
    }
  }
  scanned.reset();
  heredocs = nullptr;
  for (std::string& body : bodies) {
    // A removal a substitution runs is none whose operands this level proved.
    if (report != nullptr && names_removal(body)) report->removal_operands_proven = false;
    if (depth <= kMaxProvenDepth) {
      if (resolve_at_depth(body, depth + 1, scratch, nullptr).kind != RmVariableResolution::Unchanged) {
        return deny(kInSubstitution);
      }
    } else if (deep_body_looks_hazardous(body)) {
      return deny(kDepthLimit);
    }
    std::string().swap(body);  // proven: its memory can serve what follows
  }

  // 4. Statements. Their words are lexed into the shared pool, here and again in step 5,
  // instead of being kept for every statement.
  std::vector<Word>& pool = scratch.words;
  // Which statement's words the pool holds (its last lexing): step 5 lexes that one again
  // only if another came in between.
  std::size_t pooled_index = statements->size();
  std::optional<std::size_t> pooled_count;
  Variables vars;
  if (inherited != nullptr) vars.inherit(*inherited);
  // The first refusal of the shell's reading (judged once the walk's own refusals are in).
  std::optional<RmVariableResolution> shell_denial;
  // Per statement: a proven removal, or the answers step 5 wants found early.
  enum : std::uint8_t { kRemoval = 1, kAnswered = 2, kMentions = 4, kHazard = 8 };
  std::vector<std::uint8_t> marks(statements->size(), 0);
  std::vector<Splice> splices;
  std::string splice_texts;
  // The value the last splice stands for, and where its text is.
  std::string last_splice_value;
  bool last_splice_quoted = false;
  std::pair<std::size_t, std::size_t> last_splice_text;
  // How many compound commands (brace groups, `if`, loops, `case`) are open: what is
  // assigned inside one may not run on every path (or runs in a pipeline's subshell).
  std::size_t compound_depth = 0;
  // The text `eval` runs (its words joined by blanks, as the shell joins them) is proven as
  // a script of its own.
  const auto evaluated_text_denial = [&](Words words, std::size_t from) -> std::optional<RmVariableResolution> {
    if (from >= words.size()) return std::nullopt;
    std::string text = words[from].text;
    for (std::size_t k = from + 1; k < words.size(); ++k) text.append(" ").append(words[k].text);
    if (depth > kMaxProvenDepth) {
      if (deep_body_looks_hazardous(text)) return deny(kDepthLimit);
      return std::nullopt;
    }
    Scratch own;  // the statement's words stay in the shared pool
    RmVariableResolution inner = resolve_at_depth(text, depth + 1, own, nullptr);
    if (inner.kind == RmVariableResolution::Denied) return inner;
    return std::nullopt;
  };
  for (std::size_t index = 0; index < statements->size(); ++index) {
    const Statement& s = (*statements)[index];
    const StatementSeparator sep = s.separator;
    if (sep == StatementSeparator::Pipe || sep == StatementSeparator::Background) vars.forget_all();
    const auto count = lex_words_into(s.text, s.start, pool);
    pooled_index = index;
    pooled_count = count;
    Words words;
    if (count) words = Words(pool.data(), *count);
    // Leading `{` and `}` only group statements: the statement is what follows them.
    const std::size_t grouping = leading_group_words(words);
    for (std::size_t k = 0; k < grouping; ++k) {
      if (words[k].text == "{") {
        ++compound_depth;
      } else if (compound_depth > 0) {
        --compound_depth;
      }
    }
    words = words.subspan(grouping);
    if (!words.empty()) {
      if (opens_compound(words[0].text)) {
        ++compound_depth;
      } else if (closes_compound(words[0].text) && compound_depth > 0) {
        --compound_depth;
      }
    }
    {
      // Step 5 asks whether the statement mentions a removal and holds a path hazard. For
      // words without an expansion or a `~` the answers do not depend on the variables, so
      // they are found now, while the words are at hand, and step 5 need not lex it again.
      const Words* lexed = count ? &words : nullptr;
      const bool table_free =
          std::none_of(words.begin(), words.end(), [](const Word& w) { return w.tilde || !w.expansions.empty(); });
      if (table_free) {
        marks[index] = static_cast<std::uint8_t>(kAnswered | (mentions_removal(s, lexed, vars.table()) ? kMentions : 0) |
                                                 (holds_path_hazard(s, lexed, vars.table()) ? kHazard : 0));
      }
    }
    if (!count) {
      if (fallback_looks_hazardous(s.text)) return deny(kUntokenizable);
      continue;
    }
    if (words.empty()) continue;

    // c/d. Assignment-only statements.
    const std::size_t first = (std::string_view(words[0].text) == "export" && words.size() > 1) ? 1 : 0;
    const bool assignment_only =
        std::all_of(words.begin() + static_cast<std::ptrdiff_t>(first), words.end(), is_assignment);
    if (assignment_only) {
      const bool conditional = sep == StatementSeparator::And || sep == StatementSeparator::Or ||
                               sep == StatementSeparator::Pipe || sep == StatementSeparator::Background ||
                               compound_depth > 0 || ends_in_other_process(masked, s);
      for (std::size_t i = first; i < words.size(); ++i) {
        const Word& w = words[i];
        const std::string name(assignment_name(w));
        const std::string_view value = std::string_view(w.text).substr(name.size() + 1);
        const std::size_t count_for_name = vars.bump(name);
        if (conditional || count_for_name > 1 || w.dynamic || !w.expansions.empty()) {
          bool unsafe_base = false;
          if (value.starts_with("${")) {
            const std::size_t close = value.find('}');
            unsafe_base = close != std::string_view::npos && close + 1 < value.size() && value[close + 1] == '/';
          }
          vars.set(name, unsafe_base ? VarState::unsafe_base() : VarState::unknown());
        } else if (value.empty()) {
          vars.set(name, VarState::empty());
        } else {
          vars.set(name, VarState::literal(std::string(value)));
        }
      }
      continue;
    }

    // e. unset (also run by `builtin` or `command`).
    if (const std::size_t unset = invoked_index(words, 0);
        unset + 1 < words.size() && std::string_view(words[unset].text) == "unset") {
      for (std::size_t i = unset + 1; i < words.size(); ++i) {
        if (!is_valid_name(words[i].text)) continue;
        vars.bump(words[i].text);
        vars.set(words[i].text, VarState::empty());
      }
      continue;
    }

    // f. A statement that runs a command: its prefix assignments and declarations prove
    // nothing for later statements.
    for (const Word& w : words) {
      const std::size_t eq = w.text.find('=');
      if (eq == std::string::npos) continue;
      std::string_view name = std::string_view(w.text).substr(0, eq);
      if (name.ends_with('+')) name.remove_suffix(1);
      if (!is_valid_name(name)) continue;
      const std::string key(name);
      vars.bump(key);
      vars.set(key, VarState::unknown());
    }

    // g. The program.
    std::size_t program_index = words.size();
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (!is_assignment(words[i])) {
        program_index = i;
        break;
      }
    }
    if (program_index == words.size()) continue;
    const std::string program = block_bad_cmd_shell::program_name(words[program_index].text);
    const std::string_view program_view = program;  // compared by length first, without strlen

    // What `builtin` and `command` run decides what the statement assigns and evaluates.
    const std::size_t invoked = invoked_index(words, program_index);
    const std::string invoked_program =
        invoked == program_index
            ? program
            : (invoked < words.size() ? block_bad_cmd_shell::program_name(words[invoked].text) : std::string());

    // A builtin or an expansion that assigns behind the table's back leaves no value proven.
    if (assigns_without_equals(invoked_program, words, invoked) ||
        std::any_of(words.begin(), words.end(), word_may_assign)) {
      vars.forget_all();
    }

    std::optional<Removal> removal;
    if (is_removal_name(program)) {
      removal = Removal{program_index};
    } else if (program_view == "time") {
      std::size_t k = program_index + 1;
      while (k < words.size() && words[k].text.starts_with('-')) ++k;
      if (k < words.size()) {
        if (is_removal_name(block_bad_cmd_shell::program_name(words[k].text))) {
          removal = Removal{k};
        } else if (hazardous_words(words, k)) {
          return deny(kNested);
        }
      }
    } else if (program_view == "sh" || program_view == "zsh" || program_view == "bash" || program_view == "eval") {
      if (hazardous_words(words, program_index)) return deny(kNested);
      if (program_view == "eval") {
        if (auto denial = evaluated_text_denial(words, program_index + 1)) return *denial;
      }
    } else if (invoked != program_index && invoked_program == "eval") {
      if (hazardous_words(words, invoked)) return deny(kNested);
      if (auto denial = evaluated_text_denial(words, invoked + 1)) return *denial;
    } else if (program_view == "env" || program_view == "sudo" || program_view == "exec" || program_view == "command") {
      const std::vector<std::string> texts = texts_from(words, program_index);
      const auto unwrapped = block_bad_cmd_shell::unwrap_configured_wrappers(texts, {"sudo"});
      if (!unwrapped) {
        if (hazardous_cooked_words(texts)) return deny(kNested);
      } else if (!unwrapped->empty()) {
        if (is_removal_name(block_bad_cmd_shell::program_name(unwrapped->front()))) {
          // Unwrapping only drops leading words, so the words it leaves, when they stand in
          // the statement as written, are its tail (checked there in one pass, not searched).
          const std::size_t len = unwrapped->size();
          const std::size_t j = texts.size() >= len ? texts.size() - len : texts.size();
          if (j == texts.size() || !std::equal(unwrapped->begin(), unwrapped->end(),
                                              texts.begin() + static_cast<std::ptrdiff_t>(j))) {
            return deny(kNested);
          }
          removal = Removal{program_index + j};
        } else if (hazardous_cooked_words(*unwrapped)) {
          return deny(kNested);
        }
      }
    }
    if (!removal) {
      if (!shell_denial) shell_denial = shell_reading_denial(s.text, words, vars.table());
      if (!shell_denial && depth <= kMaxProvenDepth) {
        // A subshell runs its statements with the variables of this shell.
        if (const auto body = subshell_body(s.text)) {
          Scratch own;
          RmVariableResolution inner = resolve_at_depth(*body, depth + 1, own, nullptr, nullptr, &vars.table());
          if (inner.kind == RmVariableResolution::Denied) shell_denial = std::move(inner);
        }
      }
      continue;
    }

    // h. The operands.
    const VarTable& table = vars.table();
    for (std::size_t i = removal->program_index + 1; i < words.size(); ++i) {
      const Word& w = words[i];
      if (w.dynamic && (w.text.starts_with('`') || w.text.starts_with('$')) && w.text.find('/') != std::string::npos) {
        return deny(kIndirect);
      }
      // `$HOME` alone is the home folder, as `~` is, unless the command proved HOME.
      if (is_whole_home_expansion(w) && !is_literal(table, "HOME")) return deny(kHomeRoot);
      if (auto reason = operand_hazard_reason(w, table)) return deny(*reason);
      if (w.expansions.empty()) continue;
      const Expansion& lead = w.expansions.front();
      // The path variable prefix: the expansions that begin the operand, back to back
      // (`$D/x`, and also `$D$E/x`, whose base is both values together), before a `/`.
      std::size_t run = 1;
      while (run < w.expansions.size() && w.expansions[run].cooked_start == w.expansions[run - 1].cooked_end) ++run;
      const std::size_t run_end = w.expansions[run - 1].cooked_end;
      if (lead.cooked_start != 0 || run_end >= w.text.size() || w.text[run_end] != '/') continue;
      std::string base;
      for (std::size_t k = 0; k < run; ++k) {
        const auto state = table.find(w.expansions[k].name);
        if (state == table.end() || state->second.kind != VarState::Literal) {
          return deny_for_variable(w.expansions[k].name, kUnproven);
        }
        base.append(state->second.value);
      }
      if (auto reason = unsafe_delete_base_reason(base)) return deny_for_variable(lead.name, *reason);
      const auto resolved = resolve_static_operand(w, table);
      if (!resolved) return deny(kSuffix);
      if (std::any_of(resolved->begin(), resolved->end(), [](char c) { return c == '<' || c == '>'; })) {
        return deny(kRedirection);
      }
      if (auto reason = unsafe_delete_base_reason(*resolved)) return deny_for_variable(lead.name, *reason);
      // Every expansion of the operand is spliced, not only the leading one, so that what
      // runs is exactly the operand that was checked.
      for (const Expansion& e : w.expansions) {
        const auto proven = table.find(e.name);
        if (proven == table.end() || proven->second.kind != VarState::Literal) return deny(kSuffix);
        const std::string& value = proven->second.value;
        if (!e.quoted && has_splitting_or_glob(value)) return deny_for_variable(e.name, kSplitting);
        // The text made for the splice before it (one variable removed again and again) is
        // shared rather than made and stored again.
        if (splices.empty() || e.quoted != last_splice_quoted || value != last_splice_value) {
          const std::size_t text_start = splice_texts.size();
          append_replacement_text(splice_texts, value, e.quoted);
          last_splice_text = {text_start, splice_texts.size() - text_start};
          last_splice_value = value;
          last_splice_quoted = e.quoted;
        }
        splices.push_back(Splice{e.start, e.end, last_splice_text.first, last_splice_text.second});
      }
    }
    marks[index] = kRemoval;
    if (report != nullptr && report->removal_operands_proven) {
      report->removal_operands_proven =
          std::all_of(words.begin(), words.end(), [&](const Word& w) { return word_is_proven(w, table); });
    }
  }

  // 5. Pipeline groups.
  const VarTable& table = vars.table();
  bool group_mentions = false;
  bool group_hazard = false;
  std::size_t next_heredoc = 0;
  for (std::size_t i = 0; i < statements->size(); ++i) {
    const Statement& s = (*statements)[i];
    if (s.separator != StatementSeparator::Pipe) {
      group_mentions = false;
      group_hazard = false;
    }
    bool reads_path_variable = false;
    while (next_heredoc < heredocs_with_path_variable.size() && heredocs_with_path_variable[next_heredoc] < s.start) {
      ++next_heredoc;
    }
    while (next_heredoc < heredocs_with_path_variable.size() &&
           heredocs_with_path_variable[next_heredoc] < s.start + s.text.size()) {
      reads_path_variable = true;
      ++next_heredoc;
    }
    const std::uint8_t mark = marks[i];
    if ((mark & kRemoval) != 0) continue;
    // A report wants to know of every statement that mentions a removal without being one
    // that was proven, not only of the first in its group.
    const bool each_mention = report != nullptr && report->removal_operands_proven;
    if ((mark & kAnswered) != 0) {
      const bool mentions = (mark & kMentions) != 0;
      if (mentions && each_mention) report->removal_operands_proven = false;
      if (!group_mentions) group_mentions = mentions;
      if (!group_hazard) group_hazard = reads_path_variable || (mark & kHazard) != 0;
      if (group_mentions && group_hazard) return deny(kPipeline);
      continue;
    }
    if (pooled_index != i) {
      pooled_count = lex_words_into(s.text, s.start, pool);
      pooled_index = i;
    }
    const auto& count = pooled_count;
    Words words;
    if (count) {
      words = Words(pool.data(), *count);
      words = words.subspan(leading_group_words(words));
    }
    const Words* lexed = count ? &words : nullptr;
    if (!group_mentions || each_mention) {
      const bool mentions = mentions_removal(s, lexed, table);
      if (mentions && each_mention) report->removal_operands_proven = false;
      group_mentions = group_mentions || mentions;
    }
    if (!group_hazard) group_hazard = reads_path_variable || holds_path_hazard(s, lexed, table);
    if (group_mentions && group_hazard) return deny(kPipeline);
  }

  if (shell_denial) return *shell_denial;

  // 6. Rewrite.
  if (splices.empty()) return RmVariableResolution::unchanged();
  // Statements, their words and their expansions come in text order, so the splices
  // usually do too; sorting, when needed, keeps the order of equal starts.
  const auto by_start = [](const Splice& a, const Splice& b) { return a.start < b.start; };
  if (!std::is_sorted(splices.begin(), splices.end(), by_start)) {
    std::stable_sort(splices.begin(), splices.end(), by_start);
  }
  std::size_t size = command.size();
  for (std::size_t i = 0; i < splices.size(); ++i) {
    if (i > 0 && splices[i].start < splices[i - 1].end) return deny(kOverlap);
    size = size - (splices[i].end - splices[i].start) + splices[i].text_size;
  }
  std::string out;
  out.reserve(size);
  std::size_t pos = 0;
  for (const Splice& r : splices) {
    out.append(command.substr(pos, r.start - pos));
    out.append(splice_texts, r.text_start, r.text_size);
    pos = r.end;
  }
  out.append(command.substr(pos));
  return RmVariableResolution::rewritten(std::move(out));
}

}  // namespace

}  // namespace block_bad_cmd_rm_vars
