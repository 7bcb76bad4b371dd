/*
 * Helpers of the opt-in command gate: an ASCII case-insensitive match against a fixed set of shell
 * tool names, the gate prefix taken from an environment value, statement collection that drops
 * blank text, and a denial that is logged as it is built.
 */
#include "block_bad_cmd_gate/gate.hpp"

#include <utility>

#include "block_bad_cmd_io/io.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_gate {

bool gates_tool(std::string_view tool_name) {
  const std::string name = text_util::ascii_lower(tool_name);
  return name == "bash" || name == "shell" || name == "shell_command" || name == "pwsh" ||
         name == "powershell" || name == "cmd" || name == "commandprompt";
}

std::string gate_prefix(const char* value) {
  // A null, non-UTF-8 or all-blank value gives "tap"; a value of "  git " gives "git".
  if (value == nullptr || !text_util::is_valid_utf8(value)) return "tap";
  const std::string_view trimmed = text_util::trim(value);
  return trimmed.empty() ? "tap" : std::string(trimmed);
}

void push_statement(std::string_view pending, std::vector<std::string>& statements) {
  const std::string_view trimmed = text_util::trim(pending);
  if (!trimmed.empty()) statements.emplace_back(trimmed);
}

block_bad_cmd_io::Decision gate_deny(std::string_view message) {
  std::string tagged = "[vrel cmd-gate] " + std::string(message);
  // The entry is logged here, whatever later becomes of the returned denial.
  block_bad_cmd_io::append_log("GATE-BLOCKED: " + tagged);
  return block_bad_cmd_io::Decision::deny(std::string(message), std::move(tagged));
}

}  // namespace block_bad_cmd_gate
