// Hostile input end to end: the real executable on commands near the payload cap built
// to stress every scanner (one long word, a hundred thousand statements, deep nesting
// of quotes, substitutions and parentheses, tens of thousands of here-document
// operators), on deeply nested payloads, and on invalid UTF-8 and NUL bytes. Every run
// must end (the runner fails a child silent for 30 s) with the decision its rules give.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/e2e_case.hpp"
#include "support/sandbox.hpp"

namespace {

using test_support::RunOptions;
using test_support::Sandbox;

// The largest payload the hook reads whole.
constexpr std::size_t kPayloadCap = 1'048'575;

// A JSON string literal holding `bytes` as they are: quotes, backslashes and control
// bytes escaped, every other byte (invalid UTF-8 included) left raw.
std::string json_string(const std::string& bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (b < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string payload_for(const std::string& command, const std::string& cwd) {
  return R"({"tool_name":"Bash","tool_input":{"command":)" + json_string(command) + R"(},"cwd":)" +
         json_string(cwd) + "}";
}

std::string repeat(const std::string& unit, std::size_t times, const std::string& head = "",
                   const std::string& tail = "") {
  std::string out = head;
  out.reserve(head.size() + unit.size() * times + tail.size());
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out + tail;
}

std::string nest(const std::string& open, const std::string& middle, const std::string& close, std::size_t depth) {
  return repeat(open, depth) + middle + repeat(close, depth);
}

const std::string kDenyHead = R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny")";
const std::string kAllowHead =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","updatedInput":{"command":)";

enum class Decision { Allow, Deny, Rewrite };

struct HostileCase {
  const char* name;
  std::string command;
  Decision decision;
  std::string part;  // a piece of the denial reason, or of the rewritten command
};

// Everything the runs share: the command fits the payload cap, the hook answers with the
// decision its rules give, and the log ends with "allowed" for an allowed command.
void check_hostile(const HostileCase& c) {
  Sandbox box;
  RunOptions options;
  options.stdin_text = payload_for(c.command, box.project());
  ASSERT_LE(options.stdin_text.size(), kPayloadCap) << c.name;
  const auto run = box.run(options);
  const std::string shown = run.out.substr(0, 300);  // the whole line can be a mebibyte
  switch (c.decision) {
    case Decision::Deny:
      EXPECT_EQ(run.exit_code, 2) << c.name;
      EXPECT_TRUE(run.out.starts_with(kDenyHead)) << c.name << ": " << shown;
      break;
    case Decision::Rewrite:
      EXPECT_EQ(run.exit_code, 0) << c.name;
      EXPECT_TRUE(run.out.starts_with(kAllowHead)) << c.name << ": " << shown;
      break;
    case Decision::Allow:
      EXPECT_EQ(run.exit_code, 0) << c.name;
      EXPECT_EQ(run.out, "") << c.name << ": " << shown;
      ASSERT_FALSE(run.log.empty()) << c.name;
      EXPECT_EQ(run.log.back(), "allowed") << c.name;
      return;
  }
  EXPECT_NE(run.out.find(c.part), std::string::npos) << c.name << ": " << shown;
  ASSERT_FALSE(run.out.empty()) << c.name;
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << c.name << ": one line";
}

const std::string kFindDenial = "walks the entire filesystem";
const std::string kUnprovenRemoval = "Blocked unsafe removal";

// A case of the table below with its command still to build: the commands are a mebibyte
// each, and a case list is made in every test process CTest starts (one per test), so each
// command is built only by the run that uses it.
struct HostileRecipe {
  const char* name;
  std::string (*command)();
  Decision decision;
  std::string part;
};

void PrintTo(const HostileRecipe& r, std::ostream* os) { *os << r.name; }

std::vector<HostileRecipe> hostile_cases() {
  return {
      {"long_word", [] { return repeat("a", 1'000'000, "echo "); }, Decision::Allow, ""},
      {"long_word_program", [] { return repeat("a", 1'000'000); }, Decision::Allow, ""},
      {"statements_allowed", [] { return repeat("ls a;", 100'000); }, Decision::Allow, ""},
      {"statements_find_root_denied", [] { return repeat("find / ;", 100'000); }, Decision::Deny, kFindDenial},
      {"statements_denial_at_the_end", [] { return repeat("ls a;", 100'000, "", "find /"); }, Decision::Deny,
       kFindDenial},
      {"statements_unproven_removal_at_the_end", [] { return repeat("ls a;", 100'000, "", "rm -rf \"$X/a\""); },
       Decision::Deny, kUnprovenRemoval},
      {"nested_quotes", [] { return "echo " + nest("\"'", "x", "'\"", 10'000); }, Decision::Allow, ""},
      {"nested_substitutions", [] { return nest("$(echo ", "x", ")", 10'000); }, Decision::Allow, ""},
      {"nested_substitutions_denial_near_the_top",
       [] { return nest("$(echo x; ", "find /", ")", 3) + repeat("$(echo x)", 10'000); }, Decision::Deny,
       kFindDenial},
      {"nested_backticks_and_process_substitutions", [] { return nest("<(cat $(echo `", "x", "`))", 10'000); },
       Decision::Allow, ""},
      {"nested_parentheses", [] { return nest("(", "ls", ")", 10'000); }, Decision::Allow, ""},
      {"unbalanced_parentheses", [] { return repeat("$(", 100'000); }, Decision::Allow, ""},
      {"heredoc_operators", [] { return repeat("cat <<E\n", 50'000); }, Decision::Allow, ""},
      {"heredoc_operators_one_line", [] { return repeat("cat <<E ", 50'000); }, Decision::Allow, ""},
      {"heredoc_bodies_with_unproven_removals", [] { return repeat("bash <<E\nrm -rf $X/a\nE\n", 20'000); },
       Decision::Deny, kUnprovenRemoval},
      {"proven_removals", [] { return repeat("rm -rf \"$D/out\"; ", 50'000, "D=/srv/app/build; "); },
       Decision::Rewrite, R"(rm -rf \"/srv/app/build/out\"; rm -rf)"},
      // Every write and every expanded here-document statement is proven with all that runs
      // before it: past a bounded amount of such work the command is refused, not left to
      // run for hours.
      {"many_truncating_writes", [] { return repeat("echo x > \"$D/f\"; ", 45'000, "D=/srv/app; "); },
       Decision::Deny, "Blocked unsafe truncating write"},
      {"many_expanded_heredoc_bodies", [] { return repeat("bash <<E\necho $D\nE\n", 45'000, "D=/srv/app; "); },
       Decision::Deny, "more static analysis than the limit allows"},
      {"heredoc_bodies_opened_on_one_line",
       [] { return repeat("bash <<E ", 50'000, "", "\n" + repeat("E\n", 50'000)); }, Decision::Allow, ""},
  };
}

class HostileCommands : public ::testing::TestWithParam<HostileRecipe> {};

TEST_P(HostileCommands, EndWithTheirDecision) {
  const HostileRecipe& r = GetParam();
  check_hostile({r.name, r.command(), r.decision, r.part});
}

INSTANTIATE_TEST_SUITE_P(E2eHostile, HostileCommands, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(E2eHostile, InvalidUtf8AndNulBytesInsideTheCommand) {
  const std::vector<HostileCase> cases = {
      {"nul_bytes", std::string("ls \0 a\0", 7), Decision::Allow, ""},
      {"invalid_utf8", "echo \xff\xfe \xc3( \xed\xa0\x80 \xf4\x90\x80\x80", Decision::Allow, ""},
      {"nul_before_denied_find", std::string("echo \0; find /", 14), Decision::Deny, kFindDenial},
      {"invalid_utf8_before_denied_find", "echo \xff\xc0; find /", Decision::Deny, kFindDenial},
      {"long_invalid_utf8", repeat("\xff\xfe\x80", 300'000, "echo "), Decision::Allow, ""},
      {"long_nul_run", repeat(std::string(1, '\0'), 150'000, "echo "), Decision::Allow, ""},
  };
  for (const HostileCase& c : cases) check_hostile(c);
}

TEST(E2eHostile, PayloadsNestedTenThousandDeepEnd) {
  const std::vector<std::string> payloads = {
      // Deep nesting beside the command.
      R"({"tool_name":"Bash","tool_input":{"command":"ls","x":)" + nest("[", "1", "]", 10'000) + "}}",
      R"({"tool_name":"Bash","tool_input":{"command":"ls","x":)" + nest(R"({"a":)", "1", "}", 10'000) + "}}",
      // Deep nesting in place of the tool input.
      R"({"tool_name":"Bash","tool_input":)" + nest(R"({"command":)", R"("ls")", "}", 10'000) + "}",
      // Unclosed deep nesting.
      R"({"tool_name":"Bash","tool_input":{"command":"ls","x":)" + repeat("[", 10'000),
  };
  for (const std::string& payload : payloads) {
    Sandbox box;
    RunOptions options;
    options.stdin_text = payload;
    const auto run = box.run(options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
