#include "block_bad_cmd/environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ScopedEnv;
using Text = std::optional<std::string>;

// Every variable the road reads, unset for the test and restored after it.
class HookEnvironmentRead : public testing::Test {
 protected:
  HookEnvironmentRead() {
    for (const char* name :
         {"VREL_CMD_GATE", "VREL_CMD_GATE_PREFIX", "VREL_BLOCK_RECURSIVE_AGENTS", "VREL_UV_RUST_ALLOW_ALL",
          "VREL_BAD_CMD_OVERRIDE", "VREL_SESSION_ID", "VREL_HOOK_ROOTS", "VREL_HOOK_DISPATCH", "CLAUDE_PROJECT_DIR",
          "HOME", "VREL_DAEMON_STATE_DIR", "VREL_HOOK_STDIN_IDLE_TIMEOUT_SEC", "VREL_HOOK_STDIN_DEADLINE_SEC"}) {
      unset_.emplace_back(name, nullptr);
    }
  }
  std::deque<ScopedEnv> unset_;
};

TEST_F(HookEnvironmentRead, NothingSetGivesTheDefaults) {
  const block_bad_cmd::HookEnvironment env = block_bad_cmd::read_hook_environment();
  EXPECT_FALSE(env.gate_switch);
  EXPECT_EQ(env.gate_prefix, "tap");
  EXPECT_FALSE(env.recursive_agent_guard);
  EXPECT_FALSE(env.uv_rust_allow_all);
  EXPECT_FALSE(env.override_request.requested);
  EXPECT_EQ(env.hook_roots, std::nullopt);
  EXPECT_FALSE(env.hook_dispatch);
  EXPECT_EQ(env.claude_project_dir, std::nullopt);
  EXPECT_EQ(env.home, std::nullopt);
  EXPECT_EQ(env.daemon_state_dir, std::nullopt);
  EXPECT_EQ(env.stdin_limits.idle, 250ms);
  EXPECT_EQ(env.stdin_limits.deadline, 2s);
}

TEST_F(HookEnvironmentRead, EveryVariableLandsInTheRecord) {
  const ScopedEnv vars[] = {
      {"VREL_CMD_GATE", " enforce "},
      {"VREL_CMD_GATE_PREFIX", " run "},
      {"VREL_BLOCK_RECURSIVE_AGENTS", "Yes"},
      {"VREL_UV_RUST_ALLOW_ALL", "1"},
      {"VREL_BAD_CMD_OVERRIDE", "block-cd:moving"},
      {"VREL_SESSION_ID", "s1"},
      {"VREL_HOOK_ROOTS", "[]"},
      {"VREL_HOOK_DISPATCH", ""},
      {"CLAUDE_PROJECT_DIR", ""},
      {"HOME", "/home/\xff"},
      {"VREL_DAEMON_STATE_DIR", "/srv/state"},
      {"VREL_HOOK_STDIN_IDLE_TIMEOUT_SEC", "0.5"},
      {"VREL_HOOK_STDIN_DEADLINE_SEC", "3"},
  };
  const block_bad_cmd::HookEnvironment env = block_bad_cmd::read_hook_environment();
  EXPECT_TRUE(env.gate_switch);
  EXPECT_EQ(env.gate_prefix, "run");
  EXPECT_TRUE(env.recursive_agent_guard);
  EXPECT_TRUE(env.uv_rust_allow_all);
  EXPECT_TRUE(env.override_request.requested);
  EXPECT_EQ(env.override_request.value, Text("block-cd:moving"));
  EXPECT_EQ(env.override_request.session_id, Text("s1"));
  EXPECT_EQ(env.hook_roots, Text("[]"));
  EXPECT_TRUE(env.hook_dispatch);
  EXPECT_EQ(env.claude_project_dir, Text(""));
  EXPECT_EQ(env.home, Text("/home/\xff"));  // byte for byte
  EXPECT_EQ(env.daemon_state_dir, Text("/srv/state"));
  EXPECT_EQ(env.stdin_limits.idle, 500ms);
  EXPECT_EQ(env.stdin_limits.deadline, 3s);
}

// Values the road takes as unset: an empty HOME or state directory, hook roots, a state
// directory or stdin limits that are not UTF-8, a gate switch of another word.
TEST_F(HookEnvironmentRead, ValuesThatCountAsUnset) {
  const ScopedEnv vars[] = {
      {"VREL_CMD_GATE", "yes"},
      {"VREL_HOOK_ROOTS", "[\xff]"},
      {"HOME", ""},
      {"VREL_DAEMON_STATE_DIR", ""},
      {"VREL_HOOK_STDIN_IDLE_TIMEOUT_SEC", "\xff"},
      {"VREL_HOOK_STDIN_DEADLINE_SEC", " 3"},
      {"VREL_BAD_CMD_OVERRIDE", "block-cd:\xff"},
      {"VREL_SESSION_ID", ""},
  };
  const block_bad_cmd::HookEnvironment env = block_bad_cmd::read_hook_environment();
  EXPECT_FALSE(env.gate_switch);
  EXPECT_EQ(env.hook_roots, std::nullopt);
  EXPECT_EQ(env.home, std::nullopt);
  EXPECT_EQ(env.daemon_state_dir, std::nullopt);
  EXPECT_EQ(env.stdin_limits.idle, 250ms);
  EXPECT_EQ(env.stdin_limits.deadline, 2s);
  // Set but not Unicode: an attempt without a value, so nothing to judge or log.
  EXPECT_TRUE(env.override_request.requested);
  EXPECT_EQ(env.override_request.value, std::nullopt);
  EXPECT_EQ(env.override_request.session_id, std::nullopt);
  {
    const ScopedEnv state("VREL_DAEMON_STATE_DIR", "/srv/\xff");
    EXPECT_EQ(block_bad_cmd::read_hook_environment().daemon_state_dir, std::nullopt);
  }
  // Relative: a different folder in every working folder.
  for (const char* relative : {".", "./", "state", "../x", " /srv/state"}) {
    const ScopedEnv state("VREL_DAEMON_STATE_DIR", relative);
    EXPECT_EQ(block_bad_cmd::read_hook_environment().daemon_state_dir, std::nullopt) << relative;
  }
}

// HOME is taken byte for byte, but only as an absolute path: a relative one (".") would
// put the log and the settings lock into whatever folder the hook runs in.
TEST_F(HookEnvironmentRead, HomeDirIsHomeWhenItIsAnAbsolutePath) {
  EXPECT_EQ(block_bad_cmd::home_dir(), std::nullopt);
  EXPECT_EQ(block_bad_cmd::read_hook_environment().home, std::nullopt);
  const struct {
    const char* value;
    Text home;
  } cases[] = {
      {"", std::nullopt},         {".", std::nullopt},     {"./h", std::nullopt},   {"h", std::nullopt},
      {"~/h", std::nullopt},      {" /h ", std::nullopt},  {"/h ", "/h "},          {"/", "/"},
      {"/h/../g", "/h/../g"},     {"/h\xff", "/h\xff"},
  };
  for (const auto& c : cases) {
    const ScopedEnv home("HOME", c.value);
    EXPECT_EQ(block_bad_cmd::home_dir(), c.home) << c.value;
    EXPECT_EQ(block_bad_cmd::read_hook_environment().home, c.home) << c.value;
  }
}

}  // namespace
