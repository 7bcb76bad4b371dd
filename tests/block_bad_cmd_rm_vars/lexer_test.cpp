/*
 * Tests the shell lexing layer of the removal guard. mask_heredoc_bodies_preserving_offsets blanks
 * heredoc bodies and comments to spaces while keeping the length, so positions in the masked text
 * line up with the input. split_statements cuts text into statements with their separators and
 * start offsets. lex_words cooks one statement into Words with flags, plus Expansion ranges
 * shifted by a base offset. parse_simple_expansion and push_utf8_char are tested as helpers, and
 * input that cannot be fully read yields std::nullopt.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_bad_cmd_rm_vars/rm_vars.hpp"

namespace {

using namespace block_bad_cmd_rm_vars;

TEST(RmVarsMask, BlanksBodiesAndCommentsKeepingOffsets) {
  // Body lines and the closing delimiter become spaces while line endings stay, and an
  // unterminated heredoc or a bare "<<EOF" is left as it is. With "<<-", a tab-indented delimiter
  // closes the body but a space-indented one does not. Of the two tab cases, which differ only in
  // carriage returns, only the one with CRLF throughout is masked. A comment starts only at a "#"
  // that begins a word and is blanked to the line feed.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"ls -la", "ls -la"},
      {"cat <<EOF\nab\ncd\nEOF\nls", "cat <<EOF\n  \n  \n   \nls"},
      {"cat <<EOF\nab\n", "cat <<EOF\nab\n"},
      {"cat <<EOF", "cat <<EOF"},
      {"cat <<-EOF\nab\n\t\tEOF\r\nls", "cat <<-EOF\nab\n\t\tEOF\r\nls"},
      {"cat <<-EOF\r\nab\r\n\t\tEOF\r\nls", "cat <<-EOF\r\n  \r\n     \r\nls"},
      {"cat <<-EOF\nab\n  EOF\n", "cat <<-EOF\nab\n  EOF\n"},
      {"# don't\nrm x", "       \nrm x"},
      {"echo a # it's\nb", "echo a       \nb"},
      {"echo a#b 'c#d'", "echo a#b 'c#d'"},
      // A comment after a line continuation (one only where it would start at the backslash),
      // and a backquoted command's own comments and bodies.
      {"echo x \\\n#'\n: >x\n#'", "echo x \\\n  \n: >x\n  "},
      {"echo x\\\n#'\n: >x\n#'", "echo x\\\n#'\n: >x\n#'"},
      {"cat <\\\n<E\n'\nE\nls", "cat <\\\n<E\n \n \nls"},
      {"echo `a #'\n: >x\n#'\n`", "echo `a   \n: >x\n  \n`"},
      // A multi-byte character in a body becomes one blank per byte.
      {"cat <<E\n\xC3\xA4\nE", "cat <<E\n  \n "},
      // Long lines, with carriage returns and line feeds kept wherever they stand.
      {"cat <<E\nrm -rf /tmp/a\r\nline two\tx\n\r\r\nE\nls",
       "cat <<E\n" + std::string(13, ' ') + "\r\n" + std::string(10, ' ') + "\n\r\r\n \nls"},
      {"cat <<E\n\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\nE", "cat <<E\n" + std::string(10, ' ') + "\n "},
      {"echo a # a long comment\rhere\nb", "echo a " + std::string(16, ' ') + "\r" + std::string(4, ' ') + "\nb"},
  };
  for (const auto& c : cases) {
    const std::string got = mask_heredoc_bodies_preserving_offsets(c.in);
    EXPECT_EQ(got, c.out) << c.in;
    // Length is checked for every case, including the multi-byte one where five two-byte
    // characters become ten spaces.
    EXPECT_EQ(got.size(), c.in.size());
  }
}

TEST(RmVarsSplit, Separators) {
  // Each statement records the separator that came before it, and the first one gets First.
  const auto s = split_statements("a; b && c || d | e & f");
  ASSERT_TRUE(s);
  const std::vector<std::pair<std::string, StatementSeparator>> expected = {
      {"a", StatementSeparator::First}, {"b", StatementSeparator::Sequence}, {"c", StatementSeparator::And},
      {"d", StatementSeparator::Or},    {"e", StatementSeparator::Pipe},     {"f", StatementSeparator::Background},
  };
  ASSERT_EQ(s->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*s)[i].text, expected[i].first);
    EXPECT_EQ((*s)[i].separator, expected[i].second);
  }
}

TEST(RmVarsSplit, StatementTexts) {
  // Redirections containing "&" (">&", "&>", "<&") stay inside their statement, while a lone "&"
  // ends one. Quotes, escapes, substitutions and backquotes, nested ones included, hide
  // separators. Line feeds and CRLF end a statement. Empty statements are dropped, and empty input
  // gives an empty list, not a failure.
  const struct {
    std::string in;
    std::vector<std::string> texts;
  } cases[] = {
      {"x 2>&1", {"x 2>&1"}},
      {"y &> log", {"y &> log"}},
      // An input duplication is a redirection, whatever its target; a `&` before `<` is not.
      {"cat <&\"${X:-0}\"", {"cat <&\"${X:-0}\""}},
      {"exec 3<&\"${fd[0]}\"; rm -rf \"${X}/y\"", {"exec 3<&\"${fd[0]}\"", "rm -rf \"${X}/y\""}},
      {"a &<in", {"a", "<in"}},
      // An escaped `<` or `>` is a letter: the `&` after it runs the command in the background.
      {"<\\<& rm -rf \"$X\"", {"<\\<", "rm -rf \"$X\""}},
      {"echo \\>& b", {"echo \\>", "b"}},
      {"echo \\\\>&2", {"echo \\\\>&2"}},
      {"echo \"$(a; b)\"; c", {"echo \"$(a; b)\"", "c"}},
      {"(a; b) | c", {"(a; b)", "c"}},
      {"a\nb\r\nc", {"a", "b", "c"}},
      {"a \\; b", {"a \\; b"}},
      {"echo 'x;y' \"p|q\"", {"echo 'x;y' \"p|q\""}},
      {"echo $'it\\'s'; b", {"echo $'it\\'s'", "b"}},
      {"echo \\$'x\\';y", {"echo \\$'x\\'", "y"}},
      {"a \\\n b; c", {"a \\\n b", "c"}},
      // A continuation at a statement's end joins nothing: it is trimmed with its line feed
      // (an escaped backslash is kept).
      {"a \\\n\nb", {"a", "b"}},
      {"a \\\n\\\n;b", {"a", "b"}},
      {"a\\\\\nb", {"a\\\\", "b"}},
      {"echo `a; b` c; d", {"echo `a; b` c", "d"}},
      {"echo \"`echo \"`\"; e", {"echo \"`echo \"`\"", "e"}},
      {";;  ; a", {"a"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto s = split_statements(c.in);
    // Every case here must split; unreadable inputs are covered by the next test.
    ASSERT_TRUE(s) << c.in;
    std::vector<std::string> got;
    for (const auto& st : *s) got.emplace_back(st.text);
    EXPECT_EQ(got, c.texts) << c.in;
  }
}

TEST(RmVarsSplit, Failures) {
  // An open single, double or ANSI-C quote, an unclosed parenthesis or backquote, and a trailing
  // backslash each fail the whole split.
  for (const std::string in : {"echo 'unterminated", "echo (a", "echo \"x", "echo x\\", "echo $'a", "echo `a"}) {
    EXPECT_FALSE(split_statements(in)) << in;
  }
}

TEST(RmVarsSplit, StartsPointAtFirstByte) {
  // Starts skip leading blanks: "rm x" begins at 2, and after the ";" at 6, three blanks put "rm
  // y" at 10.
  const auto s = split_statements("  rm x;   rm y");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 2u);
  EXPECT_EQ((*s)[0].start, 2u);
  EXPECT_EQ((*s)[1].start, 10u);
}

// Every flag defaults to false, so a case lists the text and, by position, the flags up to the
// last one that is set.
struct WordExpect {
  std::string text;
  bool dynamic = false;
  bool unmodelled = false;
  bool brace = false;
  bool tilde = false;
  bool ansi_c = false;
};

TEST(RmVarsLex, CookedTextAndFlags) {
  // Cooked text drops quotes and writes each simple expansion as "${NAME}", however it was
  // spelled. Inside double quotes, a backslash before an ordinary letter stays ("\\g"). tilde is
  // set only for a leading unquoted "~", and brace only for an unquoted group. unmodelled marks an
  // operator form such as ":-", and ansi_c marks decoded "$'...'" text, including text inside
  // double quotes.
  const struct {
    std::string in;
    std::vector<WordExpect> words;
  } cases[] = {
      {"rm -rf \"$DIR/x\"", {{"rm"}, {"-rf"}, {"${DIR}/x"}}},
      {"rm ''", {{"rm"}, {""}}},
      {"a\\ b 'c d' \"e\\\"f\\g\"", {{"a b"}, {"c d"}, {"e\"f\\g"}}},
      {"$'/tmp\\x2fa'", {{"/tmp/a", false, false, false, false, true}}},
      {"$'\\t\\u00e4\\101\\q'", {{"\t\xC3\xA4" "A\\q", false, false, false, false, true}}},
      {"\"${X:-/}\"", {{"${X:-/}", true, true}}},
      {"{a,b}", {{"{a,b}", true, false, true}}},
      {"${X}", {{"${X}"}}},
      {"~/x", {{"~/x", false, false, false, true}}},
      {"A=~/x", {{"A=~/x", true}}},
      {"\"~\"", {{"~"}}},
      {"$1 $?", {{"$1", true}, {"$?", true}}},
      {"$(pwd)/x", {{"$(pwd)/x", true}}},
      {"`pwd`", {{"`pwd`", true}}},
      {"<(ls)", {{"<(ls)", true}}},
      {"'a\"b' \"a'b\"", {{"a\"b"}, {"a'b"}}},
      // A line continuation is no character of the word.
      {"$BUILD\\\n/*", {{"${BUILD}/*"}}},
      {"\"a\\\nb\"", {{"ab"}}},
      {"'a\\\nb'", {{"a\\\nb"}}},
      {"$BU\\\nILD/x", {{"${BUILD}/x"}}},
      {"${A\\\nB}x", {{"${AB}x"}}},
      // Between blanks it stands for nothing: no word.
      {"a \\\n b", {{"a"}, {"b"}}},
      {"a \\\n\\\n b", {{"a"}, {"b"}}},
      // Characters beyond ASCII, in and out of quotes and escaped.
      {"a\xC3\xA9" "b '\xC3\xA9' \"\xC3\xA9\" \"\\\xC3\xA9\"", {{"a\xC3\xA9" "b"}, {"\xC3\xA9"}, {"\xC3\xA9"}, {"\\\xC3\xA9"}}},
      // Blanks, `~` and braces mean nothing inside double quotes; `$'…'` is decoded there too.
      {"a  \t b", {{"a"}, {"b"}}},
      {"\"~ {a} a=~\"", {{"~ {a} a=~"}}},
      {"\"a $'b\\x41'\"", {{"a bA", false, false, false, false, true}}},
      {"\"<(a) `b`\"", {{"<(a) `b`", true}}},
      {"x=a~ $${a} }", {{"x=a~"}, {"$${a}", true}, {"}", true}}},
      {"'a b'\\ c\\\"d", {{"a b c\"d"}}},
  };
  for (const auto& c : cases) {
    const auto words = lex_words(c.in, 0);
    ASSERT_TRUE(words) << c.in;
    ASSERT_EQ(words->size(), c.words.size()) << c.in;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      const Word& w = (*words)[i];
      const WordExpect& e = c.words[i];
      EXPECT_EQ(w.text, e.text) << c.in;
      EXPECT_EQ(w.dynamic, e.dynamic) << c.in << " word " << i;
      EXPECT_EQ(w.unmodelled_parameter, e.unmodelled) << c.in << " word " << i;
      EXPECT_EQ(w.brace, e.brace) << c.in << " word " << i;
      EXPECT_EQ(w.tilde, e.tilde) << c.in << " word " << i;
      EXPECT_EQ(w.ansi_c, e.ansi_c) << c.in << " word " << i;
    }
  }
}

TEST(RmVarsLex, ExpansionRanges) {
  const std::string statement = "rm -rf \"$DIR/x\" ${B}y $C";
  // The base 100 is added to the source offsets start and end, so the statement is sliced at start
  // - 100. cooked_start and cooked_end index the word's cooked text instead.
  const auto words = lex_words(statement, 100);
  ASSERT_TRUE(words);
  ASSERT_EQ(words->size(), 5u);
  const Expansion& dir = (*words)[2].expansions.at(0);
  EXPECT_EQ(dir.name, "DIR");
  EXPECT_EQ(statement.substr(dir.start - 100, dir.end - dir.start), "$DIR");
  EXPECT_EQ((*words)[2].text.substr(dir.cooked_start, dir.cooked_end - dir.cooked_start), "${DIR}");
  EXPECT_TRUE(dir.quoted);
  const Expansion& b = (*words)[3].expansions.at(0);
  EXPECT_EQ(statement.substr(b.start - 100, b.end - b.start), "${B}");
  EXPECT_FALSE(b.quoted);
  EXPECT_EQ((*words)[4].expansions.at(0).name, "C");
  // A continuation inside the name belongs to the expansion's source range.
  const auto joined = lex_words("$BU\\\nILD/x", 0);
  ASSERT_TRUE(joined);
  // "$BU\\\nILD" spans eight bytes ($, B, U, backslash, line feed, I, L, D), so end is 8.
  EXPECT_EQ(joined->at(0).expansions.at(0).end, 8u);
}

// "$'a\\'b' $'c" fails because the escaped apostrophe does not close the first quote, which leaves
// "$'c" open. A byte that continues no character fails in every quoting context.
TEST(RmVarsLex, Failures) {
  // An open quote, a trailing backslash, and a byte that continues no character.
  for (const std::string in : {"rm a\\", "rm \"a", "rm 'a", "rm $'a", "$'a\\'b' $'c", "a\x80", "'\x80'", "\"\x80\"",
                               "\\\x80", "\xC3\xA9\x80"}) {
    EXPECT_FALSE(lex_words(in, 0)) << in;
  }
}

TEST(RmVarsLex, SimpleExpansions) {
  // Only a bare name, or a braced name or number, is simple; "$1", an operator form, a lone "$"
  // and "${}" give nullopt. end is one past the expansion. A continuation inside a name joins it
  // ("AB", end 5), while one followed by "/" ends the name at 2.
  const struct {
    std::string text;
    std::size_t at;
    std::optional<std::string> name;
    std::size_t end;
  } cases[] = {
      {"$HOME/x", 0, "HOME", 5}, {"${HOME}/x", 0, "HOME", 7}, {"${1}", 0, "1", 4},  {"$_x", 0, "_x", 3},
      {"$1", 0, std::nullopt, 0}, {"${X:-a}", 0, std::nullopt, 0}, {"$", 0, std::nullopt, 0},
      {"${}", 0, std::nullopt, 0}, {"a$B", 1, "B", 3},             {"$A\\\nB", 0, "AB", 5},
      {"$A\\\n/", 0, "A", 2},
  };
  for (const auto& c : cases) {
    const auto got = parse_simple_expansion(c.text, c.at);
    ASSERT_EQ(got.has_value(), c.name.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->name, *c.name) << c.text;
      EXPECT_EQ(got->end, c.end) << c.text;
    }
  }
}

TEST(RmVarsLex, PushUtf8Char) {
  const std::string text = "a\xC3\xA4";
  std::string out;
  std::size_t i = 0;
  // Each call copies one whole character and moves the index past it, here to 1 and then 3.
  EXPECT_TRUE(push_utf8_char(text, i, out));
  EXPECT_TRUE(push_utf8_char(text, i, out));
  EXPECT_EQ(out, text);
  EXPECT_EQ(i, 3u);
  // At the end of the text nothing is copied.
  EXPECT_FALSE(push_utf8_char(text, i, out));
  std::size_t middle = 2;
  // Starting on a continuation byte fails and leaves the output as it was.
  EXPECT_FALSE(push_utf8_char(text, middle, out));
  EXPECT_EQ(out, text);
}

TEST(RmVarsLex, LargeStatement) {
  std::string text;
  // 100000 words of 10 bytes each, about a megabyte; each cooks to "${A}/xy" once its quotes are
  // dropped.
  for (int i = 0; i < 100000; ++i) text += "\"$A\"/x'y' ";
  const auto words = lex_words(text, 0);
  ASSERT_TRUE(words);
  EXPECT_EQ(words->size(), 100000u);
  EXPECT_EQ(words->back().text, "${A}/xy");
}

}  // namespace
