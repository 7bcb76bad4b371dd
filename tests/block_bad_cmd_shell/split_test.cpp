/*
 * Table-driven tests for splitting shell text per dialect (Posix, Cmd, PowerShell). They check
 * that split_shell_segments cuts text into trimmed statements and that split_pipeline_groups
 * gathers `|` stages between the other separators. They also check that for_each_shell_segment
 * hands out the same statements as views into the input and stops when its callback returns false.
 * Each case pairs an input with its expected result, and a failing check prints the input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_bad_cmd_shell/shell.hpp"

namespace {

using block_bad_cmd_shell::ShellDialect;
using block_bad_cmd_shell::split_pipeline_groups;
using block_bad_cmd_shell::split_shell_segments;
using Strings = std::vector<std::string>;

// One input, the dialect it is read in, and the statements expected in order; an empty list means
// the text holds no statement.
struct SegmentCase {
  const char* text;
  ShellDialect dialect;
  Strings expected;
};

TEST(ShellSplitSegments, SplitsAtSeparatorsQuotesEscapesAndComments) {
  // Per these cases, a lone `&` never splits, blank or empty statements are dropped, and the
  // escape is a backslash in Posix, `^` in Cmd and a backtick in PowerShell. A `#` opens a comment
  // only after a blank or separator, and never in Cmd. A `for ((` header keeps its semicolons,
  // while a plain `(…)` subshell is still split.
  const SegmentCase cases[] = {
      {"a && b || c; d | e", ShellDialect::Posix, {"a", "b", "c", "d", "e"}},
      // Quoted runs keep their separators; a run of plain bytes stops before `#`.
      {"a 'b;c' \"d\\\"e;f\" g", ShellDialect::Posix, {"a 'b;c' \"d\\\"e;f\" g"}},
      {"x#y # z\nw", ShellDialect::Posix, {"x#y", "w"}},
      {"a \"b`\";c\" ; d", ShellDialect::PowerShell, {"a \"b`\";c\"", "d"}},
      {"ab\xC2\xA0#c\nd", ShellDialect::Posix, {"ab", "d"}},
      {"\xFF;\xE2\x80", ShellDialect::Posix, {"\xFF", "\xE2\x80"}},
      {"sleep 1 & rm -rf x", ShellDialect::Posix, {"sleep 1 & rm -rf x"}},
      {"a |", ShellDialect::Posix, {"a"}},
      {"a\nb\rc", ShellDialect::Posix, {"a", "b", "c"}},
      {"  ;; \n  ", ShellDialect::Posix, {}},
      {"", ShellDialect::Posix, {}},
      {"for ((i=0; i<3; i++)); do echo $i; done",
       ShellDialect::Posix,
       {"for ((i=0; i<3; i++))", "do echo $i", "done"}},
      {"FOR ((i=0; i<3; i++)); done", ShellDialect::Posix, {"FOR ((i=0; i<3; i++))", "done"}},
      {"  for  (( a; b ))", ShellDialect::Posix, {"for  (( a; b ))"}},
      {"(cd a; rm b)", ShellDialect::Posix, {"(cd a", "rm b)"}},
      {"format (a; b)", ShellDialect::Posix, {"format (a", "b)"}},
      {"echo 'a;b' \"c|d\"", ShellDialect::Posix, {"echo 'a;b' \"c|d\""}},
      {"echo 'a\\'; b", ShellDialect::Posix, {"echo 'a\\'", "b"}},
      {"echo \"a\\\"; b\"; c", ShellDialect::Posix, {"echo \"a\\\"; b\"", "c"}},
      {"echo a\\;b", ShellDialect::Posix, {"echo a\\;b"}},
      {"echo a\\;b", ShellDialect::Cmd, {"echo a\\", "b"}},
      {"echo a^;b", ShellDialect::Cmd, {"echo a^;b"}},
      {"echo a`;b", ShellDialect::PowerShell, {"echo a`;b"}},
      {"echo \"a`\"; b\"", ShellDialect::PowerShell, {"echo \"a`\"; b\""}},
      {"echo a\\", ShellDialect::Posix, {"echo a\\"}},
      {"echo a#b", ShellDialect::Posix, {"echo a#b"}},
      {"echo a #b; c", ShellDialect::Posix, {"echo a"}},
      {"echo a #b\nc", ShellDialect::Posix, {"echo a", "c"}},
      {"echo a #b\rc", ShellDialect::Posix, {"echo a", "c"}},
      {"#only\nls", ShellDialect::Posix, {"ls"}},
      // A line continuation is removed first: the `#` after it is a comment only where one
      // would be at its backslash.
      {"echo x \\\n#'\necho hi\n#'", ShellDialect::Posix, {"echo x \\", "echo hi"}},
      {"echo x\\\n#;echo hi", ShellDialect::Posix, {"echo x\\\n#", "echo hi"}},
      {"a;#c\nb", ShellDialect::Posix, {"a", "b"}},
      {"echo a #b", ShellDialect::PowerShell, {"echo a"}},
      {"echo a #b", ShellDialect::Cmd, {"echo a #b"}},
      {"echo a#b", ShellDialect::Cmd, {"echo a#b"}},
      {"echo \xC2\xA0#x", ShellDialect::Posix, {"echo"}},
      {"echo '#x' y", ShellDialect::Posix, {"echo '#x' y"}},
      {"echo 'open; still", ShellDialect::Posix, {"echo 'open; still"}},
      {"\xE2\x80\x83 caf\xC3\xA9 \xE2\x80\x83; x", ShellDialect::Posix, {"caf\xC3\xA9", "x"}},
  };
  for (const SegmentCase& c : cases) {
    EXPECT_EQ(split_shell_segments(c.text, c.dialect), c.expected) << c.text;
  }
}

// The expected value is a list of pipelines, each holding its stages in order.
struct GroupCase {
  const char* text;
  ShellDialect dialect;
  std::vector<Strings> expected;
};

TEST(ShellSplitPipelines, GroupsStagesBetweenSeparators) {
  // `;`, `&&`, `||` and line feeds start a new group, while `|` adds a stage to the current one;
  // empty stages from `| |` or `;;` leave nothing. Unlike the segment case, a `for ((` header
  // followed by a pipe is cut at its semicolons.
  const GroupCase cases[] = {
      {"a && b || c; d | e", ShellDialect::Posix, {{"a"}, {"b"}, {"c"}, {"d", "e"}}},
      {"sleep 1 & rm -rf x", ShellDialect::Posix, {{"sleep 1 & rm -rf x"}}},
      {"cat x | grep y | sh", ShellDialect::Posix, {{"cat x", "grep y", "sh"}}},
      {"cat x | | sh;;", ShellDialect::Posix, {{"cat x", "sh"}}},
      {"(a | b)", ShellDialect::Posix, {{"(a", "b)"}}},
      {"for ((i=0; i<3; i++)) | x", ShellDialect::Posix, {{"for ((i=0"}, {"i<3"}, {"i++))", "x"}}},
      {"echo 'a|b' | wc", ShellDialect::Posix, {{"echo 'a|b'", "wc"}}},
      {"echo a\\|b | wc", ShellDialect::Posix, {{"echo a\\|b", "wc"}}},
      {"echo a^|b | wc", ShellDialect::Cmd, {{"echo a^|b", "wc"}}},
      {"a | b # | c\nd", ShellDialect::Posix, {{"a", "b"}, {"d"}}},
      {"a | b # | c", ShellDialect::Cmd, {{"a", "b #", "c"}}},
      {"", ShellDialect::Posix, {}},
  };
  for (const GroupCase& c : cases) {
    EXPECT_EQ(split_pipeline_groups(c.text, c.dialect), c.expected) << c.text;
  }
}

TEST(ShellSplitSegments, LongTextsStayWhole) {
  // Worked size: 200000 blanks plus 50000 copies of `for(` at 4 bytes each. The blanks are trimmed
  // and no separator appears, so the single statement is the 200000-byte `for(` run.
  std::string text(200000, ' ');
  for (int i = 0; i < 50000; ++i) text += "for(";
  const auto statements = split_shell_segments(text, ShellDialect::Posix);
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0].size(), 200000u);
}

}  // namespace

namespace {

TEST(ShellForEachSegment, HandsOutTheSplitStatementsAsSlicesAndStopsOnRequest) {
  const struct {
    const char* text;
    ShellDialect dialect;
  } cases[] = {
      {"", ShellDialect::Posix},
      {"  ls a;  ls b &&\tcat 'x;y' | wc  # note\n\r rm \"q\\\"\" ; ", ShellDialect::Posix},
      {"for ((i=0; i<3; i++)); do echo $i; done", ShellDialect::Posix},
      {"echo `a; b` $(c; d) \\; e", ShellDialect::Posix},
      {"dir ^& x & echo y || echo z", ShellDialect::Cmd},
      {"Write-Host `; x; # c\n y", ShellDialect::PowerShell},
      {"\xE2\x80\x83ls\xE2\x80\x83;\xC2\xA0pwd\xC2\xA0", ShellDialect::Posix},
  };
  for (const auto& c : cases) {
    // A local copy gives the views a buffer whose bounds the checks below can compare against.
    const std::string text = c.text;
    Strings seen;
    // The first pass returns true from every call, so all statements are visited.
    block_bad_cmd_shell::for_each_shell_segment(text, c.dialect, [&](std::string_view statement) {
      // Each statement is a slice of the text itself.
      EXPECT_GE(statement.data(), text.data()) << c.text;
      // The end of each view must not pass the end of the text, so it is a slice rather than a
      // copy.
      EXPECT_LE(statement.data() + statement.size(), text.data() + text.size()) << c.text;
      seen.emplace_back(statement);
      return true;
    });
    // Visiting must yield exactly what split_shell_segments returns, in the same order.
    EXPECT_EQ(seen, split_shell_segments(text, c.dialect)) << c.text;

    std::size_t visits = 0;
    block_bad_cmd_shell::for_each_shell_segment(text, c.dialect, [&](std::string_view) {
      ++visits;
      // Returning false after the first statement is asked to end the walk at once.
      return false;
    });
    // For the empty input the callback never runs, so visits stays 0; otherwise it is exactly 1.
    EXPECT_EQ(visits, seen.empty() ? 0u : 1u) << c.text;
  }
}

}  // namespace
