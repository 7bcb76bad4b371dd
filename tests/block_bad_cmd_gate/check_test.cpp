/*
 * Tests `check_command`, which returns no value when a command may run and otherwise a full
 * refusal message, plus `gate_prefix` and `gates_tool`. The small helpers build the reason phrases
 * the table expects inside that message. The table checks only the head of each message up to
 * "Every command in this session", so `FullRefusalMessage` alone pins the fixed tail and shows the
 * prefix repeated in it. Cases cover prefix matching, statement separators, no-op builtins,
 * compound keywords, substitutions, groups, quoting and here-documents.
 */
#include "block_bad_cmd_gate/gate.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using block_bad_cmd_gate::check_command;

// Reason given for a construct that starts a hidden program; `construct` is the phrase the gate
// uses for it, such as "a subshell".
std::string uses(const char* construct) {
  return std::string("the command uses ") + construct + ", which runs a program the gate cannot see or wrap";
}
// `name` is the program word as the gate read it, so "tap/ make" expects an empty name; `prefix`
// defaults to the usual "tap".
std::string not_through(const char* name, const char* prefix = "tap") {
  return std::string("`") + name + "` was not invoked through `" + prefix + "`";
}
// Reason for a keyword such as `if`, `while`, `function` or `time` that opens a compound command.
std::string compound(const char* name) {
  return std::string("`") + name + "` introduces a compound command; the gate cannot prove every branch is wrapped";
}

// A prefix with a space, "run it", shows the prefix appears twice: once in the reason and once in
// the `<command>` usage hint.
TEST(CommandGate, FullRefusalMessage) {
  EXPECT_EQ(check_command("git status", "tap").value_or(""),
            "Blocked by the vrel command gate: `git` was not invoked through `tap`. Every command in this session "
            "must run as `tap <command>`, one simple statement per tool call \xE2\x80\x94 no `&&`, `;`, `|`, "
            "command substitution, or control flow. Split compound work into separate tool calls.");
  EXPECT_EQ(check_command("make", "run it").value_or(""),
            "Blocked by the vrel command gate: `make` was not invoked through `run it`. Every command in this "
            "session must run as `run it <command>`, one simple statement per tool call \xE2\x80\x94 no `&&`, "
            "`;`, `|`, command substitution, or control flow. Split compound work into separate tool calls.");
}

