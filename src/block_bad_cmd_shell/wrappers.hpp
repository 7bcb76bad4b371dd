#pragma once
// Seeing through the commands that only run another command: env, exec, command and
// builtin (always), sudo (on request), the runners (time, nice, timeout, nohup, busybox)
// and the gate prefix. One reader, unwrap_wrappers, reads each with the option grammar of
// the program itself (GNU getopt_long for coreutils and sudo, bash's own for its builtins);
// every other function here is a view of its answer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace block_bad_cmd_shell {

// At most this many wrappers (and `env -S` splits) are read in one word list: a bound on
// hostile input, not on what a command may hold. Past it the reading fails, as it does on
// an option it cannot read.
inline constexpr std::size_t kMaxWrapperUnwraps = 128;

// Which wrappers a reading sees through. env, exec, command and builtin always.
struct UnwrapScope {
  bool sudo = true;
  bool runners = true;  // time, nice, timeout, nohup, busybox
  std::string_view gate_prefix;  // a program name that runs the words after it; empty: none
};

// What one wrapper seen through changes for the program it runs.
struct SeenWrapper {
  std::string name;                        // its program name
  std::optional<std::string> folder;       // working folder (`env -C`, `sudo -D`)
  std::optional<std::string> split;        // the string `env -S` split into words
  std::vector<std::string> unset;          // `env -u`
  std::vector<std::string> assignments;    // NAME=VALUE words of env and sudo
};

// Why a reading could not find the program.
enum class UnwrapFailure {
  None,
  Unreadable,  // an option the wrapper's grammar does not take, or whose value is missing
  TooDeep,     // more than kMaxWrapperUnwraps wrappers
};

struct Unwrapping {
  // From the program on; empty when the wrappers run nothing (`command -v`, `--help`, no
  // program left). On a failure: the words after the point the reading stopped at, never
  // dropped, so that a caller can still tell what they may run.
  std::vector<std::string> words;
  std::vector<SeenWrapper> wrappers;
  UnwrapFailure failure = UnwrapFailure::None;
  std::string failed_wrapper;  // the program name of the wrapper that could not be read
  std::string failed_option;   // the option word as written (empty for TooDeep)

  [[nodiscard]] bool failed() const { return failure != UnwrapFailure::None; }
};

// The one reader: takes wrappers off the front of `words` as far as `scope` reaches.
[[nodiscard]] Unwrapping unwrap_wrappers(std::vector<std::string> words, const UnwrapScope& scope);

// Sees through leading env, exec, command and builtin words. Gives the list from the
// program on; none when the reading fails or no program is left.
[[nodiscard]] std::optional<std::vector<std::string>> unwrap_transparent_wrappers(std::vector<std::string> words);

// For a list whose first word runs `sudo`: the tail from the program on (possibly empty);
// none when sudo's options cannot be read.
[[nodiscard]] std::optional<std::vector<std::string>> unwrap_sudo(const std::vector<std::string>& words);

// Sees through every wrapper that only runs the command after it (sudo and the runners
// too). Gives the list from the program on; none when the reading fails or no program is
// left.
[[nodiscard]] std::optional<std::vector<std::string>> unwrap_runner_wrappers(std::vector<std::string> words);

// Whether `program` (a program name) is one of the wrappers unwrap_runner_wrappers sees
// through.
[[nodiscard]] bool is_runner_wrapper(std::string_view program);

// Whether the program of `word` is env, exec, command or builtin, which
// unwrap_transparent_wrappers sees through.
[[nodiscard]] bool names_transparent_wrapper(std::string_view word);

// unwrap_transparent_wrappers without a copy where no transparent wrapper leads: `words`
// itself then, else the list it gives held in `storage`; null where it gives none.
[[nodiscard]] const std::vector<std::string>* behind_transparent_wrappers(
    const std::vector<std::string>& words, std::optional<std::vector<std::string>>& storage);

// unwrap_runner_wrappers without a copy where no wrapper leads: `words` itself then, else
// the list it gives held in `storage`; null where it gives none.
[[nodiscard]] const std::vector<std::string>* behind_runner_wrappers(const std::vector<std::string>& words,
                                                                   std::optional<std::vector<std::string>>& storage);

// unwrap_runner_wrappers, telling why it gave none (Unreadable also when no program is
// left); with `through_sudo` false a `sudo` word is taken as the program.
[[nodiscard]] std::optional<std::vector<std::string>> unwrap_runner_wrappers_checked(std::vector<std::string> words,
                                                                                     bool through_sudo,
                                                                                     UnwrapFailure& failure);

// The list a configured rule's program pattern is tested on: env/exec/command/builtin
// always seen through, then the rule's `through_wrappers` (lower-case program names; only
// "sudo" can be seen through). None when the rule does not apply to this statement.
[[nodiscard]] std::optional<std::vector<std::string>> unwrap_configured_wrappers(
    const std::vector<std::string>& words, const std::vector<std::string>& through_wrappers);

// The refusal of a command whose wrappers could not be read (`unwrapping` failed), in the
// words of the denials: what could not be read and what to do instead.
[[nodiscard]] std::string unreadable_wrapper_denial(const Unwrapping& unwrapping);

}  // namespace block_bad_cmd_shell
