/*
 * Decides whether a POSIX command must be refused because a wrapper in front of a destroying
 * program cannot be read, or because nesting goes past the reading cap. Cheap lowercase substring
 * checks come first, so most texts are never split. deny_unreadable_wrappers then walks the
 * statements, skips leading reserved words and assignments, and unwraps a leading runner wrapper
 * or the gate prefix. Only a failed unwrap whose words or failing option may destroy data gives a
 * denial. may_destroy judges words, and text_may_destroy judges raw text.
 */
#include "block_bad_cmd/unreadable_wrappers.hpp"

#include <algorithm>
#include <array>

#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd {
namespace {

using Words = std::vector<std::string>;

// Programs whose every run may destroy data, and `dd`, which does with an `of=` operand.
constexpr std::array<std::string_view, 7> kDestroying = {"rm", "rmdir", "unlink", "shred", "truncate", "find", "dd"};

// Whether the text may name a wrapper (or the gate prefix) and a destroying program at
// all, ASCII case folded as program names are: most texts do not, and are passed over
// without being split.
bool may_hold_both(std::string_view text, std::string_view gate_prefix) {
  // This is a plain substring search, so a name inside a longer word also counts; a false hit only
  // means the text is split and checked below.
  static constexpr std::array<std::string_view, 9> kWrappers = {"env",  "exec",    "command", "builtin", "sudo",
                                                                "time", "nice",    "nohup",   "busybox"};
  const std::string lower = text_util::ascii_lower(text);
  const auto holds = [&lower](std::string_view name) { return lower.find(name) != std::string::npos; };
  // `timeout` holds "time".
  const bool wrapper = std::any_of(kWrappers.begin(), kWrappers.end(), holds) ||
                       (!gate_prefix.empty() && holds(text_util::ascii_lower(gate_prefix)));
  // Both kinds must appear: `sudo ls` is passed over, while `env rm x` goes on to be split.
  return wrapper && std::any_of(kDestroying.begin(), kDestroying.end(), holds);
}

// Reserved words, `call`, `&`, assignments and a leading `(` that stand before the program.
std::size_t program_start(const Words& words) {
  // These words are skipped before the program; a `(` counts only when tokenizing made it a word
  // of its own.
  static constexpr std::array<std::string_view, 13> kLeading = {
      "{", "}", "!", "then", "do", "else", "elif", "if", "while", "until", "call", "&", "("};
  // k counts the leading words. For `then X=1 env rm a` it is 2 when X=1 is read as an assignment,
  // and it equals words.size() when every word is leading.
  std::size_t k = 0;
  while (k < words.size() && (std::find(kLeading.begin(), kLeading.end(), words[k]) != kLeading.end() ||
                              block_bad_cmd_shell::is_env_assignment(words[k]))) {
    ++k;
  }
  return k;
}

}  // namespace

// Every token is checked, not only the first; any other destroying name returns at once. `dd`
// needs an `of=` token anywhere among the words: `dd if=a of=b` is true, `dd if=a` is false.
bool may_destroy(const Words& words) {
  bool dd = false;
  bool output = false;
  for (const std::string& word : words) {
    // A word that holds blanks is read as the words of a script too (`sh -c 'rm -rf x'`).
    for (const std::string& token : block_bad_cmd_shell::tokenize(word)) {
      const std::string name = block_bad_cmd_shell::program_name(token);
      if (name == "dd") {
        dd = true;
      } else if (std::find(kDestroying.begin(), kDestroying.end(), name) != kDestroying.end()) {
        return true;
      }
      if (token.starts_with("of=")) output = true;
    }
  }
  return dd && output;
}

// Matches only whole names, whose neighbours are not letters, digits, `_`, `-` or `.`. So `/bin/rm
// -f` matches, while `format` and `rm.sh` do not. For `dd`, the text must also hold `of=`
// somewhere.
bool text_may_destroy(std::string_view text) {
  const std::string lower = text_util::ascii_lower(text);
  const auto name_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
  };
  const auto stands_alone = [&](std::string_view name) {
    // The search moves on by one character, so a later, separate occurrence is still tried after a
    // hit inside a longer name.
    for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if ((at == 0 || !name_char(lower[at - 1])) && (end == lower.size() || !name_char(lower[end]))) return true;
    }
    return false;
  };
  for (const std::string_view name : kDestroying) {
    if (name == "dd" ? stands_alone(name) && lower.find("of=") != std::string::npos : stands_alone(name)) return true;
  }
  return false;
}

// When no destroying name stands alone, this returns false and leaves `out` untouched; otherwise
// it records the cap in the log and denies.
bool deny_past_nesting_cap(std::string_view text, std::size_t levels, CommandEvaluation& out) {
  if (!text_may_destroy(text)) return false;
  out.logs.push_back("nesting_cap_denied cap=" + std::to_string(levels));
  out.deny("Blocked: the command nests shells, substitutions or here-documents more than " + std::to_string(levels) +
           " levels deep, past what the hook reads, and the part it cannot read may run a removal, a truncating write "
           "or `find`. Run the inner command directly, or split the command into several calls.");
  return true;
}

bool deny_unreadable_wrappers(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                              CommandEvaluation& out) {
  if (dialect != ShellDialect::Posix || !may_hold_both(text, context.gate_prefix)) return false;
  bool denied = false;
  block_bad_cmd_shell::for_each_shell_segment(text, dialect, [&](std::string_view statement) {
    if (!may_hold_both(statement, context.gate_prefix)) return true;
    std::string_view body = text_util::trim(statement);
    while (body.starts_with('(')) body = text_util::trim_start(body.substr(1));
    Words words = block_bad_cmd_shell::tokenize(body);
    const std::size_t start = program_start(words);
    if (start >= words.size()) return true;
    const std::string program = block_bad_cmd_shell::program_name(words[start]);
    // Only a runner wrapper, or a program exactly equal to the gate prefix, is unwrapped here.
    if (!block_bad_cmd_shell::is_runner_wrapper(program) && program != context.gate_prefix) return true;
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(start));
    const block_bad_cmd_shell::Unwrapping unwrapping =
        block_bad_cmd_shell::unwrap_wrappers(std::move(words), {.gate_prefix = context.gate_prefix});
    // A wrapper chain that unwraps cleanly is let through by this check.
    if (!unwrapping.failed()) return true;
    // The failing option word is judged on its own as well, since a word holding blanks is read as
    // a script.
    if (!may_destroy(unwrapping.words) && !may_destroy({unwrapping.failed_option})) return true;
    out.deny(block_bad_cmd_shell::unreadable_wrapper_denial(unwrapping));
    denied = true;
    // Returning false, where every pass-over returns true, ends the walk at the first denial.
    return false;
  });
  return denied;
}

}  // namespace block_bad_cmd
