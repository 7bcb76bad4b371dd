#include "block_bad_cmd_shell/wrappers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <span>

#include "block_bad_cmd_shell/shell.hpp"

namespace block_bad_cmd_shell {
namespace {

using Words = std::vector<std::string>;

// ---- options as getopt_long reads them ----------------------------------------------------

enum class Arg : unsigned char { None, Required, Optional };

// A long option and the key its handler knows it by (its short letter, where it has one).
struct LongOption {
  std::string_view name;
  Arg arg;
  char key;
};

// Keys of options that run nothing: help and version texts.
constexpr char kHelp = '?';
constexpr char kVersion = '!';

struct Grammar {
  std::string_view shorts;  // getopt's form: a letter, then ':' for a value, '::' for an attached one
  std::span<const LongOption> longs;
  bool (*standalone)(std::string_view word) = nullptr;  // a word read as an option of its own
};

std::optional<Arg> short_arg(std::string_view shorts, char letter) {
  if (letter == ':') return std::nullopt;
  const std::size_t at = shorts.find(letter);
  if (at == std::string_view::npos) return std::nullopt;
  if (at + 1 >= shorts.size() || shorts[at + 1] != ':') return Arg::None;
  return at + 2 < shorts.size() && shorts[at + 2] == ':' ? Arg::Optional : Arg::Required;
}

// The option `name` names: itself, or the one option it abbreviates; none when unknown or
// ambiguous (two options it abbreviates that differ, as glibc tells them apart).
const LongOption* match_long(std::span<const LongOption> longs, std::string_view name) {
  const LongOption* found = nullptr;
  for (const LongOption& option : longs) {
    if (option.name == name) return &option;
    if (!option.name.starts_with(name)) continue;
    if (found != nullptr && (found->key != option.key || found->arg != option.arg)) return nullptr;
    if (found == nullptr) found = &option;
  }
  return name.empty() ? nullptr : found;
}

// How the options of a wrapper ended.
struct OptionsRead {
  std::size_t end = 0;     // the first operand (past a `--`)
  bool nothing = false;    // an option that runs nothing (help, version, a look-up)
  std::string unreadable;  // the option word that could not be read
};

// What a wrapper's handler says of one option: go on, run nothing, or stop reading (its
// handler has taken over the list).
enum class Then { Next, Nothing, Stop };

// Reads options from words[at] on, as getopt_long with a leading `+` does (options end at
// the first operand), handing each to `on(key, value, next)`; `next` is the index of the
// word after the option, which the handler may move on.
template <class OnOption>
OptionsRead read_options(const Words& words, std::size_t at, const Grammar& grammar, OnOption&& on) {
  std::size_t i = at;
  const auto handle = [&](char key, std::optional<std::string> value, std::size_t next) -> std::optional<OptionsRead> {
    std::size_t moved = next;
    const Then then = on(key, value, moved);
    if (then == Then::Next) {
      i = moved;
      return std::nullopt;
    }
    return OptionsRead{moved, then == Then::Nothing, {}};
  };
  while (i < words.size()) {
    const std::string& word = words[i];
    if (word == "--") return {i + 1, false, {}};
    if (word.size() < 2 || word[0] != '-') return {i, false, {}};
    if (grammar.standalone != nullptr && grammar.standalone(word)) {
      ++i;
      continue;
    }
    const OptionsRead bad{i, false, word};
    if (word[1] == '-') {
      const std::string_view body = std::string_view(word).substr(2);
      const std::size_t eq = body.find('=');
      const LongOption* option = match_long(grammar.longs, body.substr(0, eq));
      if (option == nullptr) return bad;
      std::optional<std::string> value;
      std::size_t next = i + 1;
      if (eq != std::string_view::npos) {
        if (option->arg == Arg::None) return bad;
        value = std::string(body.substr(eq + 1));
      } else if (option->arg == Arg::Required) {
        if (next >= words.size()) return bad;
        value = words[next++];
      }
      if (auto done = handle(option->key, std::move(value), next)) return *done;
      continue;
    }
    // A cluster of letters: a letter that takes a value takes the rest of the word, or
    // (a mandatory one) the next word.
    const std::size_t word_index = i;
    for (std::size_t k = 1; k < word.size(); ++k) {
      const std::optional<Arg> arg = short_arg(grammar.shorts, word[k]);
      if (!arg) return bad;
      std::optional<std::string> value;
      std::size_t next = word_index + 1;
      const bool last = k + 1 == word.size();
      if (*arg != Arg::None && !last) {
        value = word.substr(k + 1);
      } else if (*arg == Arg::Required) {
        if (next >= words.size()) return bad;
        value = words[next++];
      }
      if (auto done = handle(word[k], std::move(value), *arg == Arg::None && !last ? word_index : next)) return *done;
      if (*arg != Arg::None || last) break;
    }
    if (i == word_index) ++i;
  }
  return {i, false, {}};
}

// ---- the wrappers --------------------------------------------------------------------------

// What reading one wrapper at the front gave.
struct Step {
  std::size_t next = 0;       // where the program starts
  bool nothing = false;       // the wrapper runs nothing
  std::string unreadable;     // the option word it could not read
  std::optional<Words> list;  // a new list replaces the words (`env -S`); read again from its start
};

Step from_read(const OptionsRead& read) { return {read.end, read.nothing, read.unreadable, std::nullopt}; }
Step program_at(std::size_t next) { return {next, false, {}, std::nullopt}; }

Then help_or_version(char key) { return key == kHelp || key == kVersion ? Then::Nothing : Then::Next; }

// Words that hold `=`: env's assignments (any such word, as env reads them).
std::size_t skip_env_assignments(const Words& words, std::size_t at, SeenWrapper& seen) {
  while (at < words.size() && words[at].find('=') != std::string::npos) seen.assignments.push_back(words[at++]);
  return at;
}

constexpr std::array<LongOption, 12> kEnvLongs = {{{"ignore-environment", Arg::None, 'i'},
                                                    {"null", Arg::None, '0'},
                                                    {"unset", Arg::Required, 'u'},
                                                    {"chdir", Arg::Required, 'C'},
                                                    {"default-signal", Arg::Optional, '1'},
                                                    {"ignore-signal", Arg::Optional, '2'},
                                                    {"block-signal", Arg::Optional, '3'},
                                                    {"list-signal-handling", Arg::None, '4'},
                                                    {"debug", Arg::None, 'v'},
                                                    {"split-string", Arg::Required, 'S'},
                                                    {"help", Arg::None, kHelp},
                                                    {"version", Arg::None, kVersion}}};
constexpr Grammar kEnv{"C:iS:u:v0", kEnvLongs};

// `env [options] [-] [NAME=VALUE]... [program ...]`. Options after assignments are read
// too (env itself would run them as the program, which fails): the reading never sees less
// than env runs.
Step read_env(const Words& words, SeenWrapper& seen) {
  std::size_t at = 1;
  for (;;) {
    std::optional<std::string> split;
    const OptionsRead read =
        read_options(words, at, kEnv, [&](char key, const std::optional<std::string>& value, std::size_t&) {
          if (key == 'u') seen.unset.push_back(*value);
          if (key == 'C') seen.folder = *value;
          if (key == 'S') {
            split = *value;
            return Then::Stop;
          }
          return help_or_version(key);
        });
    if (split) {
      // The split words take the option's place, and env reads its options again.
      Words list{words.front()};
      for (std::string& word : tokenize(*split)) list.push_back(std::move(word));
      list.insert(list.end(), words.begin() + static_cast<std::ptrdiff_t>(read.end), words.end());
      seen.split = std::move(split);
      return {0, false, {}, std::move(list)};
    }
    if (read.nothing || !read.unreadable.empty()) return from_read(read);
    at = read.end;
    if (at < words.size() && words[at] == "-") ++at;  // a lone `-` means -i
    const std::size_t program = skip_env_assignments(words, at, seen);
    if (program == at || program >= words.size() || words[program].size() < 2 || words[program][0] != '-') {
      return program_at(program);
    }
    at = program;
  }
}

constexpr std::array<LongOption, 31> kSudoLongs = {{{"askpass", Arg::None, 'A'},
                                                     {"auth-type", Arg::Required, 'a'},
                                                     {"background", Arg::None, 'b'},
                                                     {"bell", Arg::None, 'B'},
                                                     {"close-from", Arg::Required, 'C'},
                                                     {"login-class", Arg::Required, 'c'},
                                                     {"chdir", Arg::Required, 'D'},
                                                     {"preserve-env", Arg::Optional, 'E'},
                                                     {"edit", Arg::None, 'e'},
                                                     {"group", Arg::Required, 'g'},
                                                     {"set-home", Arg::None, 'H'},
                                                     {"help", Arg::None, kHelp},
                                                     {"host", Arg::Required, 'h'},
                                                     {"login", Arg::None, 'i'},
                                                     {"remove-timestamp", Arg::None, 'K'},
                                                     {"reset-timestamp", Arg::None, 'k'},
                                                     {"list", Arg::None, 'l'},
                                                     {"non-interactive", Arg::None, 'n'},
                                                     {"no-update", Arg::None, 'N'},
                                                     {"preserve-groups", Arg::None, 'P'},
                                                     {"prompt", Arg::Required, 'p'},
                                                     {"chroot", Arg::Required, 'R'},
                                                     {"role", Arg::Required, 'r'},
                                                     {"stdin", Arg::None, 'S'},
                                                     {"shell", Arg::None, 's'},
                                                     {"type", Arg::Required, 't'},
                                                     {"command-timeout", Arg::Required, 'T'},
                                                     {"other-user", Arg::Required, 'U'},
                                                     {"user", Arg::Required, 'u'},
                                                     {"version", Arg::None, 'V'},
                                                     {"validate", Arg::None, 'v'}}};
constexpr Grammar kSudo{"Aa:BbC:c:D:Eeg:Hh::iKklNnPp:R:r:SsT:t:U:u:Vv", kSudoLongs};

// `sudo [options] [NAME=VALUE]... program ...` (sudo 1.9). Its modes that run nothing
// (`-l`, `-e`, `-v`, `--help`) still give the words after them: the reading never sees
// less than sudo may run. Options after assignments are read too, as for env.
Step read_sudo(const Words& words, SeenWrapper& seen) {
  std::size_t at = 1;
  for (;;) {
    const OptionsRead read =
        read_options(words, at, kSudo, [&](char key, const std::optional<std::string>& value, std::size_t& next) {
          // `-h` alone names the help, or the host when an operand follows it.
          if (key == 'h' && !value && next < words.size() && !words[next].starts_with('-')) ++next;
          if (key == 'D') seen.folder = *value;
          return Then::Next;
        });
    if (!read.unreadable.empty()) return from_read(read);
    at = read.end;
    while (at < words.size() && is_env_assignment(words[at])) seen.assignments.push_back(words[at++]);
    if (read.end == at || at >= words.size() || words[at].size() < 2 || words[at][0] != '-') return program_at(at);
  }
}

constexpr std::array<LongOption, 7> kTimeoutLongs = {{{"foreground", Arg::None, 'f'},
                                                       {"kill-after", Arg::Required, 'k'},
                                                       {"preserve-status", Arg::None, 'p'},
                                                       {"signal", Arg::Required, 's'},
                                                       {"verbose", Arg::None, 'v'},
                                                       {"help", Arg::None, kHelp},
                                                       {"version", Arg::None, kVersion}}};
constexpr Grammar kTimeout{"k:s:v", kTimeoutLongs};

// `timeout [options] duration program ...`.
Step read_timeout(const Words& words) {
  Step step = from_read(read_options(words, 1, kTimeout, [](char key, const auto&, std::size_t&) {
    return help_or_version(key);
  }));
  if (!step.nothing && step.unreadable.empty()) {
    ++step.next;  // the duration
    if (step.next > words.size()) step.nothing = true;
  }
  return step;
}

// nice's own form of an adjustment: `-N`, `--N`, `-+N`, read before its options.
bool is_nice_adjustment(std::string_view word) {
  const std::size_t digit = word.size() > 1 && (word[1] == '-' || word[1] == '+') ? 2 : 1;
  return digit < word.size() && word[digit] >= '0' && word[digit] <= '9';
}

constexpr std::array<LongOption, 3> kNiceLongs = {
    {{"adjustment", Arg::Required, 'n'}, {"help", Arg::None, kHelp}, {"version", Arg::None, kVersion}}};
constexpr Grammar kNice{"n:", kNiceLongs, is_nice_adjustment};

constexpr std::array<LongOption, 2> kStandardLongs = {{{"help", Arg::None, kHelp}, {"version", Arg::None, kVersion}}};
constexpr Grammar kNohup{"", kStandardLongs};

constexpr std::array<LongOption, 8> kTimeLongs = {{{"append", Arg::None, 'a'},
                                                    {"format", Arg::Required, 'f'},
                                                    {"help", Arg::None, kHelp},
                                                    {"output", Arg::Required, 'o'},
                                                    {"portability", Arg::None, 'p'},
                                                    {"quiet", Arg::None, 'q'},
                                                    {"verbose", Arg::None, 'v'},
                                                    {"version", Arg::None, kVersion}}};
// GNU time's options; the shell keyword's `-p` is among them.
constexpr Grammar kTime{"af:o:pqvV", kTimeLongs};

// bash's builtins take `--help` and no other long option.
constexpr std::array<LongOption, 1> kBuiltinLongs = {{{"help", Arg::None, kHelp}}};
constexpr Grammar kExec{"cla:", kBuiltinLongs};
constexpr Grammar kCommand{"pvV", kBuiltinLongs};
constexpr Grammar kBuiltin{"", kBuiltinLongs};

// A wrapper whose options change nothing the reading needs; with `lookups` (`command`),
// `-v` and `-V` only look the program up.
Step read_with(const Words& words, const Grammar& grammar, bool lookups = false) {
  return from_read(read_options(words, 1, grammar, [lookups](char key, const auto&, std::size_t&) {
    if (lookups && (key == 'v' || key == 'V')) return Then::Nothing;
    return help_or_version(key);
  }));
}

// `busybox applet ...`; its own options (`--list`, `--help`...) run no applet.
Step read_busybox(const Words& words) {
  if (words.size() < 2 || !words[1].starts_with('-')) return program_at(1);
  static constexpr std::array<std::string_view, 5> kOwn = {"--help", "--list", "--list-full", "--install", "--show"};
  if (std::find(kOwn.begin(), kOwn.end(), words[1]) != kOwn.end()) return {1, true, {}, std::nullopt};
  return {1, false, words[1], std::nullopt};
}

// The wrapper `name` at the front of `words`, read; none when it is no wrapper of `scope`.
std::optional<Step> read_wrapper(std::string_view name, const Words& words, const UnwrapScope& scope,
                                 SeenWrapper& seen) {
  if (name == "env") return read_env(words, seen);
  if (name == "exec") return read_with(words, kExec);
  if (name == "command") return read_with(words, kCommand, true);
  if (name == "builtin") return read_with(words, kBuiltin);
  if (name == "sudo") return scope.sudo ? std::optional<Step>(read_sudo(words, seen)) : std::nullopt;
  if (!scope.gate_prefix.empty() && name == scope.gate_prefix) {
    return words.size() < 2 ? std::nullopt : std::optional<Step>(program_at(1));
  }
  if (!scope.runners) return std::nullopt;
  if (name == "time") return read_with(words, kTime);
  if (name == "nice") return read_with(words, kNice);
  if (name == "timeout") return read_timeout(words);
  if (name == "nohup") return read_with(words, kNohup);
  if (name == "busybox") return read_busybox(words);
  return std::nullopt;
}

Words tail_from(Words&& words, std::size_t from) {
  if (from >= words.size()) return {};
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(from));
  return std::move(words);
}

std::optional<Words> program_words(Unwrapping&& unwrapping) {
  if (unwrapping.failed() || unwrapping.words.empty()) return std::nullopt;
  return std::move(unwrapping.words);
}

}  // namespace

