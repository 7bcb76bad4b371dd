#pragma once
// Declared hooks: `<root>/.vrel/hooks.json`, or a root's frontend hook files
// (`.claude/settings.json`, `.claude/settings.local.json`, `.codex/hooks.json`), read into
// one form. Nothing here fails its caller: what cannot be read is skipped with a note on
// standard error.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace vrel_hooks {

inline constexpr std::uint64_t kDefaultTimeoutSecs = 60;

// A declared timeout may be any positive 64-bit number of seconds; waits use at most a
// day, so no deadline arithmetic overflows. Messages and logs show the declared number.
inline constexpr std::uint64_t kMaxWaitSecs = 24 * 60 * 60;

// Hook files larger than this are not read.
inline constexpr std::size_t kMaxHookFileBytes = std::size_t{8} * 1024 * 1024;

// One declared hook.
struct HookEntry {
  std::string command;                // trimmed, never empty; run later as a shell command
  std::optional<std::string> matcher; // trimmed, absent when blank; a pattern on the tool name
  std::uint64_t timeout_secs = kDefaultTimeoutSecs;  // at least 1

  // Whether the hook applies to a call of `tool_name` (none when the call names no tool).
  [[nodiscard]] bool matches_tool(const std::optional<std::string_view>& tool_name) const;

  // The time to wait for the hook: its timeout, at most kMaxWaitSecs.
  [[nodiscard]] std::chrono::seconds wait_timeout() const;

  friend bool operator==(const HookEntry&, const HookEntry&) = default;
};

// Event name -> hooks, in byte order of the names; lookups are exact.
using EventMap = std::map<std::string, std::vector<HookEntry>>;

// The declared hooks of one root.
struct VrelHooks {
  std::optional<std::string> source;  // the hooks.json read, or the root for frontend files
  EventMap events;
};

[[nodiscard]] tl::expected<HookEntry, std::string> parse_entry(const nlohmann::json& value);
[[nodiscard]] tl::expected<VrelHooks, std::string> parse(std::string_view text);
[[nodiscard]] std::optional<VrelHooks> discover(const std::string& root);
void add_frontend_event(EventMap& events, const std::string& event, const nlohmann::json& value);
[[nodiscard]] std::optional<VrelHooks> from_frontend_settings(const std::string& root);

// A command of a frontend hook file and the file that declares it.
struct FrontendCommand {
  std::string source;
  std::string command;  // trimmed, never empty

  friend bool operator==(const FrontendCommand&, const FrontendCommand&) = default;
};

// The commands of the frontend hook files of `project` and, when a home folder is given,
// of the user (`.claude/settings.json`, `.codex/hooks.json`), for a caller that asks only
// what commands a project runs: every handler's "command" in a group under "hooks" or at
// the top level, whatever its type, trimmed and non-empty, each once per file, in file
// order. Silent: a file that cannot be read or parsed has no commands.
[[nodiscard]] std::vector<FrontendCommand> frontend_hook_commands(const std::string& project,
                                                                  const std::optional<std::string>& home);

}  // namespace vrel_hooks
