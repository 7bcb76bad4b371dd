#pragma once
// The tool-call payload as the hook sees it, and the decision values it answers with.

#include <optional>
#include <string>
#include <string_view>

#include "block_bad_cmd_io/decision.hpp"
#include "block_bad_cmd_io/json.hpp"

namespace block_bad_cmd {

// The JSON value tree (the io module owns it).
using block_bad_cmd_io::compact_json;
using block_bad_cmd_io::Json;
using block_bad_cmd_io::kMaxJsonDepth;
using block_bad_cmd_io::parse_json_text;

struct HookPayloadView {
  std::string tool_name = "?";          // "?" when the payload names none
  std::string command;                  // may be empty
  std::string cwd;                      // the call's working directory
  std::optional<std::string> agent_id;  // absent for the primary session; never empty
  std::optional<Json> tool_input;       // exactly as in the payload
};

// None when `value` is not a JSON object. For each field the first key is used whenever
// it is present (whatever its type); the camel-case alternative only when it is absent.
[[nodiscard]] std::optional<HookPayloadView> parse_payload_value(const Json& value,
                                                                 std::string_view default_cwd);
// The same, taking the value apart instead of copying from it.
[[nodiscard]] std::optional<HookPayloadView> parse_payload_value(Json&& value, std::string_view default_cwd);

// The command carried by a tool input: a string, or an object's "command"/"script"
// string, or its "command"/"argv" list joined by blanks, each element one shell word
// (quoted unless plain).
[[nodiscard]] std::string command_from_tool_input(const Json& tool_input);

// The decision values (the io module builds and prints them).
using block_bad_cmd_io::allow_with_updated_input_json;
using block_bad_cmd_io::ask_with_updated_input_json;
using block_bad_cmd_io::deny_json;

}  // namespace block_bad_cmd
