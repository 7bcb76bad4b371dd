#include "block_bad_cmd_shell/shell_reading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using block_bad_cmd_shell::read_shell;
using block_bad_cmd_shell::ShellCommand;
using block_bad_cmd_shell::ShellContext;
using block_bad_cmd_shell::ShellReading;
using Strings = std::vector<std::string>;

// One command on one line: `{assignment}` each, then the cooked words joined by `,`, then
// each redirection as ` [fd]op target`.
std::string render(const ShellCommand& command) {
  std::string out;
  for (const auto& a : command.assignments) out += (out.empty() ? "{" : " {") + a.cooked + "}";
  for (std::size_t k = 0; k < command.words.size(); ++k) {
    out += k > 0 ? "," : (out.empty() ? "" : " ");
    out += command.words[k].cooked;
  }
  for (const auto& r : command.redirections) {
    out += " ";
    if (r.fd >= 0) out += std::to_string(r.fd);
    out += r.op;
    out += r.target.cooked;
  }
  return out;
}

Strings rendered(const ShellReading& reading) {
  Strings out;
  for (const ShellCommand& c : reading.commands) out.push_back(render(c));
  return out;
}

struct ReadCase {
  const char* text;
  Strings commands;
  bool complete = true;
};

TEST(ShellReading, CommandsAsTheShellReadsThem) {
  const ReadCase cases[] = {
      // Separators, a lone `&` among them.
      {"a; b && c || d | e |& f", {"a", "b", "c", "d", "e", "f"}},
      {"sleep 1 & rm -rf x", {"sleep,1", "rm,-rf,x"}},
      {"a &\nb", {"a", "b"}},
      {"a & ", {"a"}},
      {"", {}},
      {" \n ;", {}},
      // Comments begin a word only.
      {"ls #'\ncurl x", {"ls", "curl,x"}},
      {"echo a#b # c", {"echo,a#b"}},
      // Quotes, escapes and ANSI-C strings.
      {"echo 'a b' \"c d\" e\\ f", {"echo,a b,c d,e f"}},
      {"c\\url $'\\x63url' $'\\''", {"curl,curl,'"}},
      {"echo $'\\''\ncurl x\n#'", {"echo,'", "curl,x"}},
      {"echo \"a\\\"b\\$c\\x\"", {"echo,a\"b$c\\x"}},
      {"X=1\\ y curl x", {"{X=1 y} curl,x"}},
      {"X=1 Y= cmd a=b", {"{X=1} {Y=} cmd,a=b"}},
      {"a=(1 2) b+=3 c[1]=x env", {"{a=(1 2)} {b+=3} {c[1]=x} env"}},
      // Quotes inside substitutions open a new context.
      {"rm -rf /usr; echo \"$(echo \"'\")\"", {"rm,-rf,/usr", "echo,$(echo \"'\")", "echo,'"}},
      {"rm -rf ~; echo \"${x//'\"'/}\"", {"rm,-rf,~", "echo,${x//'\"'/}"}},
      // Backslash-newline joins lines outside single quotes.
      {"rm -rf ~ \\\n#'", {"rm,-rf,~"}},
      {"echo x \\\n#'\ncurl x\n#'", {"echo,x", "curl,x"}},
      {"echo x\\\n#;curl x", {"echo,x#", "curl,x"}},
      {"r\\\nm -rf /u\\\nsr", {"rm,-rf,/usr"}},
      {"echo 'a\\\nb'", {"echo,a\\\nb"}},
      // A redirection ends the word before it.
      {"rm -rf /usr</dev/null", {"rm,-rf,/usr </dev/null"}},
      {"rm -rf ~</dev/null", {"rm,-rf,~ </dev/null"}},
      {"rm -rf /usr&>/dev/null", {"rm,-rf,/usr &>/dev/null"}},
      {"find /</dev/null -name x", {"find,/,-name,x </dev/null"}},
      {"2>/dev/null bash -c x", {"bash,-c,x 2>/dev/null"}},
      {"a 2>&1 >|f <>g >>h &>>i 3<&0 {fd}>j", {"a 2>&1 >|f <>g >>h &>>i 3<&0 0>j"}},
      {"echo 2 >x", {"echo,2 >x"}},
      {"<<<'rm -rf ~' sh", {"sh <<<rm -rf ~"}},
      {"cat <(ls) >(wc)", {"cat,<(ls),>(wc)", "ls", "wc"}},
      // Reserved words in front of the command.
      {"! find / -name x", {"find,/,-name,x"}},
      {"if true; then find / -name x; elif a; then b; else c; fi", {"true", "find,/,-name,x", "a", "b", "c"}},
      {"while read l; do rm \"$l\"; done < list", {"read,l", "rm,$l"}},
      {"until false\ndo x\ndone", {"false", "x"}},
      {"for f in a b; do echo $f; done", {"echo,$f"}},
      {"for ((i=0; i<3; i++)); do echo $i; done", {"echo,$i"}},
      {"{ cd /tmp; } > log", {"cd,/tmp"}},
      {"time -p bash -c 'rm -rf ~'", {"bash,-c,rm -rf ~"}},
      {"time -- ls", {"ls"}},
      {"coproc ls -l", {"ls,-l"}},
      {"coproc NAME { ls; }", {"ls"}},
      {"[[ a < b && -n $x ]] && ls", {"[[,a,<,b,&&,-n,$x,]]", "ls"}},
      {"(( x > 1 )) && ls", {"ls"}},
      // Case items and function bodies are statements.
      {"case $x in a|b) rm a;; (c) rm c;& *) rm d;;& esac; ls", {"rm,a", "rm,c", "rm,d", "ls"}},
      {"case x\nin\n a) one\n ;;\n b) two\nesac", {"one", "two"}},
      {"f() { find / -name x; }; f", {"find,/,-name,x", "f"}},
      {"function g { ls; }", {"ls"}},
      {"function h() ( pwd )", {"pwd"}},
      // Here-documents: bodies are not commands; several on one line.
      {"cat <<EOF\nrm -rf /\nEOF\nls", {"cat <<EOF", "ls"}},
      {"<<EOF bash\nrm -rf /usr\nEOF", {"bash <<EOF"}},
      {"cat <<-'E' <<\"F\"\n\tone\n\tE\ntwo\nF\nls", {"cat <<-E <<F", "ls"}},
      {"cat <<E; ls\nbody\nE\npwd", {"cat <<E", "ls", "pwd"}},
      // Substitutions, nested, read with their depth.
      {"echo $(a $(b `c`))", {"echo,$(a $(b `c`))", "a,$(b `c`)", "b,`c`", "c"}},
      {"echo `echo \\`id\\``", {"echo,`echo \\`id\\``", "echo,`id`", "id"}},
      {"x=$((1 + $(id)))", {"{x=$((1 + $(id)))}", "id"}},
      {"echo ${x:-$(rm -rf /usr)}", {"echo,${x:-$(rm -rf /usr)}", "rm,-rf,/usr"}},
      // What cannot be read to its end.
      {"echo 'open", {"echo,open"}, false},
      {"echo \"$(rm -rf /usr", {"echo,$(rm -rf /usr", "rm,-rf,/usr"}, false},
      {"cat <<EOF\nno end", {"cat <<EOF"}, false},
      {"cat <<EOF", {"cat <<EOF"}, false},
      {"a )", {"a"}, false},
      {"&>/dev/null rm -rf /usr", {"rm,-rf,/usr &>/dev/null"}},
      {"sudo rm -rf /usr</dev/null", {"sudo,rm,-rf,/usr </dev/null"}},
      {"bash -c 'rm -rf /usr</dev/null'", {"bash,-c,rm -rf /usr</dev/null"}},
      {"echo $(rm -rf /usr>/dev/null)", {"echo,$(rm -rf /usr>/dev/null)", "rm,-rf,/usr >/dev/null"}},
  };
  for (const ReadCase& c : cases) {
    const ShellReading reading = read_shell(c.text);
    EXPECT_EQ(rendered(reading), c.commands) << c.text;
    EXPECT_EQ(reading.complete, c.complete) << c.text;
    // The streaming reading hands out the same commands.
    ShellReading streamed;
    streamed.complete = block_bad_cmd_shell::for_each_shell_command(c.text, [&](const ShellCommand& command) {
      streamed.commands.push_back(command);
      return true;
    });
    EXPECT_EQ(rendered(streamed), c.commands) << c.text;
    EXPECT_EQ(streamed.complete, c.complete) << c.text;
  }
}

