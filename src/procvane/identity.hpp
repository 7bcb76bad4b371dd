#pragma once
// The daemon's identity file for broker clients: who the daemon is and on which local
// socket it accepts sessions directly.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/folder.hpp"

namespace procvane {

struct DaemonIdentity {
  std::uint32_t pid = 0;
  std::string exe_path;
  std::array<std::uint8_t, 32> exe_sha256{};
  std::string boot_id;
  std::string namespace_id;  // ipc_endpoint.namespace_id
  std::string endpoint_path;  // ipc_endpoint.path
  std::uint64_t started_at_unix_ms = 0;
  std::optional<std::uint32_t> idle_timeout_secs;
};

// Decodes the JSON text of an identity record.
[[nodiscard]] tl::expected<DaemonIdentity, std::string> parse_daemon_identity(std::string_view text);

// The identity file's name in the daemon's state directory.
inline constexpr std::string_view kIdentityFileName = "daemon-identity.json";

// Reads the identity file of the open state directory `state`, never through a link;
// none when it is missing, not a regular file, unreadable or malformed.
[[nodiscard]] std::optional<DaemonIdentity> read_daemon_identity(const platform::Folder& state);

}  // namespace procvane
