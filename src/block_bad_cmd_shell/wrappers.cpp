#include "block_bad_cmd_shell/wrappers.hpp"

#include <algorithm>
#include <bit>
#include <iterator>

#include "block_bad_cmd_shell/shell.hpp"

namespace block_bad_cmd_shell {
namespace {

using Words = std::vector<std::string>;

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool starts_with(std::string_view word, std::string_view prefix) { return word.substr(0, prefix.size()) == prefix; }

// The words from `from` on.
Words tail_from(Words&& words, std::size_t from) {
  if (from >= words.size()) return {};
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(from));
  return std::move(words);
}

// `env [options] [assignments] program ...`: the list from the program on.
[[gnu::noinline]] std::optional<Words> unwrap_env(Words&& words) {
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "--") return tail_from(std::move(words), i + 1);
    if (is_env_assignment(word) || is_one_of(word, kEnvFlagOptions) ||
        std::any_of(kEnvInlineValuePrefixes.begin(), kEnvInlineValuePrefixes.end(),
                    [&](std::string_view prefix) { return starts_with(word, prefix); })) {
      ++i;
      continue;
    }
    if (is_one_of(word, kEnvValueOptions)) {
      if (i + 1 >= words.size()) return std::nullopt;
      i += 2;
      continue;
    }
    const bool split_next = is_one_of(word, kEnvSplitStringOptions);
    if (split_next || starts_with(word, kEnvSplitStringInlinePrefix)) {
      if (split_next && i + 1 >= words.size()) return std::nullopt;
      const std::string value =
          split_next ? words[i + 1] : word.substr(kEnvSplitStringInlinePrefix.size());
      const std::size_t rest = split_next ? i + 2 : i + 1;
      Words replaced = tokenize(value);
      replaced.insert(replaced.end(), std::make_move_iterator(words.begin() + static_cast<std::ptrdiff_t>(rest)),
                      std::make_move_iterator(words.end()));
      return replaced;
    }
    if (starts_with(word, "-")) return std::nullopt;
    return tail_from(std::move(words), i);
  }
  return Words{};
}

// `-`, `-l`, `-c`, `-lc`, `-cl`, ...: login and clean-environment flags of exec.
bool is_exec_flag_word(std::string_view word) {
  return starts_with(word, "-") &&
         std::all_of(word.begin() + 1, word.end(), [](char c) { return c == 'l' || c == 'c'; });
}

// How a wrapper reads one word among its options.
enum class OptionWord {
  Flag,       // an option alone
  WithValue,  // an option whose value is the next word
  Unknown,    // an option it does not take: the words cannot be read
  Operand,    // no option: its first operand
};

// Where a wrapper's options end: the offset of its first operand (past a `--`), each word
// from words[1] on read by `classify`; none where an option lacks its value or is unknown.
template <class Classify>
std::optional<std::size_t> options_end(const Words& words, Classify classify) {
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "--") return i + 1;
    switch (classify(word)) {
      case OptionWord::Flag:
        ++i;
        break;
      case OptionWord::WithValue:
        if (i + 1 >= words.size()) return std::nullopt;
        i += 2;
        break;
      case OptionWord::Unknown:
        return std::nullopt;
      case OptionWord::Operand:
        return i;
    }
  }
  return i;
}

// A word no option list names: an unknown option or the first operand.
OptionWord unknown_or_operand(std::string_view word) {
  return starts_with(word, "-") ? OptionWord::Unknown : OptionWord::Operand;
}

// The program a wrapper runs: the words from its first operand plus `skip` on.
std::optional<Words> program_after(Words&& words, std::optional<std::size_t> end, std::size_t skip = 0) {
  if (!end) return std::nullopt;
  return tail_from(std::move(words), *end + skip);
}

[[gnu::noinline]] std::optional<Words> unwrap_exec(Words&& words) {
  const auto end = options_end(words, [](std::string_view word) {
    if (word == "-a") return OptionWord::WithValue;
    if (starts_with(word, "-a") || is_exec_flag_word(word)) return OptionWord::Flag;
    return unknown_or_operand(word);
  });
  return program_after(std::move(words), end);
}