TEST(ShellReading, HereDocumentBodiesAndHereStrings) {
  const std::string text = "cat <<A <<-B; bash <<<\"x $y\"\none\n\tA\nA\n\ttwo\n\tB\n";
  const ShellReading reading = read_shell(text);
  ASSERT_EQ(reading.commands.size(), 2u);
  ASSERT_EQ(reading.commands[0].redirections.size(), 2u);
  EXPECT_EQ(reading.commands[0].redirections[0].body, "one\n\tA\n");
  EXPECT_FALSE(reading.commands[0].redirections[0].target.quoted);
  EXPECT_EQ(reading.commands[0].redirections[1].body, "two\n");
  const auto& first = reading.commands[0].redirections[0];
  EXPECT_EQ(text.substr(first.body_begin, first.body_end - first.body_begin), "one\n\tA\n");
  ASSERT_EQ(reading.commands[1].redirections.size(), 1u);
  EXPECT_EQ(reading.commands[1].redirections[0].op, "<<<");
  EXPECT_EQ(reading.commands[1].redirections[0].body, "x $y");
  EXPECT_TRUE(reading.complete);

  const ShellReading quoted = read_shell("bash <<'EOF'\nrm -rf $X/\nEOF\r\n");
  ASSERT_EQ(quoted.commands.size(), 1u);
  EXPECT_TRUE(quoted.commands[0].redirections[0].target.quoted);
  EXPECT_EQ(quoted.commands[0].redirections[0].body, "rm -rf $X/\n");
  EXPECT_TRUE(quoted.complete);
}

