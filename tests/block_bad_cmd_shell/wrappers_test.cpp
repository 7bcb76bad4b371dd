/*
 * Checks the functions that strip wrapper programs from a tokenized shell command line. Each table
 * case tokenizes a string, unwraps it, and compares the words left; std::nullopt means the chain
 * of wrappers could not be resolved to a command. unwrap_transparent_wrappers handles env, exec
 * and command and their options. unwrap_sudo reads sudo's option table on its own.
 * unwrap_runner_wrappers also sees through sudo, time, nice, timeout, nohup and busybox, while
 * unwrap_configured_wrappers sees through sudo only when it is listed. Long chains of one wrapper
 * probe the bound on repeated unwraps.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"

namespace {

using block_bad_cmd_shell::unwrap_configured_wrappers;
using block_bad_cmd_shell::unwrap_runner_wrappers;
using block_bad_cmd_shell::unwrap_sudo;
using block_bad_cmd_shell::unwrap_transparent_wrappers;
using block_bad_cmd_shell::tokenize;
using Strings = std::vector<std::string>;
using MaybeStrings = std::optional<Strings>;

// One input line and the words expected after unwrapping, or nullopt when unwrapping must fail, as
// for an option missing its value or an unknown option.
struct UnwrapCase {
  const char* words;
  MaybeStrings expected;
};

TEST(WrappersTransparent, ReadsEnvOptionTable) {
  // An option that takes a value fails when the value is missing, and unknown options fail instead
  // of being skipped. `-S` splits its argument into words, which are then unwrapped again. An
  // empty remainder (`env --`, `env`, `env -`) fails instead of giving an empty command.
  // `/usr/bin/ENV` shows the program name is matched after its directory is dropped.
  const UnwrapCase cases[] = {
      {"env -- -rm x", Strings{"-rm", "x"}},
      {"env --", std::nullopt},
      {"env A=1 B= rm x", Strings{"rm", "x"}},
      {"env -i -0 -v --null --debug --ignore-environment rm", Strings{"rm"}},
      {"env --unset=A --chdir=/tmp rm", Strings{"rm"}},
      {"env -u A -C /tmp --unset B --chdir /x rm", Strings{"rm"}},
      {"env -u", std::nullopt},
      {"env -C", std::nullopt},
      {"env --unset", std::nullopt},
      {"env --chdir", std::nullopt},
      {"env -S 'rm -rf' a b", Strings{"rm", "-rf", "a", "b"}},
      {"env --split-string 'rm -rf' a", Strings{"rm", "-rf", "a"}},
      {"env '--split-string=rm -f' a", Strings{"rm", "-f", "a"}},
      {"env -S", std::nullopt},
      {"env -S 'env -u X rm' y", Strings{"rm", "y"}},
      {"env -", std::nullopt},
      {"env -x rm", std::nullopt},
      {"env --unknown rm", std::nullopt},
      {"env", std::nullopt},
      {"/usr/bin/ENV rm", Strings{"rm"}},
  };
  // The input string is streamed with each failure so the failing row can be found in the table.
  for (const UnwrapCase& c : cases) EXPECT_EQ(unwrap_transparent_wrappers(tokenize(c.words)), c.expected) << c.words;
}

TEST(WrappersTransparent, ReadsExecAndCommandOptionTables) {
  // `-a` takes a name, either as the next word or attached, and `-l`, `-c` and their combinations
  // take nothing. A lone `-` is the command itself, not an option. `command -v` and `-V` only
  // report on a command, so they yield nullopt. Wrappers chain, so `command env exec rm` reduces
  // to rm, but sudo is not transparent and stays in place.
  const UnwrapCase cases[] = {
      {"exec -a name rm a", Strings{"rm", "a"}},
      {"exec -aname rm a", Strings{"rm", "a"}},
      {"exec -a", std::nullopt},
      {"exec -l -c -lc -cl rm", Strings{"rm"}},
      {"exec - rm", Strings{"-", "rm"}},
      {"exec -- -rm", Strings{"-rm"}},
      {"exec -x rm", std::nullopt},
      {"exec -lx rm", std::nullopt},
      {"exec", std::nullopt},
      {"command -p rm a", Strings{"rm", "a"}},
      {"command -- rm", Strings{"rm"}},
      {"command -v rm", std::nullopt},
      {"command -V rm", std::nullopt},
      {"command -p", std::nullopt},
      {"command env exec rm", Strings{"rm"}},
      {"sudo rm", Strings{"sudo", "rm"}},
      {"rm x", Strings{"rm", "x"}},
      {"", std::nullopt},
  };
  for (const UnwrapCase& c : cases) EXPECT_EQ(unwrap_transparent_wrappers(tokenize(c.words)), c.expected) << c.words;
}

TEST(WrappersTransparent, ReadsWrappersUpToTheBoundOnHostileInput) {
  // `most` holds exactly kMaxWrapperUnwraps env words: that many unwraps succeed, and one more env
  // past the bound gives nullopt instead of going on.
  std::string most;
  for (std::size_t i = 0; i < block_bad_cmd_shell::kMaxWrapperUnwraps; ++i) most += "env ";
  EXPECT_EQ(unwrap_transparent_wrappers(tokenize(most + "rm x")), (Strings{"rm", "x"}));
  EXPECT_EQ(unwrap_transparent_wrappers(tokenize(most + "env rm x")), std::nullopt);
}

TEST(WrappersTransparent, NamesTheWrappersItSeesThrough) {
  for (const char* word : {"env", "exec", "command", "ENV", "/usr/bin/env", "'exec'", "Command.exe", "envs", "exe",
                           "commander", "", "sudo", "/usr/bin/very-long-path-to/env"}) {
    // The expectation is built from program_name's own normalization, so the check holds whatever
    // it does with quotes, case, extensions or long paths, while near misses such as envs, exe or
    // commander must not match.
    const std::string name = block_bad_cmd_shell::program_name(word);
    const bool wrapper = name == "env" || name == "exec" || name == "command";
    EXPECT_EQ(block_bad_cmd_shell::names_transparent_wrapper(word), wrapper) << word;
  }
}

TEST(WrappersSudo, ReadsSudoOptionTable) {
  // Unlike the transparent unwrapper, sudo with nothing after its options yields an empty vector,
  // not nullopt. Only an option missing its value, or one not in the table such as `--directory`,
  // fails. Value options consume the next word in both short and long form, and a leading
  // NAME=value is dropped.
  const UnwrapCase cases[] = {
      {"sudo -u root -E rm x", Strings{"rm", "x"}},
      {"sudo --user=root rm x", Strings{"rm", "x"}},
      {"sudo -- -rm", Strings{"-rm"}},
      {"sudo -u", std::nullopt},
      {"sudo --", Strings{}},
      {"sudo", Strings{}},
      {"sudo -E", Strings{}},
      {"sudo A=1 rm", Strings{"rm"}},
      {"sudo - rm", Strings{"-", "rm"}},
      {"sudo -g g -h h -p p -C 3 -T 5 -R /r -D /d rm", Strings{"rm"}},
      {"sudo --user u --group g --host h --role r --type t --prompt p rm", Strings{"rm"}},
      {"sudo --chroot c --chdir d --close-from 3 --command-timeout 9 rm", Strings{"rm"}},
      {"sudo --directory d rm", std::nullopt},
      {"sudo --command-timeout", std::nullopt},
  };
  for (const UnwrapCase& c : cases) EXPECT_EQ(unwrap_sudo(tokenize(c.words)), c.expected) << c.words;
  // An empty word is not an option: it stays as the first word of the command.
  EXPECT_EQ(unwrap_sudo(Strings{"sudo", "", "rm"}), (Strings{"", "rm"}));
}

TEST(WrappersRunners, SeesThroughEveryWrapperThatRunsTheCommandAfterIt) {
  // Here bare sudo fails, unlike in unwrap_sudo. time's -o and -f, nice's -n, --adjustment and
  // -NUM, and timeout's -s and -k with attached or separate values are all consumed, along with
  // timeout's leading duration. timeout with only a duration fails, and busybox is dropped so its
  // applet name becomes the command.
  const UnwrapCase cases[] = {
      {"bash x", Strings{"bash", "x"}},
      {"sudo -u me bash x", Strings{"bash", "x"}},
      {"sudo", std::nullopt},
      {"sudo -u", std::nullopt},
      {"env FOO=1 bash", Strings{"bash"}},
      {"exec -a n bash", Strings{"bash"}},
      {"command -p bash", Strings{"bash"}},
      {"command -v bash", std::nullopt},
      {"time -p bash", Strings{"bash"}},
      {"time -o out -f %e bash", Strings{"bash"}},
      {"time -o", std::nullopt},
      {"nice bash", Strings{"bash"}},
      {"nice -n 5 bash", Strings{"bash"}},
      {"nice -n5 --adjustment=3 -10 bash", Strings{"bash"}},
      {"nice --adjustment 3 -- bash", Strings{"bash"}},
      {"nice -x bash", std::nullopt},
      {"nice -n", std::nullopt},
      {"timeout 9 bash", Strings{"bash"}},
      {"timeout -s KILL -k 5 --preserve-status --foreground -v 9s bash -c x", Strings{"bash", "-c", "x"}},
      {"timeout --signal=TERM --kill-after=1 -sINT -k2 9 bash", Strings{"bash"}},
      {"timeout -- 9 bash", Strings{"bash"}},
      {"timeout 9", std::nullopt},
      {"timeout -x 9 bash", std::nullopt},
      {"timeout -s", std::nullopt},
      {"nohup bash", Strings{"bash"}},
      {"nohup -- bash", Strings{"bash"}},
      {"nohup --help", std::nullopt},
      {"busybox sh", Strings{"sh"}},
      {"/usr/bin/SUDO nice timeout 3 env -i command bash", Strings{"bash"}},
      {"", std::nullopt},
  };
  for (const UnwrapCase& c : cases) EXPECT_EQ(unwrap_runner_wrappers(tokenize(c.words)), c.expected) << c.words;
  std::string eight;
  // Eight nice words and then sudo: nine wrappers in a row are still all seen through.
  for (int i = 0; i < 8; ++i) eight += "nice ";
  EXPECT_EQ(unwrap_runner_wrappers(tokenize(eight + "sudo bash")), (Strings{"bash"}));
}

TEST(WrappersConfigured, SeesThroughSudoOnlyWhenListed) {
  const Strings none;
  const Strings sudo{"sudo"};
  // With `sudo` listed, sudo is unwrapped along with the transparent wrappers, as often as it
  // recurs. With the empty list sudo stays in place, but env is still unwrapped. `sudo --` fails
  // here because it leaves no command.
  const struct {
    const char* words;
    const Strings& through;
    MaybeStrings expected;
  } cases[] = {
      {"sudo -u root rm -rf x", sudo, Strings{"rm", "-rf", "x"}},
      {"sudo -u root rm -rf x", none, Strings{"sudo", "-u", "root", "rm", "-rf", "x"}},
      {"env FOO=1 rm x", none, Strings{"rm", "x"}},
      {"env FOO=1 rm x", sudo, Strings{"rm", "x"}},
      {"sudo env A=1 sudo rm", sudo, Strings{"rm"}},
      {"sudo --", sudo, std::nullopt},
      {"sudo -u", sudo, std::nullopt},
      {"sudo env -x rm", sudo, std::nullopt},
      {"env", none, std::nullopt},
      {"rm x", sudo, Strings{"rm", "x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unwrap_configured_wrappers(tokenize(c.words), c.through), c.expected) << c.words;
  }
  std::string eight;
  // Eight sudo words are fully unwrapped when sudo is listed, and returned unchanged when it is
  // not.
  for (int i = 0; i < 8; ++i) eight += "sudo ";
  EXPECT_EQ(unwrap_configured_wrappers(tokenize(eight + "rm"), sudo), (Strings{"rm"}));
  EXPECT_EQ(unwrap_configured_wrappers(tokenize(eight + "rm"), none), tokenize(eight + "rm"));
}

}  // namespace
