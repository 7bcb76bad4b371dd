/*
 * Opens a session with the daemon and exchanges request and reply frames over it. adopt first
 * tries the daemon's own socket, when one is given and the client version equals the daemon's.
 * Otherwise it asks the broker: it connects, sends a hello envelope, decodes the reply and
 * connects to the backend socket the reply names. Each connection is kept only when the peer runs
 * as this user or as root. Every wait has a deadline, which the settings' not_after can bring
 * forward. Session::request sends one envelope and checks that the reply matches its id, protocol
 * and kind.
 */
#include "procvane/session.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/environment.hpp"
#include "platform/user.hpp"
#include "procvane/frame.hpp"

namespace procvane {

namespace {

using platform::Deadline;
using platform::SteadyClock;

AdoptError adopt_error(AdoptErrorKind kind, std::string message, std::uint32_t code = 0) {
  return AdoptError{kind, code, std::move(message)};
}

AdoptError from_io(const platform::IoError& error) {
  // Only a timeout keeps its own kind. Every other I/O failure becomes Io.
  return adopt_error(error.kind == platform::IoErrorKind::TimedOut ? AdoptErrorKind::TimedOut : AdoptErrorKind::Io,
                     error.message);
}

bool peer_is_trusted(int fd) {
  const auto uid = platform::local_peer_uid(fd);
  // Accepts a peer running as this process's effective user or as root (uid 0). A peer whose uid
  // cannot be read is refused.
  return uid && (*uid == platform::effective_user_id() || *uid == 0);
}

// Connects to a local socket that belongs to this user; none otherwise.
tl::expected<platform::UniqueFd, platform::IoError> connect_own_socket(const std::string& path, Deadline deadline) {
  // The connect never waits longer than kConnectTimeout, even when the overall deadline is later.
  const Deadline connect_by = std::min(deadline, SteadyClock::now() + kConnectTimeout);
  auto fd = platform::connect_local(path, connect_by);
  if (!fd) return fd;
  if (!peer_is_trusted(fd->get())) {
    return tl::unexpected(platform::IoError::make(platform::IoErrorKind::PermissionDenied,
                                                  "socket belongs to another user"));
  }
  return fd;
}

// `deadline`, or the adoption's own limit when that comes first.
Deadline bounded(const AdoptSettings& settings, Deadline deadline) {
  return settings.not_after ? std::min(deadline, *settings.not_after) : deadline;
}

tl::expected<Session, AdoptError> adopt_through_broker(const AdoptSettings& settings) {
  const std::string endpoint = settings.broker_endpoint ? settings.broker_endpoint() : std::string();
  // The stand-in name for "no broker" is never connected: as a relative path it would
  // reach whatever socket the working folder holds.
  if (endpoint.empty() || endpoint == kNoBrokerEndpoint) {
    return tl::unexpected(adopt_error(AdoptErrorKind::Unreachable, "no broker endpoint"));
  }
  // One deadline covers the broker connect, the hello send and the reply read.
  const Deadline deadline = bounded(settings, SteadyClock::now() + settings.hello_timeout);
  auto broker = connect_own_socket(endpoint, deadline);
  if (!broker) {
    // A timeout stays TimedOut. Any other connect failure means the broker is unreachable.
    return tl::unexpected(broker.error().kind == platform::IoErrorKind::TimedOut
                              ? from_io(broker.error())
                              : adopt_error(AdoptErrorKind::Unreachable, broker.error().message));
  }

  Hello hello;
  hello.service_name = settings.service_name;
  hello.client_version = settings.client_version;
  hello.extra = settings.hello_extra;
  hello.client_pid = platform::current_process_id();
  hello.kit_name = settings.kit_name;
  hello.kit_version = settings.kit_version;
  hello.field15 = settings.hello_field15;
  Envelope request;
  request.kind = kRequest;
  request.payload_protocol = kControlPlaneProtocol;
  request.payload = encode_hello(hello);
  // The hello is the only request on this connection, so it takes id 1, a nonzero id that is
  // written on the wire.
  request.request_id = 1;
  if (auto sent = write_frame(broker->get(), encode_envelope(request), deadline); !sent) {
    return tl::unexpected(from_io(sent.error()));
  }
  auto body = read_frame(broker->get(), deadline);
  if (!body) return tl::unexpected(from_io(body.error()));
  auto envelope = decode_envelope(*body);
  if (!envelope) return tl::unexpected(adopt_error(AdoptErrorKind::Protocol, envelope.error()));
  // A valid reply is version 1, a response, on the control-plane protocol and with no payload
  // encoding. Anything else is a protocol error.
  if (envelope->envelope_version != 1 || envelope->kind != kResponse ||
      envelope->payload_protocol != kControlPlaneProtocol || envelope->payload_encoding != 0) {
    return tl::unexpected(adopt_error(AdoptErrorKind::Protocol, "unexpected hello reply frame"));
  }
  auto reply = decode_hello_reply(envelope->payload);
  if (!reply) return tl::unexpected(adopt_error(AdoptErrorKind::Protocol, reply.error()));
  if (const auto* refused = std::get_if<Refused>(&*reply)) {
    // The broker's code is passed through as it is, values this client does not know included.
    return tl::unexpected(adopt_error(AdoptErrorKind::Refused, refused->reason, refused->code));
  }
  const auto& negotiated = std::get<Negotiated>(*reply);
  if (negotiated.backend_pipe.empty()) {
    return tl::unexpected(adopt_error(AdoptErrorKind::Protocol, "broker negotiated no backend pipe"));
  }
  // The backend connect gets a fresh kConnectTimeout rather than what remains of the hello
  // deadline.
  auto backend = connect_own_socket(negotiated.backend_pipe, bounded(settings, SteadyClock::now() + kConnectTimeout));
  // Every backend failure, timeouts included, counts as Unreachable.
  if (!backend) return tl::unexpected(adopt_error(AdoptErrorKind::Unreachable, backend.error().message));
  return Session(std::move(*backend));
}

}  // namespace

void apply_environment(AdoptSettings& settings) {
  // Setting PROCVANE_DISABLE to any value, even an empty one, disables adoption.
  settings.disabled = platform::environment_value("PROCVANE_DISABLE").has_value();
  // The default is set first, so a missing or invalid variable leaves 30000 ms.
  settings.hello_timeout = std::chrono::milliseconds(30000);
  const std::optional<std::string_view> raw = platform::environment_value("PROCVANE_BROKER_CLIENT_TIMEOUT_MS");
  if (!raw) return;
  std::string_view text = *raw;
  // Trims spaces, tabs, CR and LF at both ends.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  // At most 19 digits keeps the accumulated value below 10^19, within uint64. Any non-digit, a
  // sign included, rejects the whole value.
  if (text.empty() || text.size() > 19) return;
  std::uint64_t ms = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return;
    ms = ms * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Zero keeps the default: " 0" gives 30000 ms, while " 250 " gives 250 ms.
  if (ms != 0) settings.hello_timeout = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

std::uint64_t Session::take_request_id() noexcept {
  const std::uint64_t id = next_request_id_;
  ++next_request_id_;
  // Ids wrap from the maximum to 1 and skip 0, a value the encoder never writes.
  if (next_request_id_ == 0) next_request_id_ = 1;
  return id;
}

tl::expected<std::string, std::string> Session::request(std::uint32_t payload_protocol, std::string_view payload,
                                                        std::chrono::milliseconds timeout) {
  // The timeout covers both the send and the reply read.
  const Deadline deadline = SteadyClock::now() + timeout;
  Envelope envelope;
  envelope.kind = kRequest;
  envelope.payload_protocol = payload_protocol;
  envelope.payload = std::string(payload);
  envelope.request_id = take_request_id();
  if (auto sent = write_frame(fd_.get(), encode_envelope(envelope), deadline); !sent) {
    return tl::unexpected(sent.error().message);
  }
  auto body = read_frame(fd_.get(), deadline);
  if (!body) return tl::unexpected(body.error().message);
  auto reply = decode_envelope(*body);
  if (!reply) return tl::unexpected(reply.error());
  // The checks run id, then protocol, then kind, and the first mismatch decides the error text.
  if (reply->request_id != envelope.request_id) return tl::unexpected(std::string("reply to another request"));
  if (reply->payload_protocol != payload_protocol) return tl::unexpected(std::string("reply in another protocol"));
  if (reply->kind != kResponse) return tl::unexpected(std::string("reply frame is not a response"));
  return std::move(reply->payload);
}

tl::expected<Session, AdoptError> adopt(const AdoptSettings& settings) {
  if (settings.disabled) return tl::unexpected(adopt_error(AdoptErrorKind::Disabled, "PROCVANE_DISABLE is set"));
  // The direct socket is tried only when the versions match. A failure there falls back to the
  // broker, and its error is not reported.
  if (settings.direct_endpoint && settings.client_version == settings.expected_daemon_version) {
    if (auto direct =
            connect_own_socket(*settings.direct_endpoint, bounded(settings, SteadyClock::now() + kConnectTimeout))) {
      return Session(std::move(*direct));
    }
  }
  return adopt_through_broker(settings);
}

}  // namespace procvane