Unwrapping unwrap_wrappers(Words words, const UnwrapScope& scope) {
  Unwrapping out;
  for (std::size_t count = 0; !words.empty(); ++count) {
    const std::string name = program_name(words.front());
    SeenWrapper seen;
    std::optional<Step> step = read_wrapper(name, words, scope, seen);
    if (!step) break;
    if (count == kMaxWrapperUnwraps) {
      out.failure = UnwrapFailure::TooDeep;
      out.failed_wrapper = name;
      break;
    }
    seen.name = name;
    out.wrappers.push_back(std::move(seen));
    if (step->list) {
      words = std::move(*step->list);
      continue;
    }
    if (!step->unreadable.empty()) {
      out.failure = UnwrapFailure::Unreadable;
      out.failed_wrapper = name;
      out.failed_option = std::move(step->unreadable);
      words = tail_from(std::move(words), step->next + 1);  // the words after that option
      break;
    }
    words = step->nothing ? Words{} : tail_from(std::move(words), step->next);
  }
  out.words = std::move(words);
  return out;
}

std::optional<Words> unwrap_transparent_wrappers(Words words) {
  return program_words(unwrap_wrappers(std::move(words), UnwrapScope{false, false, {}}));
}

std::optional<Words> unwrap_sudo(const Words& words) {
  SeenWrapper seen;
  const Step step = read_sudo(words, seen);
  if (!step.unreadable.empty()) return std::nullopt;
  if (step.next >= words.size()) return Words{};
  return Words(words.begin() + static_cast<std::ptrdiff_t>(step.next), words.end());
}