[[gnu::noinline]] std::optional<Words> unwrap_command(Words&& words) {
  const auto end = options_end(words, [](std::string_view word) {
    if (word == "-p") return OptionWord::Flag;
    return unknown_or_operand(word);
  });
  return program_after(std::move(words), end);
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `time [-p] [-f fmt] [-o file] ... program ...` (the shell keyword and the program).
std::optional<Words> unwrap_time(Words&& words) {
  const auto end = options_end(words, [](std::string_view word) {
    if (is_one_of(word, kTimeValueOptions)) return OptionWord::WithValue;
    if (starts_with(word, "-") && word != "-") return OptionWord::Flag;
    return OptionWord::Operand;
  });
  return program_after(std::move(words), end);
}

// `nice [-n N | -N | --adjustment=N] program ...`.
std::optional<Words> unwrap_nice(Words&& words) {
  const auto end = options_end(words, [](std::string_view word) {
    if (is_one_of(word, kNiceValueOptions)) return OptionWord::WithValue;
    if (starts_with(word, "--adjustment=") || (starts_with(word, "-n") && word.size() > 2) ||
        (starts_with(word, "-") && is_digits(word.substr(word.starts_with("--") ? 2 : 1)))) {
      return OptionWord::Flag;
    }
    return unknown_or_operand(word);
  });
  return program_after(std::move(words), end);
}

// `timeout [options] duration program ...`.
std::optional<Words> unwrap_timeout(Words&& words) {
  const auto end = options_end(words, [](std::string_view word) {
    if (is_one_of(word, kTimeoutValueOptions)) return OptionWord::WithValue;
    if (is_one_of(word, kTimeoutFlagOptions) || starts_with(word, "--signal=") ||
        starts_with(word, "--kill-after=") ||
        ((starts_with(word, "-s") || starts_with(word, "-k")) && word.size() > 2)) {
      return OptionWord::Flag;
    }
    return unknown_or_operand(word);
  });
  // The duration, then the program.
  return program_after(std::move(words), end, 1);
}

// `nohup [--] program ...`.
std::optional<Words> unwrap_nohup(Words&& words) {
  if (words.size() > 1 && words[1] == "--") return tail_from(std::move(words), 2);
  if (words.size() > 1 && starts_with(words[1], "-")) return std::nullopt;
  return tail_from(std::move(words), 1);
}

// What taking one wrapper off the front of a command gives.
struct Unwrapped {
  bool wrapper = false;       // the program is a wrapper the walk knows
  std::optional<Words> rest;  // the words past it, none where they cannot be read
};

// env, exec and command: wrappers that run the program as it is.
// The wrappers' own readings stay out of line: every command's program is looked up here,
// and few are wrappers.
Unwrapped unwrap_transparent(std::string_view program, Words& words) {
  if (program == "env") return {true, unwrap_env(std::move(words))};
  if (program == "exec") return {true, unwrap_exec(std::move(words))};
  if (program == "command") return {true, unwrap_command(std::move(words))};
  return {};
}

// Takes wrappers off the front of `words`, one a pass, with `step` (which leaves the words
// alone where their program is no wrapper it knows); none where a wrapper cannot be read or
// wrappers nest too deep.
template <class Step>
std::optional<Words> unwrap_repeatedly(Words words, Step step, UnwrapFailure* failure = nullptr) {
  for (std::size_t pass = 1; pass <= kMaxWrapperUnwraps; ++pass) {
    if (words.empty()) {
      if (failure != nullptr) *failure = UnwrapFailure::Unreadable;
      return std::nullopt;
    }
    const std::string name = program_name(words.front());
    Unwrapped next = step(std::string_view(name), words);  // compared as a view: lengths first
    if (!next.wrapper) return words;
    if (!next.rest || pass == kMaxWrapperUnwraps) {
      if (failure != nullptr) *failure = next.rest ? UnwrapFailure::TooDeep : UnwrapFailure::Unreadable;
      return std::nullopt;
    }
    words = std::move(*next.rest);
  }
  return std::nullopt;
}

// One runner wrapper off the front of `words` (sudo only when `through_sudo`).
Unwrapped unwrap_runner(std::string_view program, Words& words, bool through_sudo) {
  if (Unwrapped transparent = unwrap_transparent(program, words); transparent.wrapper) return transparent;
  if (program == "sudo") return through_sudo ? Unwrapped{true, unwrap_sudo(words)} : Unwrapped{};
  if (program == "time") return {true, unwrap_time(std::move(words))};
  if (program == "nice") return {true, unwrap_nice(std::move(words))};
  if (program == "timeout") return {true, unwrap_timeout(std::move(words))};
  if (program == "nohup") return {true, unwrap_nohup(std::move(words))};
  if (program == "busybox") return {true, tail_from(std::move(words), 1)};
  return {};
}

}  // namespace

