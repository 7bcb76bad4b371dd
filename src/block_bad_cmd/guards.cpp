/*
 * Builds the refusals that apply before or apart from rule evaluation: the recursive-agent switch
 * and the denial a sub-agent gets for starting another agent, and denials for payloads the hook
 * cannot read or that exceed its read limit. Only "PreToolUse" payloads are ever refused as
 * unverifiable. With the gate on, such a payload is always denied; otherwise only when its raw
 * text mentions a removal. Returning none lets the call go on.
 */
#include "block_bad_cmd/guards.hpp"

#include <utility>

#include "block_bad_cmd_gate/gate.hpp"
#include "block_bad_cmd_io/io.hpp"
#include "block_bad_cmd_rm_vars/detectors.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd {

bool recursive_agent_guard_enabled(const char* value) {
  // An unset variable or invalid UTF-8 means off; " On " trims and lowers to "on", which enables
  // the guard.
  if (value == nullptr || !text_util::is_valid_utf8(value)) return false;
  const std::string v = text_util::ascii_lower(text_util::trim(value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

std::optional<std::string> recursive_agent_decision(std::string_view tool_name,
                                                    const std::optional<std::string>& agent_id,
                                                    bool guard_enabled) {
  // The primary session carries no agent_id, so only sub-agents are refused.
  if (!guard_enabled || !agent_id) return std::nullopt;
  // ASCII case is ignored: "Agent" and "WORKFLOW" are both caught.
  const std::string name = text_util::ascii_lower(tool_name);
  if (name != "agent" && name != "workflow") return std::nullopt;
  return "[vrel_agent_depth_exceeded] subagent " + *agent_id +
         " may not create another agent. vrel allows the primary session to delegate, but not a "
         "subagent to delegate again — recursive delegation is how one request becomes hundreds. Do "
         "this work in the current agent, or hand it back to the session that started you. Unset "
         "VREL_BLOCK_RECURSIVE_AGENTS to disable this guard.";
}

std::string describe_unverifiable(const std::optional<std::string>& stop_reason, std::string_view action) {
  std::string detail = "the hook could not " + std::string(action);
  if (stop_reason) detail += " (the read stopped at `" + *stop_reason + "`)";
  return detail;
}

std::optional<block_bad_cmd_io::Decision> refuse_unverifiable_payload(const UnverifiablePayload& payload) {
  if (payload.event != "PreToolUse") return std::nullopt;
  // With the gate on, any unreadable payload is denied, because its command cannot be checked.
  if (payload.gate_on) {
    return block_bad_cmd_gate::gate_deny(std::string(payload.detail) +
                                         ", so the command could not be verified. Retry it.");
  }
  // With the gate off, only raw text that mentions a removal is refused.
  if (!block_bad_cmd_rm_vars::raw_payload_mentions_removal(payload.raw_text)) return std::nullopt;
  std::string reason = "Blocked unsafe removal: " + std::string(payload.detail) +
                       ", so the hook could not check the removal it contains. Retry the command, or "
                       "issue the removal as its own tool call using literal paths.";
  // The log line is written here, so callers do not log this refusal again.
  block_bad_cmd_io::append_log("BLOCKED: " + reason);
  std::string line = "[block-bad-cmd hook] refusing an unverifiable payload: " + reason;
  return block_bad_cmd_io::Decision::deny(std::move(reason), std::move(line));
}

block_bad_cmd_io::Decision refuse_oversized_payload() {
  // Ties the number in the message to the real limit, so changing the limit will not compile until
  // the text is updated.
  static_assert(block_bad_cmd_io::kMaxStdinBytes == 1'048'575, "the reason names the limit");
  std::string reason =
      "Blocked: the tool-call payload is larger than the 1,048,575 bytes the hook reads, so it is too large to "
      "screen. Shorten the command, or write long content to a file with a separate tool call first.";
  block_bad_cmd_io::append_log("BLOCKED: " + reason);
  std::string line = "[block-bad-cmd hook] refusing an oversized payload: " + reason;
  return block_bad_cmd_io::Decision::deny(std::move(reason), std::move(line));
}

}  // namespace block_bad_cmd
