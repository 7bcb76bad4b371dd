/*
 * Tries to carry one daemon request over a broker session before the caller turns to TCP.
 * adopt_settings builds the session settings from the daemon's identity file and the environment.
 * try_send_via_frame_lane adopts a session with those settings, encodes the request, sends it with
 * a timeout bounded by the deadline and decodes the reply. Every failure on the way yields none.
 * Adoption failures reach standard error only as the notes from errors::adopt_miss_note.
 */
#include "daemon/rp_broker.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "daemon/client.hpp"
#include "daemon/wire_quelm/daemon_msgs.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/user.hpp"
#include "platform/write_all.hpp"
#include "procvane/endpoint.hpp"
#include "procvane/frame.hpp"
#include "procvane/identity.hpp"

namespace vrel_daemon::rp_broker {

namespace {

// Looked up by the refusal's code number, and only for codes that the switch in adopt_miss_note
// gives no note of their own.
constexpr std::string_view kRefusalNames[] = {
    "Unspecified",       "ErrorVersionUnsupported", "ErrorServiceUnknown", "ErrorBackendSpawnFailed",
    "ErrorRateLimited",  "ErrorShuttingDown",       "ErrorPeerRejected",   "ErrorInternal",
    "ErrorVersionBlocked", "ErrorFdPressure",
};

// Adopts a session; a failure is noted (when the broker refused) and ends the lane.
std::optional<procvane::Session> adopt_session(const procvane::AdoptSettings& settings) {
  auto session = procvane::adopt(settings);
  if (!session) {
    errors::log_adopt_miss(session.error());
    return std::nullopt;
  }
  return std::move(*session);
}

}  // namespace

std::optional<procvane::AdoptSettings> adopt_settings(const platform::Folder& state) {
  // Only the exact value 1 turns the lane off.
  if (platform::environment_value("PROCVANE_DISABLE") == "1") return std::nullopt;
  auto identity = procvane::read_daemon_identity(state);
  if (!identity) return std::nullopt;
  procvane::AdoptSettings settings;
  // A callable, so the broker endpoint is looked up when it is invoked rather than here; when none
  // is found it yields kNoBrokerEndpoint.
  settings.broker_endpoint = [] {
    auto endpoint = procvane::default_broker_endpoint();
    return endpoint ? *endpoint : std::string(procvane::kNoBrokerEndpoint);
  };
  settings.service_name = "vrel";
  settings.client_version = std::string(client::kClientVersion);
  // The daemon is expected to run the client's own version.
  settings.expected_daemon_version = std::string(client::kClientVersion);
  settings.kit_name = "procvane";
  settings.kit_version = "4.9.0";
  settings.direct_endpoint = identity->endpoint_path;
  settings.hello_field15 = 0;
  procvane::apply_environment(settings);
  return settings;
}

std::optional<types::DaemonResponse> try_send_via_frame_lane(const platform::Folder& state,
                                                             const types::DaemonRequest& request,
                                                             std::optional<platform::Deadline> not_after) {
  auto settings = adopt_settings(state);
  if (!settings) return std::nullopt;
  // The deadline goes into the settings, so adoption is bounded by it as well as the request.
  settings->not_after = not_after;
  auto session = adopt_session(*settings);
  if (!session) return std::nullopt;
  // A request that cannot be converted to the wire message ends the lane with none.
  auto message = wire_quelm::daemon_msgs::daemon_request_to_proto(request, "cli-" + std::to_string(platform::current_process_id()));
  if (!message) return std::nullopt;
  auto timeout = procvane::kRequestTimeout;
  if (not_after) {
    // The timeout is the time left, clamped to at least 0 ms and at most kRequestTimeout, so a
    // deadline already passed gives 0 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*not_after - platform::SteadyClock::now());
    timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
  }
  auto reply = session->request(kDaemonPayloadProtocol, wire_quelm::proto::encode(*message), timeout);
  if (!reply) return std::nullopt;
  // The reply bytes are decoded as a payload of the vrel protocol.
  auto response =
      wire_quelm::daemon_msgs::decode_daemon_response(wire_quelm::FramePayload{wire_quelm::kPayloadProtocolVrel, *reply});
  if (!response) return std::nullopt;  // sent again over TCP
  return std::move(*response);
}

namespace errors {

std::optional<std::string> adopt_miss_note(const procvane::AdoptError& error) {
  if (error.kind != procvane::AdoptErrorKind::Refused) return std::nullopt;
  using procvane::RefusalCode;
  switch (static_cast<RefusalCode>(error.code)) {
    case RefusalCode::ErrorVersionUnsupported:
      return "[vrel] note: broker refused vrel (version unsupported); upgrade procvane. Falling back to TCP.";
    case RefusalCode::ErrorServiceUnknown:
      return "[vrel] note: broker has no vrel.servicedef (service unknown). Falling back to TCP.";
    case RefusalCode::ErrorRateLimited:
      return "[vrel] note: broker rate-limited vrel. Falling back to TCP.";
    case RefusalCode::ErrorShuttingDown:
      return "[vrel] note: broker is shutting down. Falling back to TCP.";
    case RefusalCode::ErrorVersionBlocked:
      return "[vrel] note: broker refused vrel (daemon version blocked). Falling back to TCP.";
    default:
      break;
  }
  // A code this client does not know reads as the unspecified one.
  const std::string_view name = error.code < std::size(kRefusalNames) ? kRefusalNames[error.code] : kRefusalNames[0];
  return "[vrel] note: broker refused vrel (code " + std::string(name) + "). Falling back to TCP.";
}

void log_adopt_miss(const procvane::AdoptError& error) {
  // A newline is appended, and nothing is written when there is no note.
  if (auto note = adopt_miss_note(error)) platform::write_all(2, *note + "\n");
}

}  // namespace errors

}  // namespace vrel_daemon::rp_broker
