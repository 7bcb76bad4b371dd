#pragma once
// Seeing through the commands that only run another command: env, exec and command
// (always), sudo (on request), the wrappers a configured rule lists, and every runner
// (time, nice, timeout, nohup, busybox) for the whole-command checks.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace block_bad_cmd_shell {

// At most this many wrappers are seen through in one word list; one more gives none.
inline constexpr std::size_t kMaxWrapperUnwraps = 8;

// Options of `env` that stand alone.
inline constexpr std::array<std::string_view, 6> kEnvFlagOptions = {
    "-i", "-0", "-v", "--null", "--debug", "--ignore-environment"};
// Prefixes of `env` options that carry their value in the same word.
inline constexpr std::array<std::string_view, 2> kEnvInlineValuePrefixes = {"--unset=", "--chdir="};
// Options of `env` that take the next word as their value.
inline constexpr std::array<std::string_view, 4> kEnvValueOptions = {"-u", "-C", "--unset", "--chdir"};
// Options of `env` whose value is split into words that replace the list.
inline constexpr std::array<std::string_view, 2> kEnvSplitStringOptions = {"-S", "--split-string"};
inline constexpr std::string_view kEnvSplitStringInlinePrefix = "--split-string=";

// Options of `sudo` that take the next word as their value.
inline constexpr std::array<std::string_view, 18> kSudoValueOptions = {
    "-u",       "-g",      "-h",     "-p",       "-C",          "-T",
    "-R",       "-D",      "--user", "--group",  "--host",      "--role",
    "--type",   "--prompt", "--chroot", "--directory", "--close-from", "--command-timeout"};

// Sees through leading `env`, `exec` and `command` words (up to kMaxWrapperUnwraps - 1 of
// them). Gives the list from the program on; none when a wrapper's options cannot be
// read, when no program is left, or when there are too many wrappers.
[[nodiscard]] std::optional<std::vector<std::string>> unwrap_transparent_wrappers(std::vector<std::string> words);

// For a list whose first word runs `sudo`: a copy of the tail from the program on
// (possibly empty). None when a value-taking option is the last word. A value-taking
// letter that ends a cluster of letters (`-Hu root`) takes the next word too; one inside
// it takes the rest of the cluster (`-uroot`).
[[nodiscard]] std::optional<std::vector<std::string>> unwrap_sudo(const std::vector<std::string>& words);

// Options of `time` (the keyword and the program) that take the next word as their value.
inline constexpr std::array<std::string_view, 4> kTimeValueOptions = {"-f", "-o", "--format", "--output"};
// Options of `nice` that take the next word as their value.
inline constexpr std::array<std::string_view, 2> kNiceValueOptions = {"-n", "--adjustment"};
// Options of `timeout` that take the next word as their value, and those that stand alone.
inline constexpr std::array<std::string_view, 4> kTimeoutValueOptions = {"-s", "-k", "--signal", "--kill-after"};
inline constexpr std::array<std::string_view, 4> kTimeoutFlagOptions = {"--preserve-status", "--foreground", "-v",
                                                                        "--verbose"};

// Sees through every wrapper that only runs the command after it: env, exec and command,
// sudo, time, nice, timeout (with its duration), nohup and busybox (up to
// kMaxWrapperUnwraps - 1 of them). Gives the list from the program on; none when a
// wrapper's options cannot be read, when no program is left, or when there are too many
// wrappers.
[[nodiscard]] std::optional<std::vector<std::string>> unwrap_runner_wrappers(std::vector<std::string> words);

// Whether `program` (a program name) is one of the wrappers unwrap_runner_wrappers sees
// through.
[[nodiscard]] bool is_runner_wrapper(std::string_view program);

// Whether the program of `word` is env, exec or command, which unwrap_transparent_wrappers
// sees through.
[[nodiscard]] bool names_transparent_wrapper(std::string_view word);

// unwrap_transparent_wrappers without a copy where no env, exec or command leads: `words`
// itself then, else the list it gives held in `storage`; null where it gives none.
[[nodiscard]] const std::vector<std::string>* behind_transparent_wrappers(
    const std::vector<std::string>& words, std::optional<std::vector<std::string>>& storage);

// unwrap_runner_wrappers without a copy where no wrapper leads: `words` itself then, else
// the list it gives held in `storage`; null where it gives none.
[[nodiscard]] const std::vector<std::string>* behind_runner_wrappers(const std::vector<std::string>& words,
                                                                   std::optional<std::vector<std::string>>& storage);

// Why unwrap_runner_wrappers_checked gave none.
enum class UnwrapFailure {
  None,
  Unreadable,  // a wrapper's options cannot be read, or no program is left
  TooDeep,     // the limit was reached with wrappers still in front of the program
};

// unwrap_runner_wrappers, telling why it gave none; with `through_sudo` false a `sudo`
// word is taken as the program rather than seen through.
[[nodiscard]] std::optional<std::vector<std::string>> unwrap_runner_wrappers_checked(std::vector<std::string> words,
                                                                                     bool through_sudo,
                                                                                     UnwrapFailure& failure);

// The list a configured rule's program pattern is tested on: env/exec/command always
// seen through, then the rule's `through_wrappers` (lower-case program names; only
// "sudo" can be seen through). None when the rule does not apply to this statement.
[[nodiscard]] std::optional<std::vector<std::string>> unwrap_configured_wrappers(
    const std::vector<std::string>& words, const std::vector<std::string>& through_wrappers);

}  // namespace block_bad_cmd_shell
