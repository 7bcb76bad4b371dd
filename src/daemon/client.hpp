#pragma once
// The daemon client's entry points used by the hook.

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace vrel_daemon::client {

// A garbage-collection registry entry for a checkout the command creates.
struct InsertInput {
  std::string kind;  // "worktree" or "sibling-clone"
  std::string path;
  std::optional<std::string> repo_root;
  std::optional<std::string> branch;    // always absent from the hook
  std::optional<std::string> agent_id;  // always absent from the hook
  std::int64_t created_unix = 0;
};

// Registers the entry with the daemon of `state_dir`, bringing it up when needed.
[[nodiscard]] tl::expected<void, std::string> gc_client_insert(const std::string& state_dir, const InsertInput& input);

}  // namespace vrel_daemon::client
