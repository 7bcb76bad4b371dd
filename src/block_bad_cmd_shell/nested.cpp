// Scripts hidden inside a statement: nested shells, `-c` scripts, `uv run` tools, and the
// Python+Rust hybrid project root.

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"
#include "platform/files.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_shell {
namespace {

using Words = std::vector<std::string>;

bool starts_with(std::string_view word, std::string_view prefix) { return word.substr(0, prefix.size()) == prefix; }

// Whether the word, lowercased and without its leading hyphens, holds the letter `c`.
bool names_command_option(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size() && word[i] == '-') ++i;
  return std::any_of(word.begin() + static_cast<std::ptrdiff_t>(i), word.end(),
                     [](char c) { return text_util::ascii_lower(c) == 'c'; });
}

// Words [from, end) joined by single blanks.
std::string join_from(const Words& words, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) out.push_back(' ');
    out += words[i];
  }
  return out;
}

// The first word after the program that, lowercased, is one of `options` and has
// words after it; the script is those words.
template <std::size_t N>
std::optional<std::string> script_after_switch(const Words& words, const std::array<std::string_view, N>& options) {
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    const std::string lowered = text_util::ascii_lower(words[i]);
    if (std::find(options.begin(), options.end(), lowered) != options.end()) return join_from(words, i + 1);
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 3> kCmdScriptSwitches = {"/c", "/k", "/r"};
constexpr std::array<std::string_view, 3> kPowerShellScriptSwitches = {"-c", "/c", "-command"};
constexpr std::array<std::string_view, 7> kPosixShells = {"sh", "ash", "zsh", "ksh", "bash", "dash", "mksh"};
// Passes through `uv run`, `busybox` and `find -exec` in front of a shell's `-c` script.
constexpr std::size_t kMaxShellScriptUnwraps = 8;
constexpr std::array<std::string_view, 4> kFindExecOptions = {"-exec", "-execdir", "-ok", "-okdir"};
constexpr std::array<std::string_view, 3> kFindExecTerminators = {";", "+", "\\;"};

enum class UvRunStep { Tool, SkipOne, SkipTwo, Dashes, Script, ScriptInline };

// How one word after `uv run` is read (without lookahead for the script option).
UvRunStep classify_uv_run_word(std::string_view word) {
  if (word == "--script") return UvRunStep::Script;
  if (starts_with(word, "--script=")) return UvRunStep::ScriptInline;
  if (word == "--") return UvRunStep::Dashes;
  if (word.empty() || word[0] != '-') return UvRunStep::Tool;
  if (word.find('=') != std::string_view::npos) return UvRunStep::SkipOne;
  if (is_uv_run_value_option(word)) return UvRunStep::SkipTwo;
  return UvRunStep::SkipOne;
}

// The position just past the options of `uv run` (words[0] is uv, words[1] is run):
// where the command starts. None for `--script` forms and when nothing follows.
std::optional<std::size_t> uv_run_command_start(std::span<const std::string> words) {
  std::size_t i = 2;
  while (i < words.size()) {
    switch (classify_uv_run_word(words[i])) {
      case UvRunStep::Script:
      case UvRunStep::ScriptInline:
        return std::nullopt;
      case UvRunStep::Dashes:
        return i + 1 < words.size() ? std::optional<std::size_t>(i + 1) : std::nullopt;
      case UvRunStep::Tool:
        return i;
      case UvRunStep::SkipOne:
        ++i;
        break;
      case UvRunStep::SkipTwo:
        i += 2;
        break;
    }
  }
  return std::nullopt;
}

// Where the script of a POSIX shell's words stands as the shell reads its options: the
// index of the script word, or none (no `-c` in a cluster of letters, or no word after the
// options).
std::optional<std::size_t> shell_read_script_index(std::span<const std::string> words) {
  bool command_mode = false;
  std::size_t i = 1;
  for (; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "--" || word == "-") {
      ++i;
      break;
    }
    if (word.starts_with("--")) {
      if (word == "--rcfile" || word == "--init-file") ++i;
      continue;
    }
    if (word.size() < 2 || (word[0] != '-' && word[0] != '+')) break;
    bool takes_value = false;
    for (const char c : word.substr(1)) {
      if (c == 'c' && word[0] == '-') command_mode = true;
      if (c == 'o' || c == 'O') takes_value = true;
    }
    if (takes_value) ++i;
  }
  if (!command_mode || i >= words.size()) return std::nullopt;
  return i;
}

// The words of a POSIX shell that `posix_c_shell_script` reads, `uv run`, `busybox` and
// `find -exec` seen through; none when they name no such shell.
std::optional<std::span<const std::string>> posix_shell_words(const Words& input) {
  // Every step keeps a run of the words, so the walk looks at subranges of the input.
  std::span<const std::string> words(input);
  std::string program;
  for (std::size_t pass = 1;; ++pass) {
    if (words.empty()) return std::nullopt;
    program = program_name(words.front());
    const std::string_view name = program;  // compared as a view: lengths first
    std::span<const std::string> next;
    if (name == "uv" && words.size() >= 2 && words[1] == "run") {
      const std::optional<std::size_t> start = uv_run_command_start(words);
      if (!start) return std::nullopt;
      next = words.subspan(*start);
    } else if (name == "busybox") {
      if (words.size() < 2) return std::nullopt;
      next = words.subspan(1);
    } else if (name == "find") {
      const auto option = std::find_if(words.begin() + 1, words.end(), [](const std::string& w) {
        return std::find(kFindExecOptions.begin(), kFindExecOptions.end(), w) != kFindExecOptions.end();
      });
      if (option == words.end()) return std::nullopt;
      const auto end = std::find_if(option + 1, words.end(), [](const std::string& w) {
        return std::find(kFindExecTerminators.begin(), kFindExecTerminators.end(), w) != kFindExecTerminators.end();
      });
      if (end == option + 1) return std::nullopt;
      next = std::span<const std::string>(option + 1, end);
    } else {
      break;
    }
    if (pass >= kMaxShellScriptUnwraps) return std::nullopt;
    words = next;
  }
  if (std::find(kPosixShells.begin(), kPosixShells.end(), program) == kPosixShells.end()) return std::nullopt;
  return words;
}

