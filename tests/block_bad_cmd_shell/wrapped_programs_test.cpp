// Programs behind wrappers and the scripts of POSIX shells as the shell itself reads their
// options: sudo's option clusters, runners nested past the limit, `-c` in clusters only,
// options that take a value, and `--`.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"

namespace {

using block_bad_cmd_shell::tokenize;
using block_bad_cmd_shell::UnwrapFailure;
using Strings = std::vector<std::string>;
using MaybeStrings = std::optional<Strings>;

// The result is the words from the program on, or nullopt when none are left. Inside a cluster
// `-u` takes the next word as its value, or the rest of the cluster ("-uH" names user H), so "-Hu"
// with nothing after gives nullopt.
TEST(WrappedPrograms, SudoReadsValuesInsideClusters) {
  const struct {
    const char* words;
    MaybeStrings expected;
  } cases[] = {
      {"sudo -Hu root rm x", Strings{"rm", "x"}},
      {"sudo -uroot rm x", Strings{"rm", "x"}},
      {"sudo -EHu root -g wheel rm x", Strings{"rm", "x"}},
      {"sudo -uH rm x", Strings{"rm", "x"}},
      {"sudo -Hu", std::nullopt},
      {"sudo -EH rm x", Strings{"rm", "x"}},
      {"sudo --user=root rm x", Strings{"rm", "x"}},
      {"sudo -u root -E rm x", Strings{"rm", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(block_bad_cmd_shell::unwrap_sudo(tokenize(c.words)), c.expected) << c.words;
}

// With through_sudo false, sudo ends the unwrapping and is kept as the program; nine nested nice
// still unwrap.
TEST(WrappedPrograms, RunnersTellWhyTheyGiveNone) {
  const struct {
    const char* words;
    bool through_sudo;
    MaybeStrings expected;
    UnwrapFailure failure;
  } cases[] = {
      {"nice timeout 5 nohup busybox rm x", true, Strings{"rm", "x"}, UnwrapFailure::None},
      {"nice nice nice nice nice nice nice rm x", true, Strings{"rm", "x"}, UnwrapFailure::None},
      {"nice nice nice nice nice nice nice nice rm x", true, Strings{"rm", "x"}, UnwrapFailure::None},
      {"nice nice nice nice nice nice nice nice nice rm x", true, Strings{"rm", "x"}, UnwrapFailure::None},
      {"nice -x rm", true, std::nullopt, UnwrapFailure::Unreadable},
      {"nice", true, std::nullopt, UnwrapFailure::Unreadable},
      {"nice sudo -u root find /", true, Strings{"find", "/"}, UnwrapFailure::None},
      {"nice sudo -u root find /", false, Strings{"sudo", "-u", "root", "find", "/"}, UnwrapFailure::None},
  };
  for (const auto& c : cases) {
    // The out value starts as Unreadable, so the None rows show the call writes it when it
    // succeeds too.
    UnwrapFailure failure = UnwrapFailure::Unreadable;
    EXPECT_EQ(block_bad_cmd_shell::unwrap_runner_wrappers_checked(tokenize(c.words), c.through_sudo, failure),
              c.expected)
        << c.words;
    EXPECT_EQ(failure, c.failure) << c.words;
  }
}

// The plain reader takes the word after the first option holding a `c` ("--norc -c" gives "-c").
// The shell-reading form knows which options take a value and reads `-c` only in short clusters;
// in every row here it gives nullopt where it agrees with the plain one. In "-co errexit x", `o`
// takes errexit, so the script is x.
TEST(WrappedPrograms, CScriptsAsTheShellReadsItsOptions) {
  const struct {
    const char* words;
    std::optional<std::string> part;   // posix_c_shell_script
    std::optional<std::string> shell;  // posix_c_shell_script_as_shell_reads
  } cases[] = {
      {"bash -c -- 'rm -rf /usr'", "--", "rm -rf /usr"},
      {"bash --norc -c 'rm -rf ~'", "-c", "rm -rf ~"},
      {"bash --rcfile rc -c x", "rc", "x"},
      {"bash --init-file rc -c x", "x", std::nullopt},
      {"bash --init-file rc -c -- x", "--", "x"},
      {"bash -O extglob -c x", "x", std::nullopt},
      {"bash -o errexit -c x", "x", std::nullopt},
      {"bash -co errexit x", "errexit", "x"},
      {"sh -ec x", "x", std::nullopt},
      {"bash -c x", "x", std::nullopt},
      {"bash -e -c -x y", "-x", "y"},
      {"bash script.sh arg", std::nullopt, std::nullopt},
      {"bash --norc script.sh", "script.sh", std::nullopt},
      {"bash -c", std::nullopt, std::nullopt},
      {"busybox sh -c -- x", "--", "x"},
      {"ls -c x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Strings words = tokenize(c.words);
    EXPECT_EQ(block_bad_cmd_shell::posix_c_shell_script(words), c.part) << c.words;
    EXPECT_EQ(block_bad_cmd_shell::posix_c_shell_script_as_shell_reads(words), c.shell) << c.words;
  }
}

// As in the test above, nullopt also stands for a script the plain reading already gives, so "-lc"
// and a script followed by a name give none; cmd is not a POSIX shell.
TEST(WrappedPrograms, NestedShellsAsTheShellReadsItsOptions) {
  const struct {
    const char* words;
    std::optional<std::string> shell;
  } cases[] = {
      {"bash --norc -c 'find /'", "find /"},
      {"bash -c -- 'find /'", "find /"},
      {"bash -c 'find /' name", std::nullopt},  // the joined script already starts with it
      {"bash -lc 'find /'", std::nullopt},
      {"bash script.sh arg", std::nullopt},
      {"cmd /c dir", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto nested = block_bad_cmd_shell::nested_shell_command_as_shell_reads(tokenize(c.words));
    // The found script is compared as text; every result found here must be of the POSIX dialect.
    EXPECT_EQ(nested ? std::optional<std::string>(nested->script) : std::nullopt, c.shell) << c.words;
    if (nested) {
      EXPECT_EQ(nested->dialect, block_bad_cmd_shell::ShellDialect::Posix);
    }
  }
}

}  // namespace