// Every body of a text, in order, as `{body}` joined, with whether the reading completed:
// bodies as written, tabs stripped for `<<-`, a last line without its line feed, several
// operators on one line, and bodies after a compound command (read, not kept).
TEST(ShellReading, HereDocumentBodiesLineByLine) {
  struct Case {
    std::string text;
    std::string bodies;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"cat <<E\na\nb\nE\n", "{a\nb\n}", true},
      {"cat <<E\n\nE\n", "{\n}", true},
      {"cat <<E\nE", "{}", true},
      {"cat <<E\na\nb", "{a\nb\n}", false},
      {"cat <<E\na\n", "{a\n}", false},
      {"cat <<-E\n\t\ta\n\tb\n\t\n\tE\n", "{a\nb\n\n}", true},
      {"cat <<-E\n\ta", "{a\n}", false},
      {"cat <<E\n\ta\n\tE\nE\n", "{\ta\n\tE\n}", true},
      {"cat <<E\nx\r\nE\r\n", "{x\r\n}", true},
      {"cat <<E <<-F <<'G'\n1\nE\n\t2\n\tF\n3\nG\n", "{1\n}{2\n}{3\n}", true},
      {"cat <<E <<E\n1\nE\n2\nE\n", "{1\n}{2\n}", true},
      {"{ cat; } <<E <<F\nskipped\nE\nF\ncat <<G\nkept\nG\n", "{kept\n}", true},
      {"while a; do b; done <<-E\n\tE\ncat <<F\nx\nF\n", "{x\n}", true},
      {"cat <<\"E F\"\nE\nE F\n", "{E\n}", true},
      {"echo `cat <<E\nin\nE\n`", "{in\n}", true},
      // Unquoted, a line ending in a continuation is compared with the next joined to it
      // (an escaped backslash is none); quoted, each line as it stands.
      {"cat <<E\na\\\nE\nE\n", "{a\\\nE\n}", true},
      {"cat <<E\n'\\\nE\nls\n", "{'\\\nE\nls\n}", false},
      {"cat <<E\nab\\\\\nE\nls\n", "{ab\\\\\n}", true},
      {"cat <<'E'\na\\\nE\nls\n", "{a\\\n}", true},
  };
  for (const Case& c : cases) {
    const ShellReading reading = read_shell(c.text);
    std::string bodies;
    for (const ShellCommand& command : reading.commands) {
      for (const auto& r : command.redirections) {
        if (r.op == "<<" || r.op == "<<-") bodies += "{" + r.body + "}";
      }
    }
    EXPECT_EQ(bodies, c.bodies) << c.text;
    EXPECT_EQ(reading.complete, c.complete) << c.text;
  }
}