std::optional<Words> unwrap_runner_wrappers(Words words) {
  return program_words(unwrap_wrappers(std::move(words), UnwrapScope{}));
}

bool is_runner_wrapper(std::string_view program) {
  return program == "env" || program == "exec" || program == "command" || program == "builtin" || program == "sudo" ||
         program == "time" || program == "nice" || program == "timeout" || program == "nohup" || program == "busybox";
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
  static constexpr PackedName kEnvName = *pack_name("env");
  static constexpr PackedName kExecName = *pack_name("exec");
  static constexpr PackedName kCommandName = *pack_name("command");
  static constexpr PackedName kBuiltinName = *pack_name("builtin");
  const std::optional<PackedName> name = packed_program_name(word);
  return name && (*name == kEnvName || *name == kExecName || *name == kCommandName || *name == kBuiltinName);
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
  Unwrapping unwrapping = unwrap_wrappers(std::move(words), UnwrapScope{through_sudo, true, {}});
  failure = unwrapping.failure;
  if (!unwrapping.failed() && unwrapping.words.empty()) failure = UnwrapFailure::Unreadable;
  return program_words(std::move(unwrapping));
}

std::optional<Words> unwrap_configured_wrappers(const Words& words, const Words& through_wrappers) {
  // Only sudo can be listed beside the wrappers always seen through; a listed wrapper
  // that cannot be seen through makes the rule not apply.
  const bool sudo = std::find(through_wrappers.begin(), through_wrappers.end(), "sudo") != through_wrappers.end();
  std::optional<Words> current = program_words(unwrap_wrappers(words, UnwrapScope{sudo, false, {}}));
  if (!current) return std::nullopt;
  const std::string program = program_name(current->front());
  if (std::find(through_wrappers.begin(), through_wrappers.end(), program) != through_wrappers.end()) {
    return std::nullopt;
  }
  return current;
}

std::string unreadable_wrapper_denial(const Unwrapping& unwrapping) {
  std::string what;
  if (unwrapping.failure == UnwrapFailure::TooDeep) {
    what = "more than " + std::to_string(kMaxWrapperUnwraps) + " wrappers stacked in front of the command";
  } else {
    what = "the option `" + unwrapping.failed_option + "` of `" + unwrapping.failed_wrapper + "`";
  }
  return "Blocked: the hook cannot read " + what +
         ", so it cannot tell what this command runs; it may be a removal, a truncating write or a `find`. "
         "Write the command without it, or with the options its manual documents.";
}

}  // namespace block_bad_cmd_shell
