#pragma once
// The executable's entry and the road of one hook event.

#include <optional>
#include <string>
#include <vector>

#include "block_bad_cmd_io/override.hpp"

namespace block_bad_cmd {

struct HookEventArg {
  std::string event = "PreToolUse";
  bool explicit_event = false;  // true when the name came from the command line
};

// What the environment says to a tool call's road, read once when the road starts and
// handed down to the steps that use it.
struct HookEnvironment {
  bool gate_switch = false;            // VREL_CMD_GATE is "1", "on" or "enforce" (trimmed)
  std::string gate_prefix = "tap";     // VREL_CMD_GATE_PREFIX (block_bad_cmd_gate::gate_prefix)
  bool recursive_agent_guard = false;  // VREL_BLOCK_RECURSIVE_AGENTS (recursive_agent_guard_enabled)
  bool uv_rust_allow_all = false;      // VREL_UV_RUST_ALLOW_ALL is exactly "1"
  block_bad_cmd_io::OverrideRequest override_request;  // VREL_BAD_CMD_OVERRIDE, VREL_SESSION_ID
  std::optional<std::string> hook_roots;                // VREL_HOOK_ROOTS, as set
};

[[nodiscard]] HookEnvironment read_hook_environment();

// Reads --event=<name> or --event <name> (first non-empty value wins).
[[nodiscard]] HookEventArg parse_event_args(const std::vector<std::string>& args);

// The exit status (0 or 2) of one run; `args` are the arguments after the program name.
[[nodiscard]] int run(const std::vector<std::string>& args);

[[nodiscard]] int run_for_event(const HookEventArg& event);

}  // namespace block_bad_cmd