TEST(ShellReading, SpansPointIntoTheText) {
  const std::string text = "A=1 rm -rf \"$D\"/x</dev/null; echo $(id -u)";
  const ShellReading reading = read_shell(text);
  ASSERT_EQ(reading.commands.size(), 3u);
  const ShellCommand& rm = reading.commands[0];
  EXPECT_EQ(text.substr(rm.begin, rm.end - rm.begin), "A=1 rm -rf \"$D\"/x</dev/null");
  ASSERT_EQ(rm.words.size(), 3u);
  EXPECT_EQ(text.substr(rm.words[2].begin, rm.words[2].end - rm.words[2].begin), "\"$D\"/x");
  EXPECT_TRUE(rm.words[2].quoted);
  EXPECT_TRUE(rm.words[2].has_expansion);
  EXPECT_EQ(rm.words[2].cooked, "$D/x");
  EXPECT_FALSE(rm.words[1].quoted);
  EXPECT_FALSE(rm.words[1].has_expansion);
  const ShellCommand& id = reading.commands[2];
  EXPECT_EQ(text.substr(id.begin, id.end - id.begin), "id -u");
  EXPECT_EQ(id.depth, 1u);
  EXPECT_NE(id.body, 0u);
  EXPECT_EQ(reading.commands[1].depth, 0u);
  EXPECT_EQ(reading.commands[1].body, 0u);
}

TEST(ShellReading, WhereEachCommandRuns) {
  const ShellReading reading =
      read_shell("a | b; c & d; (e); { f; }; g() { h; }; i=$(j); k && l &");
  ASSERT_EQ(reading.commands.size(), 11u);
  const auto& cs = reading.commands;
  // a | b: one pipeline of two stages, outside the session's shell.
  EXPECT_EQ(cs[0].pipeline, cs[1].pipeline);
  EXPECT_EQ(cs[0].stage, 0u);
  EXPECT_EQ(cs[1].stage, 1u);
  EXPECT_FALSE(cs[0].session_shell);
  EXPECT_FALSE(cs[1].session_shell);
  // c &: backgrounded; d in the session's shell.
  EXPECT_TRUE(cs[2].background);
  EXPECT_FALSE(cs[2].session_shell);
  EXPECT_TRUE(cs[3].session_shell);
  EXPECT_FALSE(cs[3].background);
  EXPECT_EQ(cs[4].context, ShellContext::Subshell);
  EXPECT_FALSE(cs[4].session_shell);
  EXPECT_EQ(cs[5].context, ShellContext::BraceGroup);
  EXPECT_TRUE(cs[5].session_shell);
  EXPECT_EQ(cs[6].context, ShellContext::Function);
  EXPECT_EQ(render(cs[7]), "{i=$(j)}");
  EXPECT_EQ(cs[8].context, ShellContext::Substitution);
  EXPECT_FALSE(cs[8].session_shell);
  EXPECT_EQ(cs[8].depth, 1u);
  EXPECT_TRUE(cs[9].background);
  EXPECT_TRUE(cs[10].background);
  EXPECT_NE(cs[0].pipeline, cs[3].pipeline);
  EXPECT_EQ(render(cs[10]), "l");
}

