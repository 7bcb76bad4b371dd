#pragma once
// What the environment says to the road of one hook event, read once when the road starts
// and handed down to the steps that use it; nothing on the road reads the environment
// after that. This file is the one place that reads it.

#include <optional>
#include <string>

#include "block_bad_cmd_io/io.hpp"
#include "block_bad_cmd_io/override.hpp"

namespace block_bad_cmd {

struct HookEnvironment {
  bool gate_switch = false;            // VREL_CMD_GATE is "1", "on" or "enforce" (trimmed)
  std::string gate_prefix = "tap";     // VREL_CMD_GATE_PREFIX (block_bad_cmd_gate::gate_prefix)
  bool recursive_agent_guard = false;  // VREL_BLOCK_RECURSIVE_AGENTS (recursive_agent_guard_enabled)
  bool uv_rust_allow_all = false;      // VREL_UV_RUST_ALLOW_ALL is exactly "1"
  block_bad_cmd_io::OverrideRequest override_request;  // VREL_BAD_CMD_OVERRIDE, VREL_SESSION_ID
  std::optional<std::string> hook_roots;                // VREL_HOOK_ROOTS, when set and valid UTF-8
  bool hook_dispatch = false;                           // VREL_HOOK_DISPATCH is set (to anything)
  std::optional<std::string> claude_project_dir;        // CLAUDE_PROJECT_DIR, as set (even empty)
  std::optional<std::string> home;                      // HOME when absolute (home_dir)
  std::optional<std::string> daemon_state_dir;          // VREL_DAEMON_STATE_DIR, when absolute and valid UTF-8
  // VREL_HOOK_STDIN_IDLE_TIMEOUT_SEC and VREL_HOOK_STDIN_DEADLINE_SEC (float_env_duration).
  block_bad_cmd_io::StdinLimits stdin_limits;
};

[[nodiscard]] HookEnvironment read_hook_environment();

// `HOME`, byte for byte, when it is an absolute path; none otherwise (unset, empty, or
// relative such as "." — which would put the log and the settings lock in the project).
// No other source of a home folder is asked: the log, the settings, the cd policy and the
// declared hooks take it from the record.
[[nodiscard]] std::optional<std::string> home_dir();

}  // namespace block_bad_cmd
