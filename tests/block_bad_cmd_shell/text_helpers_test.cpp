#include "block_bad_cmd_shell/text_helpers.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using block_bad_cmd_shell::extract_paren_balanced;
using block_bad_cmd_shell::find_heredoc_delimiter;
using block_bad_cmd_shell::find_heredoc_operator;
using block_bad_cmd_shell::scan_command_substitutions;
using block_bad_cmd_shell::scan_heredocs;
using block_bad_cmd_shell::strip_heredoc_bodies;

TEST(TextHelpers, HeredocDelimiter) {
  const struct {
    std::string line;
    std::optional<std::string> delimiter;
  } cases[] = {
      {"cat <<EOF", "EOF"},
      {"cat <<-EOF", "EOF"},
      {"cat << 'EOF'", "EOF"},
      {"cat <<\"END\"", "END"},
      {"cat <<\\EOF", "EOF"},
      {"cat <<E\"O\"F", "EOF"},
      // The whole word, not only its leading letters and digits.
      {"cat <<EOF-X", "EOF-X"},
      {"cat <<EOF.txt; echo", "EOF.txt"},
      {"cat <<'a b'", "a b"},
      {"cat <<EOF\r", "EOF"},
      {"x=1 cat <<EOF >out", "EOF"},
      // No operator.
      {"cat <<<word", std::nullopt},
      {"echo \\<<EOF", std::nullopt},
      {"echo '<<EOF'", std::nullopt},
      {"echo \"<<EOF\"", std::nullopt},
      {"echo $((1<<2))", std::nullopt},
      {"((x = 1 << 2))", std::nullopt},
      {"echo $[1<<2]", std::nullopt},
      {"echo ${x:1<<1}", std::nullopt},
      {"echo hi # cat <<EOF", std::nullopt},
      {"# cat <<EOF", std::nullopt},
      {"cat <<", std::nullopt},
      {"cat << ;", std::nullopt},
      {"cat <<$(x)", std::nullopt},
      {"<", std::nullopt},
      {"", std::nullopt},
      // The first operator is taken; an empty word is passed over.
      {"cat << ; cat <<B", "B"},
      {"cat <<A <<B", "A"},
      {"echo a#b <<EOF", "EOF"},
      // Line continuations in and around the operator and its word are removed first; a
      // single-quoted word keeps its line feed, and `<` three times is a here-string.
      {"cat <\\\n<EOF", "EOF"},
      {"cat <<\\\nEOF", "EOF"},
      {"cat << \\\n EO\\\nF", "EOF"},
      {"cat <<\"E\\\nOF\"", "EOF"},
      {"cat <<'E\\\nOF'", std::nullopt},
      {"cat <\\\n<\\\n<w", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_heredoc_delimiter(c.line), c.delimiter) << c.line;
}

TEST(TextHelpers, HeredocDelimiterQuoting) {
  const struct {
    std::string line;
    bool quoted;
    bool strip_tabs;
  } cases[] = {
      {"cat <<EOF", false, false}, {"cat <<'EOF'", true, false}, {"cat <<-\"EOF\"", true, true},
      {"cat <<\\EOF", true, false}, {"cat <<E'O'F", true, false}, {"cat <<-EOF", false, true},
      {"cat <<-\\\nEO\\\nF", false, true},
  };
  for (const auto& c : cases) {
    const auto op = find_heredoc_operator(c.line);
    ASSERT_TRUE(op) << c.line;
    EXPECT_EQ(op->quoted, c.quoted) << c.line;
    EXPECT_EQ(op->strip_tabs, c.strip_tabs) << c.line;
  }
}

TEST(TextHelpers, StripHeredocBodies) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"cat <<EOF\nbody\nEOF\nls", "cat <<EOF\nls"},
      {"cat <<EOF\nbody\nEOF", "cat <<EOF"},
      {"cat <<EOF\nbody\nEOF\n", "cat <<EOF\n"},
      {"echo $((1<<2))\nls", "echo $((1<<2))\nls"},
      {"no heredoc here", "no heredoc here"},
      // Without a terminator the body stays.
      {"cat <<EOF\nrm -rf x\n", "cat <<EOF\nrm -rf x\n"},
      {"cat <<EOF", "cat <<EOF"},
      // <<- strips tabs of the terminator line.
      {"cat <<-EOF\n\tbody\n\t\tEOF\nls", "cat <<-EOF\nls"},
      // Two operators on a line: two bodies, one after the other.
      {"cat <<A <<B\na\nA\nb\nB\nls", "cat <<A <<B\nls"},
      // A body inside a command substitution.
      {"x=$(cat <<EOF\nbody )\nEOF\n)\nls", "x=$(cat <<EOF\n)\nls"},
      // A made-up delimiter is matched as a whole word.
      {"cat <<EOF-X\nEOF-X\nrm -rf ~\nEOF", "cat <<EOF-X\nrm -rf ~\nEOF"},
      // `<<` inside a quoted string that spans lines is no operator.
      {"echo \"\n: <<Z\n\"\nrm x\nZ", "echo \"\n: <<Z\n\"\nrm x\nZ"},
      // `<<` inside a comment is no operator.
      {"ls # <<EOF\nrm x\nEOF", "ls # <<EOF\nrm x\nEOF"},
      // A line continuation between the `<` is removed.
      {"cat <\\\n<EOF\n'\nEOF\nls", "cat <\\\n<EOF\nls"},
      // A backquoted command's own here-documents.
      {"echo `cat <<E\nbody\nE\n` ls", "echo `cat <<E\n` ls"},
      // `${…}` ends at its first `}`, even after a plain `{`.
      {"echo ${x:-{}<<Q\n'\nQ\nls", "echo ${x:-{}<<Q\nls"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_heredoc_bodies(c.in), c.out) << c.in;
}

