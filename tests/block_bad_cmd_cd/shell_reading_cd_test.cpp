/*
 * Tests how cd is read the way a POSIX shell would cook it. The word check sees through escapes
 * and quotes. The shell-reading scan lists only changes that land in the session's own shell. The
 * denial check refuses a command when either the toolkit's reading or the shell's reading breaks
 * the policy.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "block_bad_cmd_cd/policy.hpp"
#include "block_bad_cmd_cd/scan.hpp"

namespace {

using block_bad_cmd_cd::CdOccurrence;
using block_bad_cmd_cd::CdResolution;
using block_bad_cmd_shell::ShellDialect;

constexpr auto kPosix = ShellDialect::Posix;

// Expected occurrence of a cd resolving to a path; std::nullopt as the target means no argument
// was written.
CdOccurrence to(std::optional<std::string> target, std::string path) {
  return CdOccurrence{std::move(target), CdResolution::Path, std::move(path)};
}
CdOccurrence unresolvable(std::optional<std::string> target) {
  return CdOccurrence{std::move(target), CdResolution::Unresolvable, {}};
}
CdOccurrence no_change(std::optional<std::string> target) {
  return CdOccurrence{std::move(target), CdResolution::NoChange, {}};
}

// A backslash, quotes around part of the word, empty quotes and bash's $'...' quoting with \x
// escapes all still spell cd for the shell. $'c' d is two words, and Cmd gives the backslash no
// escaping meaning.
TEST(CommandMayChangeDirectoryCooked, SpellingsTheShellCooksToCd) {
  const struct {
    const char* command;
    ShellDialect dialect;
    bool may;
  } cases[] = {
      {"c\\d /tmp", kPosix, true},        {"\"c\"d /tmp", kPosix, true},   {"'c'd /tmp", kPosix, true},
      {"$'cd' /tmp", kPosix, true},       {"$'\\x63d' /tmp", kPosix, true}, {"c''d /tmp", kPosix, true},
      {"echo 'c\\d'", kPosix, false},     {"echo \"abcd\"", kPosix, false}, {"$'c' d", kPosix, false},
      {"c\\d /tmp", ShellDialect::Cmd, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(block_bad_cmd_cd::command_may_change_directory(c.command, c.dialect), c.may) << c.command;
  }
}

// Unlike the toolkit's reading, this one takes ~+ as the working folder, treats ~- and ~other as
// unresolvable, and cannot resolve a tilde with no home. builtin, command, braces, if-bodies and
// assignment prefixes still run cd in the session, but command -v only asks about it.
TEST(ScanSessionCdAsShellReads, ChangesInTheSessionsShell) {
  const std::optional<std::string> home = "/home/me";
  const struct {
    const char* command;
    std::optional<std::string> home;
    std::vector<CdOccurrence> found;
  } cases[] = {
      {"cd sub && make", home, {to("sub", "/w/repo/sub")}},
      {"builtin cd /tmp", home, {to("/tmp", "/tmp")}},
      {"command cd /tmp", home, {to("/tmp", "/tmp")}},
      {"command -v cd", home, {}},
      {"c\\d /tmp", home, {to("/tmp", "/tmp")}},
      {"\"c\"d /tmp", home, {to("/tmp", "/tmp")}},
      {"$'cd' $'/tmp'", home, {to("/tmp", "/tmp")}},
      {"{ cd /tmp; }", home, {to("/tmp", "/tmp")}},
      {"X=\\ y cd /tmp", home, {to("/tmp", "/tmp")}},
      {"if true; then cd /tmp; fi", home, {to("/tmp", "/tmp")}},
      {"cd -P -- /tmp/../opt", home, {to("/tmp/../opt", "/opt")}},
      {"cd ~+/..", home, {to("~+/..", "/w")}},
      {"cd ~+", home, {to("~+", "/w/repo")}},
      {"cd ~-/..", home, {unresolvable("~-/..")}},
      {"cd ~-", home, {unresolvable("~-")}},
      {"cd ~other", home, {unresolvable("~other")}},
      {"cd ~/x", home, {to("~/x", "/home/me/x")}},
      {"cd ~/x", std::nullopt, {unresolvable("~/x")}},
      {"cd \"~\"/x", home, {to("~/x", "/w/repo/~/x")}},  // a quoted tilde is a folder's name
      {"cd $DIR", home, {unresolvable("$DIR")}},
      {"cd -", home, {unresolvable("-")}},
      {"cd ''", home, {no_change("")}},
      {"cd", home, {to(std::nullopt, "/home/me")}},
      {"cd", std::nullopt, {unresolvable(std::nullopt)}},
      // Not in the session's shell.
      {"(cd /tmp && ls)", home, {}},
      {"echo $(cd /tmp)", home, {}},
      {"cd /tmp | cat", home, {}},
      {"cd /tmp &", home, {}},
      {"f() { cd /tmp; }", home, {}},
      {"bash -c 'cd /tmp'", home, {}},
      {"echo cd /tmp", home, {}},
  };
  // The cases after the marker run cd in a subshell, pipeline, background job, function body or
  // another process, or not as a command at all, so they list nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(block_bad_cmd_cd::scan_session_cd_as_shell_reads(c.command, kPosix, "/w/repo", c.home), c.found)
        << c.command;
  }
  // This reading is made only for POSIX, so PowerShell gives nothing.
  EXPECT_TRUE(block_bad_cmd_cd::scan_session_cd_as_shell_reads("cd /tmp", ShellDialect::PowerShell, "/w", home).empty());
}

TEST(CdDenialReasonBothReadings, EitherReadingRefuses) {
  const std::vector<std::string> roots = {"/w/repo"};
  const std::optional<std::string> home = "/home/me";
  // Builds a strict-policy check from /w/repo, with /w/repo as the only registered root and no
  // hint.
  const auto strict = [&](const char* command) {
    return block_bad_cmd_cd::cd_denial_reason({.command = command,
                                               .dialect = kPosix,
                                               .policy = block_bad_cmd_cd::CdPolicy::Strict,
                                               .cwd = "/w/repo",
                                               .roots = roots,
                                               .home = home,
                                               .hint = std::nullopt});
  };
  // value_or("") turns a missing refusal into an empty text that cannot equal the message. ~+/..
  // resolves to /w, which is not a root.
  EXPECT_EQ(strict("cd ~+/..").value_or(""),
            block_bad_cmd_cd::strict_message("~+/..", roots, std::nullopt, "it is not a registered repo root"));
  // ~- needs the previous folder, so strict refuses for want of a resolution.
  EXPECT_EQ(strict("cd ~-/..").value_or(""),
            block_bad_cmd_cd::strict_message("~-/..", roots, std::nullopt,
                                             "its target cannot be resolved without running the shell"));
  // The braces keep cd in the session's shell, so /tmp is refused.
  EXPECT_EQ(strict("{ cd /tmp; }").value_or(""),
            block_bad_cmd_cd::strict_message("/tmp", roots, std::nullopt, "it is not a registered repo root"));
  // The toolkit's reading still refuses what it refused, first.
  EXPECT_EQ(strict("cd /w/repo/src").value_or(""),
            block_bad_cmd_cd::strict_message("/w/repo/src", roots, std::nullopt, "it is not a registered repo root"));
  // A subshell's cd leaves the session alone, and { cd .; } and cd ~+ both land on /w/repo itself,
  // the one root, so none of them is refused.
  EXPECT_EQ(strict("(cd /tmp && ls)"), std::nullopt);
  EXPECT_EQ(strict("{ cd .; }"), std::nullopt);
  EXPECT_EQ(strict("cd ~+"), std::nullopt);
  // Under the relaxed policy, a builtin cd out of the repository is refused, while a move to a
  // folder inside it is allowed.
  const auto relaxed = block_bad_cmd_cd::cd_denial_reason({.command = "builtin cd /tmp",
                                                           .dialect = kPosix,
                                                           .policy = block_bad_cmd_cd::CdPolicy::Relaxed,
                                                           .cwd = "/w/repo",
                                                           .roots = roots,
                                                           .home = home,
                                                           .hint = std::nullopt});
  EXPECT_TRUE(relaxed.has_value());
  EXPECT_EQ(block_bad_cmd_cd::cd_denial_reason({.command = "builtin cd sub",
                                                .dialect = kPosix,
                                                .policy = block_bad_cmd_cd::CdPolicy::Relaxed,
                                                .cwd = "/w/repo",
                                                .roots = roots,
                                                .home = home,
                                                .hint = std::nullopt}),
            std::nullopt);
}

}  // namespace
