/*
 * Gathers every environment variable the hook event uses into one HookEnvironment, read once per
 * event. Small helpers turn single variables into values: unset, invalid UTF-8 or an unexpected
 * spelling each count as off or as none, so a malformed variable never switches a check on.
 * Parsing of the gate prefix, the recursive-agent guard, the override request and the stdin limits
 * is handed to their own modules.
 */
#include "block_bad_cmd/environment.hpp"

#include <cstdlib>
#include <string_view>

#include "block_bad_cmd/guards.hpp"
#include "block_bad_cmd_gate/gate.hpp"
#include "platform/user.hpp"
#include "text_util/text_util.hpp"
#include "vrel_hook_roots/vrel_hook_roots.hpp"

namespace block_bad_cmd {

namespace {

bool gate_switch_on() {
  const char* value = std::getenv("VREL_CMD_GATE");
  // Unset or invalid UTF-8 means off; trimming lets " on " count, while "ON" or "true" stay off.
  if (value == nullptr || !text_util::is_valid_utf8(value)) return false;
  const std::string_view v = text_util::trim(value);
  return v == "1" || v == "on" || v == "enforce";
}

// Keeps the bytes unchecked, so an empty or non-UTF-8 value still counts as set.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_utf8(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text_util::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool uv_rust_allow_all() {
  const char* value = std::getenv("VREL_UV_RUST_ALLOW_ALL");
  // Exact match with no trimming: " 1" or "true" leave it off.
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !platform::is_home_path(home)) return std::nullopt;
  return std::string(home);
}

HookEnvironment read_hook_environment() {
  HookEnvironment env;
  env.gate_switch = gate_switch_on();
  env.gate_prefix = block_bad_cmd_gate::gate_prefix(std::getenv("VREL_CMD_GATE_PREFIX"));
  env.recursive_agent_guard = recursive_agent_guard_enabled(std::getenv("VREL_BLOCK_RECURSIVE_AGENTS"));
  env.uv_rust_allow_all = uv_rust_allow_all();
  env.override_request = block_bad_cmd_io::OverrideRequest::from_values(std::getenv(block_bad_cmd_io::kOverrideEnvVar),
                                                                        std::getenv("VREL_SESSION_ID"));
  env.hook_roots = env_utf8(vrel_hook_roots::kRootsVariable.data());
  // Presence alone counts; an empty value turns it on.
  env.hook_dispatch = std::getenv("VREL_HOOK_DISPATCH") != nullptr;
  env.claude_project_dir = env_text("CLAUDE_PROJECT_DIR");
  // Shares home_dir with other callers, so the record and direct callers agree on one home folder.
  env.home = home_dir();
  // A relative value (the empty one too) counts as unset: it would make a folder of the
  // working folder (the user's project) the daemon's state directory, cleaned up and locked.
  if (auto dir = env_text("VREL_DAEMON_STATE_DIR"); dir && dir->starts_with('/') && text_util::is_valid_utf8(*dir)) {
    env.daemon_state_dir = std::move(*dir);
  }
  env.stdin_limits = {
      .idle = block_bad_cmd_io::float_env_duration(std::getenv("VREL_HOOK_STDIN_IDLE_TIMEOUT_SEC"), 0.25),
      .deadline = block_bad_cmd_io::float_env_duration(std::getenv("VREL_HOOK_STDIN_DEADLINE_SEC"), 2.0)};
  return env;
}

}  // namespace block_bad_cmd
