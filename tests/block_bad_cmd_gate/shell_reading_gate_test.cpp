/*
 * Tests commands whose words look prefixed, or look harmless, but which the shell reads so that
 * another program runs: quoted text that ends early inside a comment, escaped redirections and
 * spaces, and redirections before the prefix. Each such case must be refused with the name of the
 * program the shell would really start; harmless twins must pass.
 */
#include <gtest/gtest.h>

#include <string>

#include "block_bad_cmd_gate/gate.hpp"

namespace {

std::string uses(const char* construct) {
  return std::string("the command uses ") + construct + ", which runs a program the gate cannot see or wrap";
}
std::string not_through(const char* name) { return std::string("`") + name + "` was not invoked through `tap`"; }

// The reason inside the gate's full refusal message, or "" when the gate passes.
std::string reason(const char* command) {
  // The prefix here is always "tap", matching the one-argument `not_through` above.
  const std::optional<std::string> message = block_bad_cmd_gate::check_command(command, "tap");
  if (!message) return "";
  const std::string head = "Blocked by the vrel command gate: ";
  const std::size_t end = message->find(". Every command in this session");
  // If the tail is not found, `end` is npos and `substr` clamps the too-large length, so the rest
  // of the message is returned.
  return message->substr(head.size(), end - head.size());
}

TEST(CommandGateShellReading, CommandsTheShellRunsOutsideThePrefixAreRefused) {
  const struct {
    const char* command;
    std::string reason;
  } cases[] = {
      {"tap echo $'\\''\nid\n#'", not_through("id")},
      {"tap ls #'\nid\n#'", not_through("id")},
      {"tap echo \\>& id", not_through("id")},
      {">/tmp/tap id", not_through("id")},
      {"2>/x/tap id", not_through("id")},
      {"</tap id", not_through("id")},
      {"X=\\ tap id", not_through("id")},
      {"tap ls #'\n(id)\n#'", uses("a subshell")},
      {"tap echo $'\\''$(id)'", uses("command substitution")},
      {"tap ls #'\n{ id; }\n#'", uses("a brace group")},
      // Harmless twins.
      {"tap ls", ""},
      {"tap echo '>&' id", ""},
      {"tap ls >/tmp/tap", ""},
      {"X=1 tap make", ""},
      {"FOO=1", ""},
      {"tap echo $'a\\tb'", ""},
      {"tap make 2> &1 id", ""},  // a syntax error: nothing from there on runs
      {"id\ntap make 2> &1", not_through("id")},
      {"tap make 2>&1 && tap a & tap b", ""},
      {"cd src", ""},
      {"tap cat <<EOF\n$(id)\nEOF", uses("command substitution")},
      {"tap cat <<'EOF'\n(id)\nEOF", ""},
  };
  // The reason is compared exactly, so a passing case must yield the empty string, not just any
  // refusal.
  for (const auto& c : cases) EXPECT_EQ(reason(c.command), c.reason) << c.command;
}

}  // namespace
