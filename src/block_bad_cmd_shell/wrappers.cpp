#include "block_bad_cmd_shell/wrappers.hpp"

#include <algorithm>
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
std::optional<Words> unwrap_env(Words&& words) {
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

std::optional<Words> unwrap_exec(Words&& words) {
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "--") return tail_from(std::move(words), i + 1);
    if (word == "-a") {
      if (i + 1 >= words.size()) return std::nullopt;
      i += 2;
      continue;
    }
    if (starts_with(word, "-a") || is_exec_flag_word(word)) {
      ++i;
      continue;
    }
    if (starts_with(word, "-")) return std::nullopt;
    return tail_from(std::move(words), i);
  }
  return Words{};
}

std::optional<Words> unwrap_command(Words&& words) {
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "-p") {
      ++i;
      continue;
    }
    if (word == "--") return tail_from(std::move(words), i + 1);
    if (starts_with(word, "-")) return std::nullopt;
    return tail_from(std::move(words), i);
  }
  return Words{};
}

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `time [-p] [-f fmt] [-o file] ... program ...` (the shell keyword and the program).
std::optional<Words> unwrap_time(Words&& words) {
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "--") return tail_from(std::move(words), i + 1);
    if (is_one_of(word, kTimeValueOptions)) {
      if (i + 1 >= words.size()) return std::nullopt;
      i += 2;
      continue;
    }
    if (starts_with(word, "-") && word != "-") {
      ++i;
      continue;
    }
    return tail_from(std::move(words), i);
  }
  return Words{};
}

// `nice [-n N | -N | --adjustment=N] program ...`.
std::optional<Words> unwrap_nice(Words&& words) {
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "--") return tail_from(std::move(words), i + 1);
    if (is_one_of(word, kNiceValueOptions)) {
      if (i + 1 >= words.size()) return std::nullopt;
      i += 2;
      continue;
    }
    if (starts_with(word, "--adjustment=") || (starts_with(word, "-n") && word.size() > 2) ||
        (starts_with(word, "-") && is_digits(std::string_view(word).substr(word.starts_with("--") ? 2 : 1)))) {
      ++i;
      continue;
    }
    if (starts_with(word, "-")) return std::nullopt;
    return tail_from(std::move(words), i);
  }
  return Words{};
}

// `timeout [options] duration program ...`.
std::optional<Words> unwrap_timeout(Words&& words) {
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "--") {
      ++i;
      break;
    }
    if (is_one_of(word, kTimeoutValueOptions)) {
      if (i + 1 >= words.size()) return std::nullopt;
      i += 2;
      continue;
    }
    if (is_one_of(word, kTimeoutFlagOptions) || starts_with(word, "--signal=") ||
        starts_with(word, "--kill-after=") || ((starts_with(word, "-s") || starts_with(word, "-k")) && word.size() > 2)) {
      ++i;
      continue;
    }
    if (starts_with(word, "-")) return std::nullopt;
    break;
  }
  // The duration, then the program.
  return tail_from(std::move(words), i + 1);
}

// `nohup [--] program ...`.
std::optional<Words> unwrap_nohup(Words&& words) {
  if (words.size() > 1 && words[1] == "--") return tail_from(std::move(words), 2);
  if (words.size() > 1 && starts_with(words[1], "-")) return std::nullopt;
  return tail_from(std::move(words), 1);
}

}  // namespace

std::optional<Words> unwrap_runner_wrappers(Words words) {
  for (std::size_t pass = 1; pass <= kMaxWrapperUnwraps; ++pass) {
    if (words.empty()) return std::nullopt;
    const std::string name = program_name(words.front());
    const std::string_view program = name;
    std::optional<Words> next;
    if (program == "env") {
      next = unwrap_env(std::move(words));
    } else if (program == "exec") {
      next = unwrap_exec(std::move(words));
    } else if (program == "command") {
      next = unwrap_command(std::move(words));
    } else if (program == "sudo") {
      next = unwrap_sudo(words);
    } else if (program == "time") {
      next = unwrap_time(std::move(words));
    } else if (program == "nice") {
      next = unwrap_nice(std::move(words));
    } else if (program == "timeout") {
      next = unwrap_timeout(std::move(words));
    } else if (program == "nohup") {
      next = unwrap_nohup(std::move(words));
    } else if (program == "busybox") {
      next = tail_from(std::move(words), 1);
    } else {
      return words;
    }
    if (!next || pass == kMaxWrapperUnwraps) return std::nullopt;
    words = std::move(*next);
  }
  return std::nullopt;
}

std::optional<Words> unwrap_transparent_wrappers(Words words) {
  for (std::size_t pass = 1; pass <= kMaxWrapperUnwraps; ++pass) {
    if (words.empty()) return std::nullopt;
    const std::string name = program_name(words.front());
    const std::string_view program = name;  // compared as a view: lengths first
    std::optional<Words> next;
    if (program == "env") {
      next = unwrap_env(std::move(words));
    } else if (program == "exec") {
      next = unwrap_exec(std::move(words));
    } else if (program == "command") {
      next = unwrap_command(std::move(words));
    } else {
      return words;
    }
    if (!next || pass == kMaxWrapperUnwraps) return std::nullopt;
    words = std::move(*next);
  }
  return std::nullopt;
}

std::optional<Words> unwrap_sudo(const Words& words) {
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "--") return i + 1 < words.size() ? Words(words.begin() + static_cast<std::ptrdiff_t>(i + 1), words.end())
                                                  : Words{};
    if (is_env_assignment(word)) {
      ++i;
      continue;
    }
    if (word.empty() || word[0] != '-' || word == "-") {
      return Words(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    }
    if (is_one_of(word, kSudoValueOptions)) {
      if (i + 1 >= words.size()) return std::nullopt;
      i += 2;
      continue;
    }
    ++i;
  }
  return Words{};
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