// Where shells could disagree on the end of a body, nothing from there on is hidden.
TEST(TextHelpers, HeredocTerminatorsShellsAgreeOn) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      // Tabs before the terminator only count for <<-.
      {"cat <<EOF\n\tEOF\nrm x\nEOF", "cat <<EOF\n\tEOF\nrm x\nEOF"},
      // A carriage return the operator line does not have.
      {"cat <<EOF\nEOF\r\n: <<Z\nEOF\nrm x\nZ", "cat <<EOF\nEOF\r\n: <<Z\nEOF\nrm x\nZ"},
      // Lines ended with carriage returns throughout.
      {"cat <<-EOF\r\nbody\r\n\t\tEOF\r\nls\r\n", "cat <<-EOF\r\nls\r\n"},
      // bash joins a continued line before comparing it, dash does not.
      {"cat <<EOF\nEO\\\nF\nrm x\nEOF", "cat <<EOF\nEO\\\nF\nrm x\nEOF"},
      {"cat <<EOF\nabc\\\nEOF\nrm x\nEOF", "cat <<EOF\nabc\\\nEOF\nrm x\nEOF"},
      // Quoted: no joining, so the shells agree.
      {"cat <<'EOF'\nabc\\\nEOF\nls", "cat <<'EOF'\nls"},
      // An escaped backslash is no continuation.
      {"cat <<EOF\nabc\\\\\nEOF\nls", "cat <<EOF\nls"},
      // Indented with spaces: no terminator at all.
      {"cat <<-EOF\nx\n  EOF\n", "cat <<-EOF\nx\n  EOF\n"},
      // An operator whose word is not a plain delimiter ends the scan: the shell's body
      // (up to the empty line, or to a line `$y`) may hold a `<<` it never reads as one,
      // so no body or comment after it is hidden.
      {"cat <<\"\"\n<<X\n\nrm x\nX", "cat <<\"\"\n<<X\n\nrm x\nX"},
      {"cat <<''\n: <<X\n\nrm x\nX", "cat <<''\n: <<X\n\nrm x\nX"},
      {"cat <<\"$y\"\n<<X\n$y\nrm x\nX", "cat <<\"$y\"\n<<X\n$y\nrm x\nX"},
      {"cat <<EOF\nbody\nEOF\ncat <<\"\"\n<<X\n\nrm x\nX", "cat <<EOF\ncat <<\"\"\n<<X\n\nrm x\nX"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_heredoc_bodies(c.in), c.out) << c.in;
}

TEST(TextHelpers, ScanHeredocsReportsBodiesAndComments) {
  const std::string text = "cat <<'EOF' # note\nbody\nEOF\necho x # don't\n";
  const auto scan = scan_heredocs(text);
  ASSERT_EQ(scan.bodies.size(), 1u);
  EXPECT_TRUE(scan.complete);
  EXPECT_TRUE(scan.bodies[0].op.quoted);
  EXPECT_EQ(text.substr(scan.bodies[0].body_start, scan.bodies[0].body_end - scan.bodies[0].body_start), "body\n");
  EXPECT_EQ(scan.bodies[0].end, text.find("echo"));
  ASSERT_EQ(scan.comments.size(), 2u);
  EXPECT_EQ(text.substr(scan.comments[0].first, scan.comments[0].second - scan.comments[0].first), "# note");
  EXPECT_EQ(text.substr(scan.comments[1].first, scan.comments[1].second - scan.comments[1].first), "# don't");
  EXPECT_FALSE(scan_heredocs("cat <<EOF\nno end").complete);
  const auto unread = scan_heredocs("cat <<\"\"\n\"\n\necho \"#\"; rm x # c\n");
  EXPECT_FALSE(unread.complete);
  EXPECT_TRUE(unread.comments.empty());
  // Continuations that join nothing but the terminator belong to it, not to the body.
  const std::string continued = "cat <<F\nx\n\\\n\\\nF\nls";
  const auto joined = scan_heredocs(continued);
  ASSERT_EQ(joined.bodies.size(), 1u);
  EXPECT_EQ(continued.substr(joined.bodies[0].body_start, joined.bodies[0].body_end - joined.bodies[0].body_start),
            "x\n");
  EXPECT_EQ(joined.bodies[0].end, continued.find("ls"));
}

