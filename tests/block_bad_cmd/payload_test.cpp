/*
 * Tests reading a hook payload into a view, turning tool input into one shell command line,
 * building the hook's decision output, and parsing JSON text. Each payload case goes through
 * view_of, which parses the text and reads the view twice, from a borrowed value and from a
 * temporary copy, and requires both readings to agree. The decision tests compare compact_json
 * output, whose expected strings have keys in sorted order. The JSON tests cover the nesting
 * limit, error messages and repeated keys.
 */
#include "block_bad_cmd/payload.hpp"

#include <gtest/gtest.h>

namespace {

using block_bad_cmd::compact_json;
using block_bad_cmd::Json;
using block_bad_cmd::parse_json_text;
using block_bad_cmd::parse_payload_value;

// Reads the view both ways (from a borrowed value and by taking the value apart), which
// must agree.
block_bad_cmd::HookPayloadView view_of(const char* text) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  auto parsed = parse_json_text(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  auto view = parse_payload_value(*parsed, "/default");
  EXPECT_TRUE(view.has_value()) << text;
  // A temporary copy picks the overload that takes its argument apart, while *parsed stays as it
  // was.
  auto taken = parse_payload_value(Json(*parsed), "/default");
  EXPECT_TRUE(taken.has_value()) << text;
  if (view && taken) {
    EXPECT_EQ(taken->tool_name, view->tool_name) << text;
    EXPECT_EQ(taken->command, view->command) << text;
    EXPECT_EQ(taken->cwd, view->cwd) << text;
    EXPECT_EQ(taken->agent_id, view->agent_id) << text;
    EXPECT_EQ(taken->tool_input, view->tool_input) << text;
  }
  // A failed read yields an empty view, so the caller's field checks still run and report the
  // mismatch.
  return view.value_or(block_bad_cmd::HookPayloadView{});
}

TEST(Payload, FieldsAndAlternatives) {
  // The cases pin the lookup rules. The snake_case key wins over camelCase when present, even if
  // it is empty. A non-string tool name reads as "?". script beats command, and a present but
  // unusable command gives "" without trying argv. An empty or non-string cwd keeps the default
  // rather than trying cwdPath. An empty or null agent_id gives no agent, and a repeated key keeps
  // its last value.
  const struct {
    const char* payload;
    const char* tool;
    const char* command;
    const char* cwd;
    std::optional<std::string> agent;
  } cases[] = {
      {R"({"tool_name":"Bash","tool_input":{"command":"ls"}})", "Bash", "ls", "/default", std::nullopt},
      {R"({"toolName":"Bash","toolInput":"echo hi"})", "Bash", "echo hi", "/default", std::nullopt},
      {R"({"tool_name":7})", "?", "", "/default", std::nullopt},
      {R"({"tool_name":"","toolName":"Bash"})", "", "", "/default", std::nullopt},
      {R"({"tool_input":{"script":"make","command":["git","status"]}})", "?", "make", "/default", std::nullopt},
      {R"({"tool_input":{"command":["git","status"]}})", "?", "git status", "/default", std::nullopt},
      {R"({"tool_input":{"argv":["echo",1,true,null,[1,{"b":2,"a":1}]]}})", "?", R"(echo 1 true null '[1,{"a":1,"b":2}]')",
       "/default", std::nullopt},
      {R"({"tool_input":{"command":5,"argv":"x"}})", "?", "", "/default", std::nullopt},
      {R"({"tool_input":{"command":"","script":"make"}})", "?", "", "/default", std::nullopt},
      {R"({"tool_input":42})", "?", "", "/default", std::nullopt},
      {R"({"cwd":"","cwdPath":"/other"})", "?", "", "/default", std::nullopt},
      {R"({"cwdPath":"/other"})", "?", "", "/other", std::nullopt},
      {R"({"cwd":3,"cwdPath":"/other"})", "?", "", "/default", std::nullopt},
      {R"({"agent_id":""})", "?", "", "/default", std::nullopt},
      {R"({"agent_id":null,"agentId":"x"})", "?", "", "/default", std::nullopt},
      {R"({"agentId":"sub"})", "?", "", "/default", "sub"},
      {R"({"tool_name":"A","tool_name":"B"})", "B", "", "/default", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto view = view_of(c.payload);
    EXPECT_EQ(view.tool_name, c.tool) << c.payload;
    EXPECT_EQ(view.command, c.command) << c.payload;
    EXPECT_EQ(view.cwd, c.cwd) << c.payload;
    EXPECT_EQ(view.agent_id, c.agent) << c.payload;
  }
}

// A list's elements are the words of one command: each stays one shell word of the joined
// text, plain ones as they are.
TEST(Payload, ListElementsStayOneWordEach) {
  // Plain words pass bare; anything else is single-quoted, with an inner quote as '\'', and text
  // holding a NUL uses $'...' with \x00 escapes.
  const struct {
    const char* tool_input;
    const char* command;
  } cases[] = {
      {R"({"command":["git","commit","-m","fix-1.2_a/b,c:d=e+f@g%h"]})", "git commit -m fix-1.2_a/b,c:d=e+f@g%h"},
      {R"({"command":["env","A=1 B","curl","https://example.invalid/x?y=1&z"]})",
       "env 'A=1 B' curl 'https://example.invalid/x?y=1&z'"},
      {R"({"command":["echo","x; cargo build"]})", "echo 'x; cargo build'"},
      {R"({"command":["git","commit","-m","fix\ncargo build"]})", "git commit -m 'fix\ncargo build'"},
      {R"({"command":["echo","it's $HOME/x","","~","*"]})", R"(echo 'it'\''s $HOME/x' '' '~' '*')"},
      {R"({"argv":["printf","a\u0000'b\\"]})", R"(printf $'a\x00\'b\\')"},
      {R"({"argv":["echo","é"]})", "echo 'é'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(block_bad_cmd::command_from_tool_input(*parse_json_text(c.tool_input)), c.command) << c.tool_input;
  }
}

TEST(Payload, NonObjectGivesNone) {
  // Each non-object top level is refused by both overloads.
  for (const char* text : {"[]", "1", "\"x\"", "null", "true"}) {
    const Json value = *parse_json_text(text);
    EXPECT_FALSE(parse_payload_value(value, ".").has_value()) << text;
    EXPECT_FALSE(parse_payload_value(Json(value), ".").has_value()) << text;
  }
}

TEST(Payload, ToolInputKeptExactly) {
  // tool_input is kept even when, as a list, it yields no command.
  const auto view = view_of(R"({"tool_input":[1,2]})");
  ASSERT_TRUE(view.tool_input.has_value());
  EXPECT_EQ(compact_json(*view.tool_input), "[1,2]");
  EXPECT_FALSE(view_of("{}").tool_input.has_value());
}

TEST(Decision, DenyEscapesAndSortsKeys) {
  EXPECT_EQ(compact_json(block_bad_cmd::deny_json("line\n\"q\" \x01 é")),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"line\n\"q\" \u0001 é"}})");
}

TEST(Decision, UpdatedInputKeepsMembersAndNumbers) {
  // Both 64-bit extremes come back digit for digit; 1e3 comes back as 1000.0, a floating value,
  // while 0.1 round-trips.
  Json input = *parse_json_text(R"({"timeout":120000,"description":"d","command":"rm -rf $D","x":1e3,"big":18446744073709551615,"neg":-9223372036854775808,"f":0.1})");
  input["command"] = "rm -rf /tmp/x";
  EXPECT_EQ(compact_json(block_bad_cmd::allow_with_updated_input_json(input)),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow","updatedInput":{"big":18446744073709551615,"command":"rm -rf /tmp/x","description":"d","f":0.1,"neg":-9223372036854775808,"timeout":120000,"x":1000.0}}})");
  EXPECT_EQ(compact_json(block_bad_cmd::ask_with_updated_input_json(Json::object())),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask","updatedInput":{}}})");
}

TEST(JsonText, DepthLimitAndErrors) {
  // 128 nesting levels parse and 129 are refused.
  EXPECT_TRUE(parse_json_text(std::string(128, '[') + std::string(128, ']')).has_value());
  EXPECT_FALSE(parse_json_text(std::string(129, '[') + std::string(129, ']')).has_value());
  EXPECT_FALSE(parse_json_text(std::string(100000, '[')).has_value());
  // Every refusal carries a non-empty message; trailing text and a trailing comma are refused,
  // while surrounding whitespace is accepted.
  for (const char* bad : {"", "{", "{} x", "{\"a\":1,}", "nul", "[1 2]"}) {
    const auto parsed = parse_json_text(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_FALSE(parsed.error().empty());
  }
  EXPECT_TRUE(parse_json_text("  {\"a\":[]}\n ").has_value());
}

TEST(JsonText, RepeatedKeyKeepsLast) {
  // The later value replaces the earlier one whole, so {"x":1} is dropped, not merged, and the
  // rule holds inside arrays too.
  EXPECT_EQ(compact_json(*parse_json_text(R"({"a":{"x":1},"a":{"y":[2]},"b":[{"c":1,"c":2}]})")),
            R"({"a":{"y":[2]},"b":[{"c":2}]})");
}

}  // namespace
