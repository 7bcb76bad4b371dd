// The one wrapper reader against the option grammar of each wrapper as the programs read it
// (GNU env, nice, timeout, nohup and time; sudo 1.9; bash's command, exec and builtin):
// clusters, attached values, long options and their abbreviations, `--`, a lone `-`,
// options it cannot read (named, with the words after them kept) and stacking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"

namespace {

using block_bad_cmd_shell::tokenize;
using block_bad_cmd_shell::UnwrapFailure;
using block_bad_cmd_shell::unwrap_wrappers;
using block_bad_cmd_shell::Unwrapping;
using Strings = std::vector<std::string>;

struct GrammarCase {
  const char* words;
  Strings program;          // the words from the program on (after the failure, on one)
  const char* failed = "";  // the option that could not be read
};

void check(const GrammarCase& c, const block_bad_cmd_shell::UnwrapScope& scope = {}) {
  const Unwrapping u = unwrap_wrappers(tokenize(c.words), scope);
  EXPECT_EQ(u.words, c.program) << c.words;
  EXPECT_EQ(u.failed_option, c.failed) << c.words;
  EXPECT_EQ(u.failure, std::string_view(c.failed).empty() ? UnwrapFailure::None : UnwrapFailure::Unreadable)
      << c.words;
}

TEST(UnwrapGrammar, Env) {
  const GrammarCase cases[] = {
      {"env -iv rm x", {"rm", "x"}},
      {"env -iu HOME curl URL", {"curl", "URL"}},
      {"env -iuHOME curl", {"curl"}},
      {"env -C/tmp truncate -s 0 f", {"truncate", "-s", "0", "f"}},
      {"env --ch=/tmp ls", {"ls"}},
      {"env --unset HOME --deb ls", {"ls"}},
      {"env --ignore-env --block-signal --default-signal=INT --list ls", {"ls"}},
      {"env - A=1 ls", {"ls"}},
      {"env -- -i", {"-i"}},
      {"env A=1 -i B=2 ls", {"ls"}},  // options after assignments are read too
      {"env a.b=1 ls", {"ls"}},       // env takes every word with `=` for an assignment
      {"env -Srm\\ -rf /usr", {"rm\\", "-rf", "/usr"}},
      {"env -S'rm -rf /usr'", {"rm", "-rf", "/usr"}},
      {"env -S '-i A=1 rm' x", {"rm", "x"}},  // the split words are read as env's own again
      {"env --split-string='env -u X rm' y", {"rm", "y"}},
      {"env --help rm x", {}},
      {"env -x rm -rf /", {"rm", "-rf", "/"}, "-x"},
      {"env -ix rm", {"rm"}, "-ix"},
      {"env --i rm", {"rm"}, "--i"},    // --ignore-environment or --ignore-signal
      {"env --de rm", {"rm"}, "--de"},  // --debug or --default-signal
      {"env --debug=1 rm", {"rm"}, "--debug=1"},
      {"env -u", {}, "-u"},
      {"env --chdir", {}, "--chdir"},
  };
  for (const GrammarCase& c : cases) check(c);
}

TEST(UnwrapGrammar, Sudo) {
  const GrammarCase cases[] = {
      {"sudo --us root find / -delete", {"find", "/", "-delete"}},
      {"sudo -Hu root rm x", {"rm", "x"}},
      {"sudo -uroot -g wheel rm", {"rm"}},
      {"sudo --user=root --preserve-env=PATH -E rm", {"rm"}},
      {"sudo -h host rm", {"rm"}},
      {"sudo -hhost rm", {"rm"}},
      {"sudo -D /tmp --chd /x -- -rm", {"-rm"}},
      {"sudo A=1 -n rm", {"rm"}},
      {"sudo - rm", {"-", "rm"}},
      {"sudo --pre rm", {"rm"}, "--pre"},  // --preserve-env or --preserve-groups
      {"sudo --directory /tmp rm", {"/tmp", "rm"}, "--directory"},
      {"sudo -Z rm", {"rm"}, "-Z"},
      {"sudo -u", {}, "-u"},
  };
  for (const GrammarCase& c : cases) check(c);
}

TEST(UnwrapGrammar, NiceTimeoutNohupTime) {
  const GrammarCase cases[] = {
      {"nice --adj=5 find / -name x", {"find", "/", "-name", "x"}},
      {"nice --a 5 ls", {"ls"}},
      {"nice -n5 -10 --5 -+3 -n 2 -- ls", {"ls"}},
      {"nice - ls", {"-", "ls"}},
      {"nice -x ls", {"ls"}, "-x"},
      {"nice --adj ", {}, "--adj"},
      {"timeout --pres 5 rm x", {"rm", "x"}},
      {"timeout -vs KILL 5 dd of=f", {"dd", "of=f"}},
      {"timeout -sKILL -k2 --k=3 --sig INT --f 5 ls", {"ls"}},
      {"timeout -- 5 ls", {"ls"}},
      {"timeout 5", {}},
      {"timeout --ver 5 rm", {"5", "rm"}, "--ver"},  // --verbose or --version
      {"timeout -vx 5 rm", {"5", "rm"}, "-vx"},
      {"timeout --help 5 rm", {}},
      {"nohup -- rm x", {"rm", "x"}},
      {"nohup --h rm", {}},
      {"nohup -x rm", {"rm"}, "-x"},
      {"time -p rm x", {"rm", "x"}},
      {"time -vo /dev/null --format=%e --portab rm", {"rm"}},
      {"time -x rm", {"rm"}, "-x"},
  };
  for (const GrammarCase& c : cases) check(c);
}

TEST(UnwrapGrammar, ShellBuiltinsAndBusybox) {
  const GrammarCase cases[] = {
      {"command -pp cargo build", {"cargo", "build"}},
      {"command -p -- ls", {"ls"}},
      {"command -pv rm", {}},  // only looks the program up
      {"command - ls", {"-", "ls"}},
      {"command -x rm", {"rm"}, "-x"},
      {"exec -cl -a name rm", {"rm"}},
      {"exec -la name -aother rm", {"rm"}},
      {"exec -x rm", {"rm"}, "-x"},
      {"builtin command rm -rf x", {"rm", "-rf", "x"}},
      {"builtin exec find / -delete", {"find", "/", "-delete"}},
      {"builtin -- command ls", {"ls"}},
      {"builtin -x rm", {"rm"}, "-x"},
      {"busybox rm x", {"rm", "x"}},
      {"busybox --list rm", {}},
      {"busybox -x rm", {"rm"}, "-x"},
  };
  for (const GrammarCase& c : cases) check(c);
}

TEST(UnwrapGrammar, ScopeAndGatePrefix) {
  check({"sudo rm", {"sudo", "rm"}}, {.sudo = false});
  check({"nice rm", {"nice", "rm"}}, {.runners = false});
  check({"tap env tap -x curl u", {"-x", "curl", "u"}}, {.sudo = false, .runners = false, .gate_prefix = "tap"});
  check({"tap", {"tap"}}, {.gate_prefix = "tap"});
}

TEST(UnwrapGrammar, RecordsWhatTheWrappersChange) {
  const Unwrapping u = unwrap_wrappers(tokenize("sudo -D /srv env -i -u HOME -C /tmp A=1 -S'nice rm' x"), {});
  EXPECT_EQ(u.words, (Strings{"rm", "x"}));
  ASSERT_EQ(u.wrappers.size(), 4u);
  EXPECT_EQ(u.wrappers[0].name, "sudo");
  EXPECT_EQ(u.wrappers[0].folder, "/srv");
  EXPECT_EQ(u.wrappers[1].name, "env");
  EXPECT_EQ(u.wrappers[1].folder, "/tmp");
  EXPECT_EQ(u.wrappers[1].unset, (Strings{"HOME"}));
  EXPECT_EQ(u.wrappers[1].assignments, (Strings{"A=1"}));
  EXPECT_EQ(u.wrappers[1].split, "nice rm");
  EXPECT_EQ(u.wrappers[3].name, "nice");
}

TEST(UnwrapGrammar, StacksToAnyDepthAndReportsTheBound) {
  std::string stack;
  for (std::size_t i = 0; i < block_bad_cmd_shell::kMaxWrapperUnwraps; ++i) stack += i % 2 == 0 ? "env " : "nice ";
  Unwrapping u = unwrap_wrappers(tokenize(stack + "cargo build"), {});
  EXPECT_EQ(u.words, (Strings{"cargo", "build"}));
  EXPECT_FALSE(u.failed());
  u = unwrap_wrappers(tokenize(stack + "sudo rm -rf x"), {});
  EXPECT_EQ(u.failure, UnwrapFailure::TooDeep);
  EXPECT_EQ(u.failed_wrapper, "sudo");
  EXPECT_EQ(u.words, (Strings{"sudo", "rm", "-rf", "x"}));  // nothing dropped
  // `env -S` splits count as wrappers: a script that splits into itself ends.
  u = unwrap_wrappers(Strings{"env", "-S", "env -S 'env -S x'"}, {});
  EXPECT_EQ(u.words, (Strings{"x"}));
}

}  // namespace
