#pragma once
// The recursive-agent guard and the rule for payloads the hook cannot read.

#include <optional>
#include <string>
#include <string_view>

#include "block_bad_cmd_io/decision.hpp"

namespace block_bad_cmd {

// The value of VREL_BLOCK_RECURSIVE_AGENTS (null when unset), trimmed and lowered, is "1",
// "on", "yes" or "true".
[[nodiscard]] bool recursive_agent_guard_enabled(const char* value);

// A denial reason when the guard is on, the tool is "agent"/"workflow" and a sub-agent calls.
[[nodiscard]] std::optional<std::string> recursive_agent_decision(std::string_view tool_name,
                                                                  const std::optional<std::string>& agent_id,
                                                                  bool guard_enabled);

// "the hook could not {action}" with " (the read stopped at `{reason}`)" when it stopped early.
[[nodiscard]] std::string describe_unverifiable(const std::optional<std::string>& stop_reason,
                                                std::string_view action = "extract a command from the tool-call payload");

// A payload the hook cannot verify, as the road found it.
struct UnverifiablePayload {
  std::string_view event;
  bool gate_on = false;           // the command gate is on for this call
  std::string_view raw_text;      // the decoded standard input
  std::string_view detail;        // describe_unverifiable's text
};

// The refusal of a payload the hook cannot verify: under "PreToolUse" when the gate is on
// or the raw text names a removal (its log line already written); none lets the call go on.
[[nodiscard]] std::optional<block_bad_cmd_io::Decision> refuse_unverifiable_payload(const UnverifiablePayload& payload);

// The refusal of a "PreToolUse" payload larger than the read keeps, whatever it holds (its
// log line already written): what lies past the limit is never screened.
[[nodiscard]] block_bad_cmd_io::Decision refuse_oversized_payload();

}  // namespace block_bad_cmd