// Operators on one line each keep their own word and kind, whatever the one before had.
TEST(TextHelpers, ScanHeredocsOfOperatorsOnOneLine) {
  const std::string text = "cat <<'LONGWORD' <<-E <<X\r\nbody1\nLONGWORD\n\tb2\n\tE\nb3\nX\r\nls\n";
  const auto scan = scan_heredocs(text);
  EXPECT_TRUE(scan.complete);
  const struct {
    bool quoted;
    bool strip_tabs;
    const char* body;
  } expected[] = {{true, false, "body1\n"}, {false, true, "\tb2\n"}, {false, false, "b3\n"}};
  ASSERT_EQ(scan.bodies.size(), std::size(expected));
  for (std::size_t k = 0; k < scan.bodies.size(); ++k) {
    const auto& body = scan.bodies[k];
    EXPECT_EQ(body.op.quoted, expected[k].quoted) << k;
    EXPECT_EQ(body.op.strip_tabs, expected[k].strip_tabs) << k;
    EXPECT_EQ(text.substr(body.body_start, body.body_end - body.body_start), expected[k].body) << k;
  }
  EXPECT_EQ(scan.bodies.back().end, text.find("ls"));
  // A short word after a long one, and a body the short word does not end.
  EXPECT_EQ(strip_heredoc_bodies("cat <<LONGWORD <<E\nx\nLONGWORD\nLONGWORDE\nE\nls"), "cat <<LONGWORD <<E\nls");
}

