/*
 * Checks the cd scanner from several sides. It tests a quick word check for whether a command may
 * change directory at all, and a scan that lists each cd with its target and how that target
 * resolves against a working folder and home. It also tests a session scan that keeps a toolkit
 * token reading and a POSIX shell reading side by side. The shell reading may be handed in command
 * by command through take_shell_command, then closed with end_shell_reading. Helpers for unquoting
 * and for finding a repository root close the file.
 */
#include "block_bad_cmd_cd/scan.hpp"

#include <gtest/gtest.h>

#include "block_bad_cmd_shell/shell_reading.hpp"

#include "support/scratch_dir.hpp"

namespace {

using block_bad_cmd_shell::ShellDialect;
using block_bad_cmd_cd::CdOccurrence;
using block_bad_cmd_cd::CdResolution;

// Short names for the three dialects the cases switch between.
constexpr auto kPosix = ShellDialect::Posix;
constexpr auto kPwsh = ShellDialect::PowerShell;
constexpr auto kCmd = ShellDialect::Cmd;

// Builds the expected occurrence of a cd that resolves to a path; a target of std::nullopt stands
// for a cd written with no argument.
CdOccurrence to(std::optional<std::string> target, std::string path) {
  return CdOccurrence{std::move(target), CdResolution::Path, std::move(path)};
}
// Expected occurrence whose target cannot be known without running the shell; its path stays
// empty.
CdOccurrence unresolvable(std::optional<std::string> target) {
  return CdOccurrence{std::move(target), CdResolution::Unresolvable, {}};
}
// Expected occurrence of a cd that leaves the folder as it is, such as a bare cd outside POSIX or
// an empty target.
CdOccurrence no_change(std::optional<std::string> target) {
  return CdOccurrence{std::move(target), CdResolution::NoChange, {}};
}

// The keyword matches case-insensitively and only as a whole word, so cd-tool, cd.sh and abcd
// miss. The check errs toward yes, as the quoted cd in the git case shows. chdir counts only in
// Cmd, and sl only in PowerShell.
TEST(CommandMayChangeDirectory, KeywordAsAWord) {
  const struct {
    const char* command;
    ShellDialect dialect;
    bool may;
  } cases[] = {
      {"cd x", kPosix, true},          {"a;cd x", kPosix, true},       {"(cd x)", kPosix, true},
      {"cd", kPosix, true},            {"CD /tmp", kPosix, true},      {"echo hi && cd", kPosix, true},
      {"abcd", kPosix, false},         {"cd-tool", kPosix, false},     {"cd.sh", kPosix, false},
      {"my_cd", kPosix, false},        {"x.cd", kPosix, false},        {"ls", kPosix, false},
      {"chdir x", kPosix, false},      {"chdir x", kCmd, true},        {"sl x", kPwsh, true},
      {"Set-Location x", kPwsh, true}, {"set-location2 x", kPwsh, false}, {"sl x", kCmd, false},
      {"git commit -m 'cd'", kPosix, true}, {"", kPosix, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(block_bad_cmd_cd::command_may_change_directory(c.command, c.dialect), c.may) << c.command;
  }
}

// Each case scans from /w/repo, where relative targets are joined and folded, so ../other/./x
// gives /w/other/x. Subshells, bash -c strings, command substitutions, quoted text, comments and
// here-document bodies give nothing, while pipes and a trailing & still count.
TEST(ScanSessionCd, OccurrencesAndResolution) {
  // Home may be written $HOME, ${HOME}, $home, %USERPROFILE% or $env:HOME. With no home, a tilde
  // becomes a folder name but $HOME is unresolvable. A bare cd goes home only in POSIX and is a
  // no-change in PowerShell and Cmd.
  const std::optional<std::string> home = "/home/me";
  const std::optional<std::string> no_home;
  const struct {
    const char* command;
    ShellDialect dialect;
    std::optional<std::string> home;
    std::vector<CdOccurrence> found;
  } cases[] = {
      {"cd sub && make", kPosix, home, {to("sub", "/w/repo/sub")}},
      {"(cd sub && make)", kPosix, home, {}},
      {"bash -c 'cd /tmp'", kPosix, home, {}},
      {"echo $(cd /tmp; pwd)", kPosix, home, {}},
      {"(a (b) cd /x) ; cd /y", kPosix, home, {to("/y", "/y")}},
      {"cd ../other/./x", kPosix, home, {to("../other/./x", "/w/other/x")}},
      {"cd /tmp; cd -", kPosix, home, {to("/tmp", "/tmp"), unresolvable("-")}},
      {"cd $DIR", kPosix, home, {unresolvable("$DIR")}},
      {"cd \"$HOME\"", kPosix, home, {to("$HOME", "/home/me")}},
      {"cd ~/x", kPosix, home, {to("~/x", "/home/me/x")}},
      {"cd $home/x", kPosix, home, {to("$home/x", "/home/me/x")}},
      {"cd ${HOME}/a/../b", kPosix, home, {to("${HOME}/a/../b", "/home/me/b")}},
      {"cd ~user", kPosix, home, {to("~user", "/w/repo/~user")}},
      {"cd ~/x", kPosix, no_home, {to("~/x", "/w/repo/~/x")}},
      {"cd $HOME/x", kPosix, no_home, {unresolvable("$HOME/x")}},
      {"cd \"%USERPROFILE%\\x\"", kPosix, home, {to("%USERPROFILE%\\x", "/home/me/x")}},
      {"cd", kPosix, home, {to(std::nullopt, "/home/me")}},
      {"cd -P", kPosix, home, {to(std::nullopt, "/home/me")}},
      {"cd", kPosix, no_home, {unresolvable(std::nullopt)}},
      {"cd", kPwsh, home, {no_change(std::nullopt)}},
      {"cd", kCmd, home, {no_change(std::nullopt)}},
      {"cd -L -- dir", kPosix, home, {to("dir", "/w/repo/dir")}},
      {"cd ' '", kPosix, home, {no_change("")}},
      {"FOO=1 cd /a", kPosix, home, {to("/a", "/a")}},
      {"env cd /a", kPosix, home, {to("/a", "/a")}},
      {"/usr/bin/CD /a", kPosix, home, {to("/a", "/a")}},
      {"echo 'cd /a; cd /b'", kPosix, home, {}},
      {"echo a \\; cd /b", kPosix, home, {}},
      {"ls # ; cd /a\ncd /b", kPosix, home, {to("/b", "/b")}},
      {"ls #x; cd /a", kPosix, home, {}},
      {"ls a#b; cd /a", kPosix, home, {to("/a", "/a")}},
      {"cat <<EOF\ncd /a\nEOF\ncd /b", kPosix, home, {to("/b", "/b")}},
      {"cd /a | cd /b || cd /c & cd /d", kPosix, home, {to("/a", "/a"), to("/b", "/b"), to("/c", "/c"), to("/d", "/d")}},
      {"Set-Location -Path ~/x", kPwsh, home, {to("~/x", "/home/me/x")}},
      {"sl -LiteralPath 'C:\\x'", kPwsh, home, {to("C:\\x", "/w/repo/C:\\x")}},
      {"Set-Location -PassThru $env:HOME", kPwsh, home, {to("$env:HOME", "/home/me")}},
      {"chdir $env:TEMP", kPwsh, home, {unresolvable("$env:TEMP")}},
      {"cd /d %TEMP%", kCmd, home, {unresolvable("%TEMP%")}},
      {"chdir /d sub", kCmd, home, {to("sub", "/w/repo/sub")}},
      {"echo a ^& cd /x", kCmd, home, {}},
      {"echo \"a`\" ; cd /x\" ; cd /y", kPwsh, home, {to("/y", "/y")}},
  };
  // Option words such as -P, -L, --, -Path, -PassThru and /d, and prefixes such as env, FOO=1 or
  // /usr/bin/CD, are passed over before the target is taken. C:\x is joined to the working folder
  // like any relative name.
  for (const auto& c : cases) {
    EXPECT_EQ(block_bad_cmd_cd::scan_session_cd(c.command, c.dialect, "/w/repo", c.home), c.found) << c.command;
  }
}

// A text of words and operators alone is cut at its operators, as the reading token by token
// cuts it (which a comment after the text makes it take).
TEST(ScanSessionCd, WordsAndOperatorsAloneAreCutAtTheOperators) {
  const std::optional<std::string> home = "/home/me";
  // &&, |, ;; and a carriage return each end a command here, so all five targets are found.
  EXPECT_EQ(block_bad_cmd_cd::scan_session_cd("cd a && cd b|cd c;;cd d\rcd e", kPosix, "/w", home),
            (std::vector<CdOccurrence>{to("a", "/w/a"), to("b", "/w/b"), to("c", "/w/c"), to("d", "/w/d"),
                                       to("e", "/w/e")}));
  // Texts with odd white space (tab, vertical tab, form feed, no-break space), glob and brace
  // words, empty text and runs of operators, each of which must read the same either way.
  const std::string commands[] = {
      "cd a && cd b",     "cd a;cd b",         " cd a |cd b||cd c & cd d ", "cd a\rcd b\ncd c",
      "cd  sub\t&&&cd x", ";;&& cd a ;",       "x=1 cd a",                  "cd ~/x && cd %HOME%/y",
      "",                 "cd",                "CD a\xc2\xa0 && cd\xc2\xa0" "b", "cd {a,b} && cd [x]",
      "cd!; cd * && cd -", "set-location ~+/a", "chdir /d x&&sl ~-",        "cd\v\f&& cd =",
  };
  for (const ShellDialect dialect : {kPosix, kPwsh, kCmd}) {
    for (const std::string& command : commands) {
      // Appending a newline and a lone # adds only a comment, yet it pushes the scan onto the
      // token-by-token reading, so both calls must agree in every dialect.
      EXPECT_EQ(block_bad_cmd_cd::scan_session_cd(command, dialect, "/w/repo", home),
                block_bad_cmd_cd::scan_session_cd(command + "\n#", dialect, "/w/repo", home))
          << command;
    }
  }
}

// The shared scan keeps each change once, in the order it first appears, for each reading;
// a change written another way (or expanded another way) is a change of its own.
TEST(SessionCdScan, EachChangeOnceInFirstOrder) {
  const std::optional<std::string> home = "/home/me";
  const struct {
    const char* command;
    std::optional<std::string> home;
    std::vector<CdOccurrence> toolkit;
    std::vector<CdOccurrence> shell;
  } cases[] = {
      {"cd sub && cd /tmp && cd sub && cd /tmp; cd sub",
       home,
       {to("sub", "/w/repo/sub"), to("/tmp", "/tmp")},
       {to("sub", "/w/repo/sub"), to("/tmp", "/tmp")}},
      {"cd sub; cd sub/; cd sub",
       home,
       {to("sub", "/w/repo/sub"), to("sub/", "/w/repo/sub")},
       {to("sub", "/w/repo/sub"), to("sub/", "/w/repo/sub")}},
      {"cd; cd ~; cd; cd '~'; cd ~",
       home,
       {to(std::nullopt, "/home/me"), to("~", "/home/me"), to("~", "/home/me")},
       {to(std::nullopt, "/home/me"), to("~", "/home/me"), to("~", "/w/repo/~")}},
      {"cd; cd", std::nullopt, {unresolvable(std::nullopt)}, {unresolvable(std::nullopt)}},
      {"cd x; cd x; cd; cd; cd '~'; cd ~; cd ~",
       home,
       {to("x", "/w/repo/x"), to(std::nullopt, "/home/me"), to("~", "/home/me"), to("~", "/home/me")},
       {to("x", "/w/repo/x"), to(std::nullopt, "/home/me"), to("~", "/w/repo/~"), to("~", "/home/me")}},
      {"cd \"$X\"; cd $X; cd \"$X\"",
       home,
       {unresolvable("$X"), unresolvable("$X")},
       {unresolvable("$X")}},
      {"(cd /a); cd /b; (cd /a); cd /b", home, {to("/b", "/b")}, {to("/b", "/b")}},
      {"ls; echo cd", home, {}, {}},
  };
  // The toolkit list keeps '~' apart from ~, and "$X" apart from $X, even where the occurrences
  // compare equal. The shell reading resolves the quoted tilde literally to /w/repo/~ and lists
  // the $X spellings once.
  for (const auto& c : cases) {
    block_bad_cmd_cd::SessionCdScan scan(c.command, kPosix, "/w/repo", c.home);
    EXPECT_EQ(scan.occurrences(), c.toolkit) << c.command;
    EXPECT_EQ(scan.shell_occurrences(), c.shell) << c.command;
  }
  // The shell's reading is a POSIX one.
  block_bad_cmd_cd::SessionCdScan powershell("cd /a; cd /a", kPwsh, "/w/repo", home);
  // The toolkit still finds /a here, with its repeat dropped.
  EXPECT_EQ(powershell.occurrences(), std::vector<CdOccurrence>{to("/a", "/a")});
  EXPECT_TRUE(powershell.shell_occurrences().empty());
}

// A reading of the command made elsewhere stands for the scan's own only when it covered
// the same text, in the same dialect, to its end; otherwise the scan reads the command itself.
TEST(SessionCdScan, TakesAReadingMadeElsewhereOnlyWhenItCoversTheCommand) {
  const std::optional<std::string> home = "/home/me";
  // The subshell's cd /tmp counts in neither list and the second cd sub is a repeat, so the scan's
  // own reading gives just the two entries in own.
  const std::string command = "cd sub && cd ~/x; (cd /tmp); cd sub";
  const std::vector<CdOccurrence> own = {to("sub", "/w/repo/sub"), to("~/x", "/home/me/x")};
  const std::string other = "cd /etc";
  const struct {
    const char* name;
    const std::string* read;  // the text the reading elsewhere was of
    ShellDialect dialect;
    bool complete;
    bool ended;  // whether that reading's end was told
    bool kept;
  } cases[] = {
      {"same text, whole", &command, kPosix, true, true, true},
      {"same text, incomplete", &command, kPosix, false, true, false},
      {"other text", &other, kPosix, true, true, false},
      {"other dialect", &command, kPwsh, true, true, false},
      {"never ended", &command, kPosix, true, false, false},
  };
  for (const auto& c : cases) {
    block_bad_cmd_cd::SessionCdScan scan(command, kPosix, "/w/repo", home);
    // Hands over only the first command read, so that a kept reading shows.
    std::size_t handed = 0;
    (void)block_bad_cmd_shell::for_each_shell_command(*c.read, [&](const block_bad_cmd_shell::ShellCommand& shell) {
      // Only the first command reaches the scan, so a kept reading shows as the single sub entry
      // and a refused one as the scan's full own list.
      if (handed++ == 0) scan.take_shell_command(shell);
      return true;
    });
    // Without end_shell_reading the handed commands are not kept, and the scan falls back to its
    // own reading.
    if (c.ended) scan.end_shell_reading(*c.read, c.dialect, c.complete);
    const std::vector<CdOccurrence> first_only = {own.front()};
    EXPECT_EQ(scan.shell_occurrences(), c.kept ? first_only : own) << c.name;
  }
  // A whole reading handed over in full gives what the scan's own reading gives.
  block_bad_cmd_cd::SessionCdScan scan(command, kPosix, "/w/repo", home);
  // for_each_shell_command reports whether it read the command to its end, and that is passed on
  // as the reading's completeness.
  const bool complete = block_bad_cmd_shell::for_each_shell_command(
      command, [&](const block_bad_cmd_shell::ShellCommand& shell) {
        scan.take_shell_command(shell);
        return true;
      });
  scan.end_shell_reading(command, kPosix, complete);
  EXPECT_EQ(scan.shell_occurrences(), own);
  // The equal text of another buffer is the same command.
  block_bad_cmd_cd::SessionCdScan copy(command, kPosix, "/w/repo", home);
  // A separate string with equal contents matches, so the empty handed-over reading is kept as it
  // is.
  const std::string same = command;
  copy.end_shell_reading(same, kPosix, true);
  EXPECT_TRUE(copy.shell_occurrences().empty());
}

// Quotes are stripped only when the same mark opens and closes a text of at least two characters;
// a lone or mismatched quote is left alone.
TEST(Unquote, SameQuoteAtBothEnds) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"\"a b\"", "a b"}, {"'x'", "x"}, {"\"x'", "\"x'"}, {"\"", "\""}, {"''", ""}, {"x", "x"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(block_bad_cmd_cd::unquote(c.in), c.out) << c.in;
}

// The search walks up from the given path to the first folder holding a .git entry, whether that
// entry is a folder or a file.
TEST(NearestRepoRoot, FolderOrFileNamedGit) {
  test_support::ScratchDir dir;
  dir.make_dir("repo/.git");
  dir.make_dir("repo/sub/deep");
  // A .git file makes the nested folder a root of its own, nearer than the outer repository.
  dir.write_file("repo/wt/.git", "gitdir: elsewhere\n");
  dir.make_dir("repo/wt/src");
  dir.make_dir("plain");
  EXPECT_EQ(block_bad_cmd_cd::nearest_repo_root(dir.path() + "/repo/sub/deep"), dir.path() + "/repo");
  EXPECT_EQ(block_bad_cmd_cd::nearest_repo_root(dir.path() + "/repo/sub/deep/"), dir.path() + "/repo");
  EXPECT_EQ(block_bad_cmd_cd::nearest_repo_root(dir.path() + "/repo"), dir.path() + "/repo");
  EXPECT_EQ(block_bad_cmd_cd::nearest_repo_root(dir.path() + "/repo/wt/src"), dir.path() + "/repo/wt");
  EXPECT_EQ(block_bad_cmd_cd::nearest_repo_root(dir.path() + "/repo/missing/x"), dir.path() + "/repo");
  // The scratch folder sits under the temporary folder, which is in no repository.
  EXPECT_EQ(block_bad_cmd_cd::nearest_repo_root(dir.path() + "/plain"), std::nullopt);
}

}  // namespace
