#pragma once
// The opt-in command gate: every statement must run through one prefix command.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_io/decision.hpp"

namespace block_bad_cmd_gate {

// Whether the tool is a shell tool (bash, shell, shell_command, pwsh, powershell, cmd,
// commandprompt; ASCII case-insensitive).
[[nodiscard]] bool gates_tool(std::string_view tool_name);

// The prefix from the value of VREL_CMD_GATE_PREFIX (null when unset): trimmed; "tap" when
// unset, not Unicode or blank.
[[nodiscard]] std::string gate_prefix(const char* value);

// Trims the pending text and appends it when anything is left.
void push_statement(std::string_view pending, std::vector<std::string>& statements);

// Refuses the call: logs "GATE-BLOCKED: [vrel cmd-gate] {msg}" and gives the denial whose
// reason is the message and whose note is the tagged text, for the road to write.
[[nodiscard]] block_bad_cmd_io::Decision gate_deny(std::string_view message);

// The gate check: none when every statement runs through the prefix, else the complete
// refusal message for gate_deny.
[[nodiscard]] std::optional<std::string> check_command(std::string_view command, std::string_view prefix);

}  // namespace block_bad_cmd_gate