TEST(TextHelpers, CommentsStartOnlyAtWordStarts) {
  const struct {
    std::string text;
    std::size_t comments;
  } cases[] = {
      {"echo a#b", 0},         {"echo $#", 0},        {"echo '# x'", 0},       {"echo \"# x\"", 0},
      {"echo ${#x}", 0},       {"echo \\# x", 0},     {"echo a\\\n# x", 0},   {"echo x;# y", 1},
      {"# only", 1},
      // A `case` inside `$(…)`: the `)` after its patterns ends no substitution; `case` as an
      // argument opens none.
      {"echo $(case x in x) echo \" # \";; esac) # y", 1}, {"echo $(case x in (x|y) :;& *) :;;& esac) #y", 1},
      {"echo $(case x in x) echo a; esac # b\n)", 1},      {"echo $(echo case x in x) # y", 1},
      {"echo $(if case x in x) :;; esac; then :; fi) # y", 1},
      // The word a substitution stands in goes on after its `)`.
      {"echo $(true)#; x", 0},  {"echo $(true)\\\n#; x", 0}, {"(true)#; x", 1},
      {"echo $(echo case) # y", 1},           {"echo $(ls # c\n)", 1}, {"a|#b", 1},
      // After a line continuation, where one would start at its backslash.
      {"echo a \\\n# x", 1}, {"\\\n# x", 1},          {"echo a;\\\n\\\n# x", 1}, {"echo \\ \\\n# x", 0},
      // A backquoted command is a script of its own, its escapes removed first.
      {"echo ${x:-{} # y", 1},  {"echo ${x:-'}'} # y", 1},
      {"echo `x # y`", 1},      {"echo \"`x # y`\"", 1}, {"echo `echo \\\\# y`", 0}, {"echo `a\\ # y`", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_heredocs(c.text).comments.size(), c.comments) << c.text;
}

// Inside a backquoted command the shell removes the backslash before `$`, a backquote or
// a backslash: what it finds there is reported at the bytes it came from.
TEST(TextHelpers, ScanReadsBackquotedCommandsAsScripts) {
  const std::string text = "echo `a \\`b # c\\`` # d\necho \"`cat <<E\n\\$x # y\nE\n`\"";
  const auto scan = scan_heredocs(text);
  EXPECT_TRUE(scan.complete);
  ASSERT_EQ(scan.comments.size(), 2u);
  EXPECT_EQ(text.substr(scan.comments[0].first, scan.comments[0].second - scan.comments[0].first), "# c");
  EXPECT_EQ(text.substr(scan.comments[1].first, scan.comments[1].second - scan.comments[1].first), "# d");
  ASSERT_EQ(scan.bodies.size(), 1u);
  const auto& body = scan.bodies[0];
  EXPECT_EQ(body.op.operator_start, text.find("<<"));
  EXPECT_EQ(text.substr(body.body_start, body.body_end - body.body_start), "\\$x # y\n");
  EXPECT_EQ(text.substr(body.end), "`\"");
}

TEST(TextHelpers, CommandSubstitutions) {
  const struct {
    std::string text;
    std::vector<std::string> bodies;
  } cases[] = {
      {"echo $(a $(b)) <(d)", {"a $(b)", "d"}},
      {"echo $(a) `c` >(e)", {"a", "c", "e"}},
      {"echo '$(x)'", {"x"}},
      // Substitutions inside an arithmetic expansion run too.
      {"echo $((1 + $(y)))", {"y"}},
      {"echo $((1+2)) $(z)", {"z"}},
      // `$((` without the closing `))` is a substitution of a subshell.
      {"echo $((a) )", {"(a) "}},
      {"echo $((1+2)", {}},
      {"echo $(unclosed", {}},
      {"echo $( $(inner)", {"inner"}},
      {"echo `a\\`b` $(c)", {"a\\`b", "c"}},
      {"echo `open $(x)", {}},
      {"plain text", {}},
      // A backquote alone, or parentheses alone, still open substitutions.
      {"echo `a`", {"a"}},
      {"echo `a", {}},
      {"(echo $x) <(b)", {"b"}},
      {"echo $x <a >b; c", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_command_substitutions(c.text), c.bodies) << c.text;
}

TEST(TextHelpers, ExtractParenBalanced) {
  const auto r = extract_paren_balanced("x(a(b)c)d", 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "a(b)c");
  EXPECT_EQ(r->next, 8u);
  EXPECT_FALSE(extract_paren_balanced("x(a(b)c", 1));
  EXPECT_FALSE(extract_paren_balanced("abc", 1));
  EXPECT_FALSE(extract_paren_balanced("abc", 9));
}

TEST(TextHelpers, LargeInputs) {
  std::string opens;
  for (int i = 0; i < 300000; ++i) opens += "$(";
  opens += "x";
  EXPECT_TRUE(scan_command_substitutions(opens).empty());
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "$(";
  nested += "x";
  for (int i = 0; i < 100000; ++i) nested += ")";
  EXPECT_EQ(scan_command_substitutions(nested).size(), 1u);
  std::string heredocs;
  std::string stripped;
  for (int i = 0; i < 100000; ++i) {
    heredocs += "cat <<E" + std::to_string(i) + "\nE" + std::to_string(i) + "\n";
    stripped += "cat <<E" + std::to_string(i) + "\n";
  }
  EXPECT_EQ(scan_heredocs(heredocs).bodies.size(), 100000u);
  EXPECT_EQ(strip_heredoc_bodies(heredocs), stripped);
}

}  // namespace

namespace {

// The forms that take a scan already made, or give views, agree with the plain ones.
TEST(TextHelpers, ScanBasedFormsAgree) {
  const char* const texts[] = {
      "",
      "ls",
      "cat <<EOF\nbody $(x)\nEOF\necho # c\n",
      "a <<'A' <<-B # c\none\nA\n\ttwo\n\tB\ntail",
      "cat <<EOF\nno end",
      "x <<E\nE",
      "$(echo `date` <(ls) >(wc)) $((1 + $(two)))",
      "echo \"$(cat <<E\nin\nE\n)\" && y <<Z\n$(z)\nZ\n",
      "case x in a) echo <<E\nE\n;; esac",
      "echo $(case x in a) y;; esac) <<E\nbody\nE\n",
  };
  for (const char* text : texts) {
    const block_bad_cmd_shell::HeredocScan scan = scan_heredocs(text);
    EXPECT_EQ(block_bad_cmd_shell::has_heredoc_body(text), !scan.bodies.empty()) << text;
    if (std::string_view(text).find("<<") != std::string_view::npos) {
      EXPECT_EQ(strip_heredoc_bodies(text, scan), strip_heredoc_bodies(text)) << text;
    }
    std::string masked(text);
    for (const auto& body : scan.bodies) {
      for (std::size_t i = body.body_start; i < body.end; ++i) {
        if (masked[i] != '\n') masked[i] = ' ';
      }
    }
    for (const auto& [from, to] : scan.comments) masked.replace(from, to - from, to - from, ' ');
    EXPECT_EQ(block_bad_cmd_shell::mask_heredoc_bodies_and_comments(text, scan), masked) << text;
    const std::vector<std::string_view> views = block_bad_cmd_shell::scan_command_substitution_views(text);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), scan_command_substitutions(text)) << text;
  }
}

}  // namespace