// Each row gives a command, the reason expected inside the refusal, and the prefix in force.
TEST(CommandGate, Table) {
  const struct {
    const char* command;
    std::string reason;  // empty: the gate passes
    // Only rows that name a third field change the prefix, as in "run make" passing under "run".
    const char* prefix = "tap";
  } cases[] = {
      // Prefix and program names.
      {"tap git status", ""},
      {"git status", not_through("git")},
      {"/opt/bin/tap make", ""},
      {"TAP make", not_through("TAP")},
      {"'tap' make", ""},
      {"\"/usr/bin/tap\" make", ""},
      {"C:\\tools\\tap make", ""},
      {"tap/ make", not_through("")},
      {"FOO=1 tap make", ""},
      {"FOO=1", ""},
      {"FOO='a b' BAR= tap make", ""},
      {"FOO=1 make", not_through("make")},
      {"run make", "", "run"},
      {"tap make", not_through("tap", "run"), "run"},
      {"/bin/run make", "", "run"},
      {"x/run make", not_through("run", "x/run"), "x/run"},
      // Statement separators.
      {"tap a && tap b", ""},
      {"tap a; tap b", ""},
      {"tap a | tap b", ""},
      {"tap a || tap b", ""},
      {"tap a\ntap b\r\ntap c", ""},
      {"tap a && b", not_through("b")},
      {"tap a & b", not_through("b")},
      {"tap a &&& b", not_through("b")},
      {"tap make 2>&1", ""},
      {"tap make 2> &1", ""},
      {"tap make &>log", ""},
      {"tap make >&2 | tap tee", ""},
      {"tap a \\; b", ""},
      {"tap a '; b'", ""},
      {"tap a \"| b\"", ""},
      {";;", "the command decomposed to no runnable statement"},
      {" ; \n | ", "the command decomposed to no runnable statement"},
      {"", "the tool call carried no command text, so the gate could not verify it"},
      {" \t\n\xE2\x80\x83", "the tool call carried no command text, so the gate could not verify it"},
      // No-op commands.
      {"cd src", ""},
      {"export X=1", ""},
      {"true", ""},
      {":", ""},
      {"set -e; unset X; false", ""},
      {"CD src", not_through("CD")},
      {"cd src && make", not_through("make")},
      // Compound commands.
      {"if tap true; then tap a; fi", compound("if")},
      {"IF tap true", compound("IF")},
      {"tap a; while tap b; do tap c; done", compound("while")},
      {"FOO=1 function f", compound("function")},
      {"/bin/time tap make", compound("time")},
      // Substitutions, subshells and groups.
      {"tap echo $(date)", uses("command substitution")},
      {"tap echo \"x $(date)\"", uses("command substitution")},
      {"tap echo '$(date)'", ""},
      {"tap echo \\$(date)", uses("a subshell")},
      {"tap echo \"\\$(date)\"", ""},
      {"tap echo `date`", uses("backtick command substitution")},
      {"tap echo \"`date`\"", uses("backtick command substitution")},
      {"tap echo '`date`'", ""},
      {"tap echo \\`date\\`", ""},
      {"tap diff <(ls a) <(ls b)", uses("process substitution")},
      {"tap tee >(cat)", uses("process substitution")},
      {"(tap make)", uses("a subshell")},
      {"tap make # (see notes)", uses("a subshell")},
      {"tap make # note; make", not_through("make")},
      {"{ tap make; }", uses("a brace group")},
      {"  {\ttap make; }", uses("a brace group")},
      {"{\xC2\xA0tap make; }", uses("a brace group")},
      {"tap a; { tap b; }", uses("a brace group")},
      {"tap echo {a,b}", ""},
      {"{a,b}", not_through("{a,b}")},
      {"tap echo $HOME ${X} $", ""},
      {"tap echo \"a $ b\\\"\" c\\", ""},
      // Quotes.
      {"tap echo 'open", uses("an unterminated single quote")},
      {"tap echo \"open", uses("an unterminated double quote")},
      {"tap echo \"x\\\"", uses("an unterminated double quote")},
      {"tap echo 'a\nb'; tap c", ""},
      {"tap echo \"\xC3\xA9\\\xC3\xA9\" \xE2\x82\xAC", ""},
      // Here-documents: quoted bodies are literal, expanded bodies may not substitute.
      {"tap cat <<'EOF'\n$(rm -rf /) (x) `y`\nEOF", ""},
      {"tap cat <<\"EOF\"\n$(date)\nEOF\ntap ls", ""},
      {"tap cat <<EOF\n(x) $HOME \\$(not run) \\`no\\`\nEOF", ""},
      {"tap cat <<EOF\n$(rm -rf /)\nEOF", uses("command substitution")},
      {"tap cat <<-EOF\n\t`id`\n\tEOF", uses("backtick command substitution")},
      {"tap cat <<EOF\nbody\nEOF\nmake", not_through("make")},
      {"tap cat <<EOF\n(no terminator", uses("a subshell")},
  };
  // Rows run in order against one shared gate call each; nothing carries over between rows.
  for (const auto& c : cases) {
    const auto message = check_command(c.command, c.prefix);
    if (c.reason.empty()) {
      // On a wrongful refusal the message is streamed too, so the failure shows which reason the
      // gate gave.
      EXPECT_FALSE(message.has_value()) << c.command << "\n -> " << message.value_or("");
      continue;
    }
    // ASSERT rather than EXPECT because the message is dereferenced below; a missing refusal ends
    // the whole test at that row.
    ASSERT_TRUE(message.has_value()) << c.command;
    // Matching only the head lets the table skip the long fixed tail that `FullRefusalMessage`
    // checks word for word.
    const std::string head = "Blocked by the vrel command gate: " + c.reason + ". Every command in this session";
    EXPECT_TRUE(message->starts_with(head)) << c.command << "\n -> " << *message;
  }
}

// Each repeat is 30 characters, so 2000 of them plus "tap true" give a 60008-character command of
// 2001 statements, all prefixed, which must still pass.
TEST(CommandGate, ManyPrefixedStatementsPass) {
  std::string command;
  for (int i = 0; i < 2000; ++i) command += "tap echo \"x $HOME\" 'y' 2>&1 | ";
  command += "tap true";
  EXPECT_FALSE(check_command(command, "tap").has_value());
}

// An unset, empty or blank value falls back to "tap", as does the single non-text byte; otherwise
// outer blanks are trimmed and inner spaces kept, as in "my tool".
TEST(CommandGate, GatePrefix) {
  const struct {
    const char* value;  // nullptr: unset
    const char* prefix;
  } cases[] = {
      {nullptr, "tap"}, {"", "tap"}, {" \t ", "tap"}, {"  run  ", "run"}, {"\xff", "tap"}, {"my tool", "my tool"},
  };
  for (const auto& c : cases) {
    // Streaming a null `const char*` is undefined, so an unset case prints "<unset>" instead.
    EXPECT_EQ(block_bad_cmd_gate::gate_prefix(c.value), c.prefix) << (c.value ? c.value : "<unset>");
  }
}

// Tool names match without regard to case ("Bash", "SHELL_COMMAND"), but with no trimming or
// partial match: "bash " with a trailing space and "sh" are not gated.
TEST(CommandGate, GatesShellTools) {
  for (const char* name : {"Bash", "shell", "SHELL_COMMAND", "pwsh", "PowerShell", "cmd", "CommandPrompt"}) {
    EXPECT_TRUE(block_bad_cmd_gate::gates_tool(name)) << name;
  }
  for (const char* name : {"Read", "bash ", "sh", "", "Write"}) EXPECT_FALSE(block_bad_cmd_gate::gates_tool(name)) << name;
}

}  // namespace
