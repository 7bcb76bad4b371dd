#pragma once
// `daemon.json`: what a running daemon tells its clients about itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vrel_daemon {

struct DaemonInfo {
  std::uint32_t pid = 0;
  std::uint64_t pid_start = 0;  // seconds since 1970 at which `pid` started; 0: unknown
  std::uint16_t port = 0;       // TCP port on 127.0.0.1
  std::optional<std::uint16_t> dashboard_port;
  std::optional<std::string> dashboard_token;
  std::optional<std::string> api_token;
  std::optional<std::string> version;  // none: a daemon older than version reporting
};

// Decodes the JSON text of `daemon.json`.
[[nodiscard]] tl::expected<DaemonInfo, std::string> parse_daemon_info(std::string_view text);

}  // namespace vrel_daemon