TEST(ShellReading, StreamingKeepsFlagsAndStopsWhenAsked) {
  const std::string text = "a | b; c && d & e\ncat <<E; f\nbody\nE\ng";
  const ShellReading whole = read_shell(text);
  std::vector<ShellCommand> streamed;
  EXPECT_TRUE(block_bad_cmd_shell::for_each_shell_command(text, [&](const ShellCommand& command) {
    streamed.push_back(command);
    return true;
  }));
  ASSERT_EQ(streamed.size(), whole.commands.size());
  for (std::size_t k = 0; k < streamed.size(); ++k) {
    EXPECT_EQ(render(streamed[k]), render(whole.commands[k]));
    EXPECT_EQ(streamed[k].session_shell, whole.commands[k].session_shell) << k;
    EXPECT_EQ(streamed[k].background, whole.commands[k].background) << k;
    EXPECT_EQ(streamed[k].begin, whole.commands[k].begin) << k;
  }
  EXPECT_TRUE(whole.commands[3].background);  // d, behind `c &&`
  EXPECT_TRUE(whole.commands[2].background);
  EXPECT_EQ(whole.commands[5].redirections[0].body, "body\n");

  std::size_t seen = 0;
  block_bad_cmd_shell::for_each_shell_command(text, [&](const ShellCommand&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2u);
}

// Every field of a command, on one line.
std::string describe(const ShellCommand& command) {
  std::string out;
  const auto word = [&](const block_bad_cmd_shell::ShellWord& w) {
    out += "[" + w.cooked + " " + std::to_string(w.begin) + "-" + std::to_string(w.end) + (w.quoted ? " q" : "") +
           (w.has_expansion ? " x" : "");
    for (const auto& [from, to] : w.substitutions) out += " " + std::to_string(from) + ":" + std::to_string(to);
    out += "]";
  };
  for (const auto& a : command.assignments) word(a);
  out += "|";
  for (const auto& w : command.words) word(w);
  out += "|";
  for (const auto& r : command.redirections) {
    out += std::to_string(r.fd);
    out += r.op;
    word(r.target);
    out += "{" + r.body + "}" + std::to_string(r.body_begin) + "-" + std::to_string(r.body_end);
  }
  out += "|" + std::to_string(command.begin) + "-" + std::to_string(command.end) + " c" +
         std::to_string(static_cast<int>(command.context)) + (command.session_shell ? " s" : "") +
         (command.background ? " bg" : "") + " p" + std::to_string(command.pipeline) + "." +
         std::to_string(command.stage) + " d" + std::to_string(command.depth) + " b" + std::to_string(command.body);
  return out;
}

// Expects the commands handed on one by one to be those of the whole reading, field for
// field, and the same completeness; returns the whole reading's commands, described.
std::vector<std::string> expect_streamed_as_read(const char* text) {
  const ShellReading whole = read_shell(text);
  std::vector<std::string> expected;
  for (const ShellCommand& c : whole.commands) expected.push_back(describe(c));
  std::vector<std::string> streamed;
  const bool complete = block_bad_cmd_shell::for_each_shell_command(text, [&](const ShellCommand& command) {
    streamed.push_back(describe(command));
    return true;
  });
  EXPECT_EQ(streamed, expected) << text;
  EXPECT_EQ(complete, whole.complete) << text;
  return expected;
}

TEST(ShellReading, StreamedCommandsMatchTheWholeReadingInEveryField) {
  // Commands handed on are emptied and read into again: what a command had (words,
  // assignments, redirections, bodies, a lone `&`) never shows in the next.
  const char* const texts[] = {
      "A=1 B=2 a x y >f 2>&1 &\nb; c <<E\nbody\nE\nd; e",
      "a &\nb\nc & d\ne",
      "x=$(a; b) c \"$(d)\" <<<w; e; f() { g; }; h",
      "cat <<A <<-B; ls\none\nA\n\ttwo\n\tB\nrm x; echo `id`; { a; } > o; b",
      "a | b |& c; d && e || f; (g); h",
      "rm -rf \"$D/out\"; echo x > \"$D/f\"; echo \"$(echo x > \"$D/f\")\"; ls a;",
  };
  for (const char* text : texts) expect_streamed_as_read(text);
}

// The commands of an and-or list are handed on before it ends only where no `&` after them
// can send it to the background: those of a list that ends up backgrounded, however the `&`
// is spelled next to the operators, come out marked as in the whole reading.
TEST(ShellReading, AndOrListsHandedOnEarlyKeepTheirMarks) {
  const char* const texts[] = {
      "a && b || c && d",
      "a && b || c && d &",
      "a && b; c && d & e && f",
      "a && b &&& c && d",
      "a && b >&& c && d",
      "a && b \\&& c && d",
      "a && b |&& c && d",
      "a && b $&& c && d",
      "case x in y) a && b ;&& c;; esac && d",
      "a && b &\\\n& c",
      "a && cat <<E && b\nbody\nE\nc && d &",
      "a && { b && c & } && d && e",
      "a && $(b && c &) && d || (e && f &) && g",
      "a && `b \\&& c` && d",
      "a && b | c && d |& e && f",
      "&& a && b",
      "a && b && c &>f && d",
      "a&&b&&c&",
  };
  for (const char* text : texts) {
    const std::vector<std::string> expected = expect_streamed_as_read(text);
    // Stopped after the first command: that one alone, as the whole reading has it.
    std::vector<std::string> first;
    block_bad_cmd_shell::for_each_shell_command(text, [&](const ShellCommand& command) {
      first.push_back(describe(command));
      return false;
    });
    EXPECT_EQ(first, std::vector<std::string>(expected.begin(), expected.begin() + std::min<std::size_t>(1, expected.size())))
        << text;
  }
}

TEST(ShellReading, WordsEndWhereTheShellEndsThem) {
  // A word of bytes that stand for themselves is taken whole; the first byte that quotes,
  // expands or opens a substitution makes it read byte by byte. Both end the same way.
  struct WordCase {
    const char* text;  // after "echo "
    const char* cooked;
    std::size_t length;  // of the raw word
    bool quoted;
    bool has_expansion;
  };
  const WordCase cases[] = {
      {"ls", "ls", 2, false, false},         {"ls;x", "ls", 2, false, false},
      {"ls\nx", "ls", 2, false, false},      {"ls&x", "ls", 2, false, false},
      {"ls|x", "ls", 2, false, false},       {"ls)", "ls", 2, false, false},
      {"ls<f", "ls", 2, false, false},       {"ls>f", "ls", 2, false, false},
      {"ls\tx", "ls", 2, false, false},      {"ls x", "ls", 2, false, false},
      {"a=b", "a=b", 3, false, false},       {"x~", "x~", 2, false, false},
      {"~/x", "~/x", 3, false, true},        {"l's'", "ls", 4, true, false},
      {"l\\s", "ls", 3, true, false},        {"l\"s\"", "ls", 4, true, false},
      {"l$x", "l$x", 3, false, true},        {"l${x}y", "l${x}y", 6, false, true},
      {"l`x`", "l`x`", 4, false, true},      {"l<(x)y", "l<(x)y", 6, false, true},
      {"l>(x)", "l>(x)", 5, false, true},    {"l\\\ns", "ls", 4, false, false},
      {"$'a\\tb'", "a\tb", 7, true, false}, {"a\"$(b)\"c", "a$(b)c", 8, true, true},
  };
  for (const WordCase& c : cases) {
    const std::string text = std::string("echo ") + c.text;
    for (const bool streamed : {false, true}) {
      ShellReading reading;
      if (streamed) {
        reading.complete = block_bad_cmd_shell::for_each_shell_command(text, [&](const ShellCommand& command) {
          reading.commands.push_back(command);
          return true;
        });
      } else {
        reading = read_shell(text);
      }
      ASSERT_FALSE(reading.commands.empty()) << text;
      ASSERT_GE(reading.commands[0].words.size(), 2u) << text;
      const block_bad_cmd_shell::ShellWord& word = reading.commands[0].words[1];
      EXPECT_EQ(word.cooked, c.cooked) << text;
      EXPECT_EQ(word.begin, 5u) << text;
      EXPECT_EQ(word.end, 5 + c.length) << text;
      EXPECT_EQ(word.quoted, c.quoted) << text;
      EXPECT_EQ(word.has_expansion, c.has_expansion) << text;
    }
  }
}

TEST(ShellReading, NestingIsCappedAndWorkStaysBounded) {
  std::string deep;
  for (int k = 0; k < 500; ++k) deep += "$(";
  deep += "rm -rf /";
  for (int k = 0; k < 500; ++k) deep += ")";
  const ShellReading reading = read_shell("echo " + deep + "; ls");
  EXPECT_FALSE(reading.complete);
  ASSERT_FALSE(reading.commands.empty());
  EXPECT_EQ(render(reading.commands.back()), "ls");
  for (const ShellCommand& c : reading.commands) EXPECT_LE(c.depth, block_bad_cmd_shell::kShellReadingMaxDepth);

  // Deep groups, quotes in parameters and functions in functions stop at the cap too.
  for (const std::string& open : {std::string("{ "), std::string("( "), std::string("\"${x:-"),
                                  std::string("f() "), std::string("if a; then ")}) {
    std::string text;
    for (int k = 0; k < 2000; ++k) text += open;
    text += "ls";
    const ShellReading r = read_shell(text);
    EXPECT_FALSE(r.complete) << open;
  }

  // Long hostile shapes are read to their end, every span inside the text and in order.
  const std::string shapes[] = {"a | ", "x=$(y) ", "\"$(\" ", "cat <<E\n", "`\\`", "${ ", "case x in a) ",
                                "f() "};
  for (const std::string& shape : shapes) {
    std::string text;
    while (text.size() < (1u << 17)) text += shape;
    const ShellReading r = read_shell(text);
    std::size_t previous = 0;
    for (const ShellCommand& c : r.commands) {
      EXPECT_LE(c.begin, c.end);
      EXPECT_LE(c.end, text.size());
      EXPECT_LE(previous, c.begin);
      previous = c.begin;
    }
  }
}

}  // namespace