// The index of the word after the first hyphen option holding a `c` (the script of
// posix_c_shell_script), or none.
std::optional<std::size_t> hyphen_c_script_index(std::span<const std::string> words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (starts_with(words[i], "-") && names_command_option(words[i])) {
      if (i + 1 >= words.size()) return std::nullopt;
      return i + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<NestedScript> nested_shell_command(const Words& words, ShellDialect dialect) {
  if (words.empty()) return std::nullopt;
  const std::string name = program_name(words.front());
  const std::string_view program = name;  // compared as a view: lengths first, no call per test
  if (program == "sh" || program == "zsh" || program == "bash") {
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
      if (names_command_option(words[i])) return NestedScript{join_from(words, i + 1), ShellDialect::Posix};
    }
    return std::nullopt;
  }
  if (program == "cmd") {
    if (auto script = script_after_switch(words, kCmdScriptSwitches)) return NestedScript{*script, ShellDialect::Cmd};
    return std::nullopt;
  }
  if (program == "pwsh" || program == "powershell") {
    if (auto script = script_after_switch(words, kPowerShellScriptSwitches)) {
      return NestedScript{*script, ShellDialect::PowerShell};
    }
    return std::nullopt;
  }
  if (program == "eval" && words.size() >= 2) return NestedScript{join_from(words, 1), dialect};
  return std::nullopt;
}

// Whether a word after the first starts with `-`. The script of a shell's command option
// follows an option word, and the shell's words are a run of the input's: without one
// there is no script (most commands).
namespace {
bool may_hold_option(const Words& input) {
  return std::any_of(input.begin() + (input.empty() ? 0 : 1), input.end(),
                     [](const std::string& w) { return w.starts_with('-'); });
}
}  // namespace

std::optional<std::string> posix_c_shell_script(const Words& input) {
  if (!may_hold_option(input)) return std::nullopt;
  const auto words = posix_shell_words(input);
  if (!words) return std::nullopt;
  const auto index = hyphen_c_script_index(*words);
  if (!index) return std::nullopt;
  return (*words)[*index];
}

std::optional<std::string> posix_c_shell_script_as_shell_reads(const Words& input) {
  if (!may_hold_option(input)) return std::nullopt;
  const auto words = posix_shell_words(input);
  if (!words) return std::nullopt;
  const auto index = shell_read_script_index(*words);
  if (!index || index == hyphen_c_script_index(*words)) return std::nullopt;
  return (*words)[*index];
}

std::optional<NestedScript> nested_shell_command_as_shell_reads(const Words& words) {
  if (words.empty()) return std::nullopt;
  const std::string name = program_name(words.front());
  if (name != "sh" && name != "zsh" && name != "bash") return std::nullopt;
  const auto index = shell_read_script_index(words);
  if (!index) return std::nullopt;
  // nested_shell_command's script starts after the first word holding a `c` that has
  // words after it: the same script when that word stands just before this one.
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if (names_command_option(words[i])) {
      if (i + 1 == *index) return std::nullopt;
      break;
    }
  }
  return NestedScript{words[*index], ShellDialect::Posix};
}

bool is_uv_run_value_option(std::string_view word) {
  return std::find(kUvRunValueOptions.begin(), kUvRunValueOptions.end(), word) != kUvRunValueOptions.end() ||
         std::find(kUvRunValueShortOptions.begin(), kUvRunValueShortOptions.end(), word) !=
             kUvRunValueShortOptions.end();
}

std::optional<std::string> resolve_uv_run_tool(const Words& words) {
  if (words.size() < 3 || program_name(words[0]) != "uv" || words[1] != "run") return std::nullopt;
  std::size_t i = 2;
  while (i < words.size()) {
    const std::string& word = words[i];
    switch (classify_uv_run_word(word)) {
      case UvRunStep::Script:
        if (i + 1 < words.size()) return words[i + 1];
        i += 2;  // a value-taking option without its value: the words have run out
        break;
      case UvRunStep::ScriptInline:
        return word.substr(std::string_view("--script=").size());
      case UvRunStep::Dashes:
        if (i + 1 < words.size()) return words[i + 1];
        return std::nullopt;
      case UvRunStep::Tool:
        return word;
      case UvRunStep::SkipOne:
        ++i;
        break;
      case UvRunStep::SkipTwo:
        i += 2;
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> python_rust_hybrid_root(const std::optional<std::string>& dir) {
  if (!dir) return std::nullopt;
  std::optional<std::string> current = platform::canonical_path(*dir);
  if (!current) return std::nullopt;
  auto regular = [](const std::string& folder, std::string_view name) {
    const std::string path = folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
    return platform::file_kind(path, /*follow_links=*/true) == platform::FileKind::Regular;
  };
  // A canonical path: absolute, no trailing slash, no "." or "..".
  while (true) {
    if (regular(*current, "pyproject.toml") && regular(*current, "Cargo.toml")) return current;
    if (*current == "/") return std::nullopt;
    const std::size_t slash = current->find_last_of('/');
    if (slash == std::string::npos) return std::nullopt;
    current->resize(slash == 0 ? 1 : slash);
  }
}

}  // namespace block_bad_cmd_shell
