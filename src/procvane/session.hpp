#pragma once
// Broker client sessions: a connection to a service's daemon, made either directly on
// the daemon's own socket or through the local broker, which answers a hello with the
// socket on which the session continues. One session carries request frames and their
// reply frames.
//
// Every local socket of a session must belong to this user (or to root): a socket that
// another user placed in a shared folder is never spoken to.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/process.hpp"
#include "platform/socket.hpp"

namespace procvane {

// The broker endpoint given when no broker path can be derived; nothing is connected.
inline constexpr std::string_view kNoBrokerEndpoint = "vrel-rp-no-broker";

struct AdoptSettings {
  // Gives the broker's socket path, or kNoBrokerEndpoint; asked only when the direct
  // endpoint cannot be used (finding the broker may mean running a system tool).
  std::function<std::string()> broker_endpoint;
  std::string service_name;
  std::string client_version;
  std::string expected_daemon_version;
  std::string hello_extra;  // hello field 5
  std::string kit_name;
  std::string kit_version;
  std::optional<std::string> direct_endpoint;
  std::uint64_t hello_field15 = 0;
  // From the environment (`environment_overrides`): adoption refused locally, and the
  // bound of the broker's hello exchange.
  bool disabled = false;
  std::chrono::milliseconds hello_timeout{30000};
  // When set, no connection attempt or exchange of the adoption goes on past it,
  // whatever the bounds above allow.
  std::optional<platform::Deadline> not_after;
};

// Fills `disabled` (PROCVANE_DISABLE set to any value) and `hello_timeout`
// (PROCVANE_BROKER_CLIENT_TIMEOUT_MS: decimal digits, blanks around them allowed;
// unset, unreadable or 0 means 30 s).
void apply_environment(AdoptSettings& settings);

enum class AdoptErrorKind {
  Disabled,     // refused locally
  Unreachable,  // no endpoint accepted a connection from this user
  Refused,      // the broker refused; `code` says why
  Protocol,     // the broker's answer was malformed or unexpected
  TimedOut,
  Io,
};

struct AdoptError {
  AdoptErrorKind kind = AdoptErrorKind::Io;
  std::uint32_t code = 0;
  std::string message;
};

// Bounds of a session's own connections.
inline constexpr std::chrono::milliseconds kConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kRequestTimeout{10000};

class Session {
 public:
  explicit Session(platform::UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;

  // Sends one request frame with `payload_protocol` and `payload`, and reads its reply
  // frame, which must carry the same request id and payload protocol and be a response.
  // Gives the reply's payload.
  [[nodiscard]] tl::expected<std::string, std::string> request(std::uint32_t payload_protocol,
                                                               std::string_view payload,
                                                               std::chrono::milliseconds timeout = kRequestTimeout);

 private:
  std::uint64_t take_request_id() noexcept;

  platform::UniqueFd fd_;
  std::uint64_t next_request_id_ = 1;
};

// Adopts a session: the direct endpoint first when the client expects a daemon of its
// own version, else (or when that is not reachable) through the broker.
[[nodiscard]] tl::expected<Session, AdoptError> adopt(const AdoptSettings& settings);

}  // namespace procvane
