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
  if (value == nullptr || !text_util::is_valid_utf8(value)) return false;
  const std::string_view v = text_util::trim(value);
  return v == "1" || v == "on" || v == "enforce";
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool uv_rust_allow_all() {
  const char* value = std::getenv("VREL_UV_RUST_ALLOW_ALL");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

HookEnvironment read_hook_environment() {
  HookEnvironment env;
  env.gate_switch = gate_switch_on();
  env.gate_prefix = block_bad_cmd_gate::gate_prefix();
  env.recursive_agent_guard = recursive_agent_guard_enabled();
  env.uv_rust_allow_all = uv_rust_allow_all();
  env.override_request = block_bad_cmd_io::OverrideRequest::from_environment();
  env.hook_roots = vrel_hook_roots::roots_variable();
  env.hook_dispatch = std::getenv("VREL_HOOK_DISPATCH") != nullptr;
  env.claude_project_dir = env_text("CLAUDE_PROJECT_DIR");
  env.home = platform::home_dir();
  // Empty counts as unset: as a relative path it would make the working folder (the
  // user's project) the daemon's state directory, to be cleaned up and locked.
  if (auto dir = env_text("VREL_DAEMON_STATE_DIR"); dir && !dir->empty() && text_util::is_valid_utf8(*dir)) {
    env.daemon_state_dir = std::move(*dir);
  }
  return env;
}

}  // namespace block_bad_cmd
