/*
 * Tests of the shell word reader: tokenize splits text into words, is_env_assignment tells
 * NAME=value words apart, program_name reduces a word to a lowercase program stem, and
 * command_words drops leading assignments, `call` and `&` words and transparent wrappers. The
 * `_into` forms refill a caller's list, so each is run on a list already holding words and
 * compared with its returning form. program_is and packed_program_name are checked to agree with
 * program_name over grids of words and names, and pack_name to keep distinct names apart and give
 * their bytes back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"

namespace {

using block_bad_cmd_shell::command_words;
using block_bad_cmd_shell::is_env_assignment;
using block_bad_cmd_shell::program_name;
using block_bad_cmd_shell::tokenize;
using Strings = std::vector<std::string>;

TEST(ShellTokenize, SplitsAtWhiteSpaceAndDropsQuotes) {
  const struct {
    const char* text;
    Strings expected;
  } cases[] = {
      {"rm '' \"\" x", {"rm", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"a\\ b", {"a\\", "b"}},
      {"'it''s' \"q'q\" 'd\"d'", {"its", "q'q", "d\"d"}},
      {"  a\t\nb\xC2\xA0" "c\xE3\x80\x80" "d  ", {"a", "b", "c", "d"}},
      {"x 'open quote", {"x", "open quote"}},
      {"", {}},
      {"a`b c^d", {"a`b", "c^d"}},
      // Runs of plain bytes end at non-ASCII white space, and invalid bytes stay in words.
      {"ab\xC2\x85" "cd", {"ab", "cd"}},
      {"a\xFF" "b 'c", {"a\xFF" "b", "c"}},
      {"\xC3\xA9'x y'z", {"\xC3\xA9x yz"}},
      // A line continuation is removed (between blanks it is no word); an escaped backslash
      // before a line feed is none.
      {"find . \\\n -name x", {"find", ".", "-name", "x"}},
      {"a\\\nb \\\n\\\n'c'\\\nd", {"ab", "cd"}},
      {"a\\\\\nb", {"a\\\\", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenize(c.text), c.expected) << c.text;
}

// A name starts with an ASCII letter or underscore and goes on with letters, digits or
// underscores; the value may be empty or hold more `=`, and non-ASCII names are rejected.
TEST(ShellAssignment, RecognisesNameEqualsValue) {
  const struct {
    const char* word;
    bool expected;
  } cases[] = {
      {"A=", true},     {"FOO=bar", true}, {"_x1=a=b", true}, {"a=", true},  {"=x", false},
      {"1A=x", false},  {"A-B=x", false},  {"A", false},      {"", false},   {"AB", false},
      {"A.B=x", false}, {"é=x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_env_assignment(c.word), c.expected) << c.word;
}

// The word is unquoted and trimmed, then only its last piece after `/` or `\` is kept, a trailing
// separator being skipped ("dir/sub/" gives "sub"). Only the text after the last dot is dropped
// ("tool.v2" gives "tool"), but a leading dot is kept (".bashrc") and ".." gives "".
TEST(ShellProgramName, TakesLowercaseStemOfLastPiece) {
  const struct {
    const char* word;
    const char* expected;
  } cases[] = {
      {"/usr/bin/Uv.EXE", "uv"}, {"'uv'", "uv"},   {"tool.v2", "tool"},
      {"", ""},                  {"/", ""},        {"'C:\\Tools\\Uv.exe'", "uv"},
      {"  \"'rm'\" ", "rm"},     {"dir/sub/", "sub"}, {"..", ""},
      {".bashrc", ".bashrc"},    {"RM", "rm"},
      // The same word twice in a row, then another: each answer is the word's own.
      {"Bash", "bash"},          {"Bash", "bash"}, {"b\xFF", "b\xEF\xBF\xBD"},
      {"GIT", "git"},
  };
  for (const auto& c : cases) EXPECT_EQ(program_name(c.word), c.expected) << c.word;
}

// Only lowercase `call` at the very start is dropped, as often as it repeats ("A=1 call rm a"
// keeps it). env and its options go but sudo stays, an unreadable env option or `command -v`
// leaves no words, and an input of only assignments gives none.
TEST(ShellCommandWords, DropsCallWordsAssignmentsAndTransparentWrappers) {
  const struct {
    const char* statement;
    Strings expected;
  } cases[] = {
      {"FOO=1 BAR= env -i LANG=C sudo rm x", {"sudo", "rm", "x"}},
      {"env -x rm a", {}},
      {"command -v rm", {}},
      {"exec -a name rm a", {"rm", "a"}},
      {"env -S 'rm -rf' a", {"rm", "-rf", "a"}},
      {"& rm a", {"rm", "a"}},
      {"call call rm a", {"rm", "a"}},
      {"A=1 call rm a", {"call", "rm", "a"}},
      {"env", {}},
      {"A=1 B=2", {}},
      {"", {}},
      {"Call rm", {"Call", "rm"}},
      {"git status", {"git", "status"}},
  };
  for (const auto& c : cases) EXPECT_EQ(command_words(c.statement), c.expected) << c.statement;
}

// The list starts with two stale words, so a size above one means the old contents were kept, and
// ASSERT stops the test there.
TEST(ShellCommandProgramWord, IsTheFirstCommandWordWhenNoWrapperLeads) {
  const char* const texts[] = {
      "", "ls -la", "ls", "  ls  ", "''", "'' ''", "''a b", "a'' b", "\"\" x", "a\"b c\"d e", "x 'open quote",
      "'open quote", "FOO=1 BAR= sudo rm x", "'FOO=1' ls", "FOO='a b' ls", "A=1 call rm a", "call call rm a",
      "call & A=1 B=2 x y", "& rm a", "Call rm", "A=1 B=2", "call", "&", "\xC2\xA0x\xC2\xA0y z", "x\xE3\x80\x80y",
      "\xFF" "ab\xC2\x85" "cd", "\xC3\xA9'x y'z w", "a\\ b", "$(echo $(echo x))", "\t\n ls\ta", "git status",
      "env -i rm a", "A=1 exec rm", "command -v rm", "a`b c^d", "\\\n g\\\nit push", "A=1 \\\n\\\n rm",
      "a\\\\\nb",
  };
  for (const char* text : texts) {
    Strings program = {"left", "over"};
    block_bad_cmd_shell::command_program_word_into(text, program);
    ASSERT_LE(program.size(), 1U) << text;
    // Behind a wrapper the command words are another program's: callers read them all then.
    if (!program.empty() && block_bad_cmd_shell::names_transparent_wrapper(program.front())) continue;
    const Strings all = command_words(text);
    EXPECT_EQ(program, all.empty() ? Strings{} : Strings{all.front()}) << text;
  }
}

}  // namespace

namespace {

// The list starts longer than any result and holds a long word, so any word left over or appended
// shows as a mismatch.
TEST(ShellWordsInto, MatchTheReturningFormsWhateverTheListHeld) {
  const char* const texts[] = {
      "", "ls -la", "  a''b \"c d\"\te\xE2\x80\x83" "f", "FOO=1 env -i BAR=2 rm -rf x", "call & exec -a n prog",
      "env -S 'rm -rf' y", "command -v", "''", "x=1 y=2",
  };
  for (const char* text : texts) {
    Strings words = {"left", "over", "from", "an", "earlier", "statement with a long word"};
    block_bad_cmd_shell::tokenize_into(text, words);
    EXPECT_EQ(words, tokenize(text)) << text;
    words = {"left", "over"};
    block_bad_cmd_shell::command_words_into(text, words);
    EXPECT_EQ(words, command_words(text)) << text;
  }
}

// Every word is paired with every name; "GIT" never matches because program_name lowercases, and
// "" matches only words whose stem is empty.
TEST(ShellProgramIs, AgreesWithProgramName) {
  const char* const words[] = {"git", "GIT", "Git.exe", "/usr/bin/git", "'git'", "C:\\tools\\gh.EXE", "gh", "g",
                               "gitx", "", " git ", "\xC3\xA9git", "a.b.c", "verylongprogramname1234"};
  const char* const names[] = {"git", "gh", "", "a.b", "verylongprogramname1234", "GIT"};
  for (const char* word : words) {
    for (const char* name : names) {
      EXPECT_EQ(block_bad_cmd_shell::program_is(word, name), program_name(word) == name) << word << " / " << name;
    }
  }
}

// Names too long to pack give nullopt on both sides, so the long words here check that the two
// agree there too.
TEST(ShellPackedProgramName, IsProgramNamePacked) {
  const char* const words[] = {"git",  "GIT",      "Git.exe", "/usr/bin/git", "'git'", "C:\\tools\\gh.EXE", "gh",
                               "",     " git ",    "\xC3\xA9git", "a.b.c", "f\\ind", "fifteen-bytes-x",
                               "sixteen-bytes-xx", "/usr/bin/sixteen-bytes-xx", "/usr/bin/fifteen-bytes-x", "x(",
                               "Rust-Analyzer", "a\tb", "'", "\"\"", "/", "..", "x/..", ".hidden",
                               "/usr/bin/Mixed.Case.sh",
                               "/usr/bin/\xC3\xA9t\xC3\xA9", "/bin/\xFF\xFE", "/bin/abcdefghijklm\xFF",
                               "/bin/abcdefghijklmn\xFF", "/bin/abcdefghijklmnop\xFF", "'/opt/GH'", "C:\\X\\Y.Z.EXE",
                               "a-plain-word-of-many-bytes", "'a quoted word of many bytes'", "/very/long/path/to/git"};
  for (const char* word : words) {
    EXPECT_EQ(block_bad_cmd_shell::packed_program_name(word), block_bad_cmd_shell::pack_name(program_name(word)))
        << word;
  }
  // Packing keeps names apart by their bytes and their length.
  using namespace std::string_view_literals;
  // Names with NUL bytes and a trailing NUL must differ from their shorter forms, so a pack cannot
  // be told apart by padding alone.
  const std::string_view names[] = {""sv, "a"sv, "\0"sv, "ab"sv, "a\0"sv, "ab\0c"sv, "git"sv, "fifteen-bytes-x"sv};
  for (const std::string_view a : names) {
    for (const std::string_view b : names) {
      EXPECT_EQ(block_bad_cmd_shell::pack_name(a) == block_bad_cmd_shell::pack_name(b), a == b) << a << " / " << b;
    }
  }
  // "fifteen-bytes-x" packs while this one byte longer does not, so 15 bytes is the most a pack
  // holds.
  EXPECT_EQ(block_bad_cmd_shell::pack_name("sixteen-bytes-xx"), std::nullopt);
  // A packed name gives its bytes back.
  for (const std::string_view name : names) EXPECT_EQ(block_bad_cmd_shell::pack_name(name)->text(), name);
}

}  // namespace