std::optional<Words> unwrap_runner_wrappers(Words words) {
  return unwrap_repeatedly(std::move(words), [](std::string_view program, Words& command_words) {
    return unwrap_runner(program, command_words, true);
  });
}

bool is_runner_wrapper(std::string_view program) {
  return program == "env" || program == "exec" || program == "command" || program == "sudo" || program == "time" ||
         program == "nice" || program == "timeout" || program == "nohup" || program == "busybox";
}

namespace {

// Whether the program of `word` is a wrapper unwrap_runner_wrappers sees through.
bool names_runner_wrapper(std::string_view word) {
  const std::optional<PackedName> name = packed_program_name(word);
  if (!name) return false;  // no wrapper's name is that long
  const PackedName::Bytes bytes = std::bit_cast<PackedName::Bytes>(*name);
  return is_runner_wrapper(std::string_view(bytes.data(), name->size()));
}

}  // namespace

bool names_transparent_wrapper(std::string_view word) {
  static constexpr PackedName kEnv = *pack_name("env");
  static constexpr PackedName kExec = *pack_name("exec");
  static constexpr PackedName kCommand = *pack_name("command");
  const std::optional<PackedName> name = packed_program_name(word);
  return name && (*name == kEnv || *name == kExec || *name == kCommand);
}

const Words* behind_transparent_wrappers(const Words& words, std::optional<Words>& storage) {
  if (words.empty()) return nullptr;
  if (!names_transparent_wrapper(words.front())) return &words;
  storage = unwrap_transparent_wrappers(words);
  return storage ? &*storage : nullptr;
}

const Words* behind_runner_wrappers(const Words& words, std::optional<Words>& storage) {
  if (words.empty()) return nullptr;
  if (!names_runner_wrapper(words.front())) return &words;
  storage = unwrap_runner_wrappers(words);
  return storage ? &*storage : nullptr;
}

std::optional<Words> unwrap_runner_wrappers_checked(Words words, bool through_sudo, UnwrapFailure& failure) {
  failure = UnwrapFailure::None;
  return unwrap_repeatedly(
      std::move(words),
      [through_sudo](std::string_view program, Words& command_words) {
        return unwrap_runner(program, command_words, through_sudo);
      },
      &failure);
}

std::optional<Words> unwrap_transparent_wrappers(Words words) {
  return unwrap_repeatedly(std::move(words), unwrap_transparent);
}

std::optional<Words> unwrap_sudo(const Words& words) {
  const auto end = options_end(words, [](std::string_view word) {
    if (is_env_assignment(word)) return OptionWord::Flag;
    if (word.empty() || word[0] != '-' || word == "-") return OptionWord::Operand;
    if (is_one_of(word, kSudoValueOptions)) return OptionWord::WithValue;
    if (word[1] != '-') {
      // A cluster of letters: the first value-taking letter takes the rest of the word as
      // its value, or, ending the word, the next word.
      for (std::size_t k = 1; k < word.size(); ++k) {
        const char letter[] = {'-', word[k], '\0'};
        if (is_one_of(std::string_view(letter, 2), kSudoValueOptions)) {
          return k + 1 == word.size() ? OptionWord::WithValue : OptionWord::Flag;
        }
      }
    }
    return OptionWord::Flag;
  });
  if (!end) return std::nullopt;
  return Words(words.begin() + static_cast<std::ptrdiff_t>(*end), words.end());
}

std::optional<Words> unwrap_configured_wrappers(const Words& words, const Words& through_wrappers) {
  std::optional<Words> current = unwrap_transparent_wrappers(words);
  if (!current) return std::nullopt;
  if (through_wrappers.empty()) {
    if (current->empty()) return std::nullopt;
    return current;
  }
  for (std::size_t pass = 1; pass <= kMaxWrapperUnwraps; ++pass) {
    if (current->empty()) return std::nullopt;
    const std::string program = program_name(current->front());
    if (std::find(through_wrappers.begin(), through_wrappers.end(), program) == through_wrappers.end()) {
      return current;
    }
    if (program != "sudo" || pass == kMaxWrapperUnwraps) return std::nullopt;
    std::optional<Words> tail = unwrap_sudo(*current);
    if (!tail) return std::nullopt;
    current = unwrap_transparent_wrappers(std::move(*tail));
    if (!current) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace block_bad_cmd_shell
