/*
 * Converts daemon requests and replies between the daemon's own variant types and the vrel.v1
 * protobuf envelopes, for the client's side. A request goes through daemon_request_to_proto, which
 * maps each DaemonRequest case to the proto request of the same kind, and then
 * encode_daemon_request_quelm serializes it under the VREL tag. A reply enters at
 * decode_daemon_response, which picks the path by the payload tag: VRJS text is parsed as JSON
 * directly, while VREL bytes are decoded to a DaemonToClient and converted by
 * daemon_response_from_proto. Every failure on either path ends up as a WireError.
 */
#include "daemon/wire_quelm/daemon_msgs.hpp"

#include "daemon/types/overloaded.hpp"
#include "daemon/wire_quelm/session.hpp"

namespace vrel_daemon::wire_quelm::daemon_msgs {

namespace {

using types::DaemonRequest;
using types::DaemonResponse;

// The four session-carrying replies.
template <class Case>
tl::expected<DaemonResponse, WireError> with_session(const proto::SessionResponseBody& body) {
  // The body has a message field and a JSON text field for the snapshot, and
  // session_from_proto_or_json chooses between them; its error is passed on unchanged.
  auto snapshot = session::session_from_proto_or_json(body.session, body.session_json);
  if (!snapshot) return tl::unexpected(std::move(snapshot.error()));
  // Case picks which DaemonResponse alternative is built, so one body type serves the Created,
  // Session, Terminated and Interrupted replies.
  return DaemonResponse{Case{std::move(*snapshot)}};
}

}  // namespace

tl::expected<proto::ClientToDaemon, WireError> daemon_request_to_proto(const DaemonRequest& request,
                                                                       std::string_view request_id) {
  using R = DaemonRequest;
  proto::ClientToDaemon message;
  message.request_id = request_id;
  // std::visit returns nothing useful here, so the lambdas report through this slot; only the
  // Create and Gc cases can fill it.
  std::optional<WireError> error;
  // The Overloaded set must cover every DaemonRequest alternative, or this call does not compile.
  std::visit(types::Overloaded{
                 [&](const R::Create& r) {
                   auto spec = session::to_json_vec(r.spec);
                   if (!spec) {
                     error = std::move(spec.error());
                     // This return leaves only the lambda; the error is acted on after the visit.
                     return;
                   }
                   message.request = proto::CreateRequest{std::move(*spec)};
                 },
                 [&](const R::Session& r) { message.request = proto::SessionRequest{r.session_id}; },
                 [&](const R::ListLiveCwds&) { message.request = proto::ListLiveCwdsRequest{}; },
                 [&](const R::Terminate& r) { message.request = proto::TerminateRequest{r.session_id}; },
                 [&](const R::ApiSessionKill& r) { message.request = proto::ApiSessionKillRequest{r.session_id}; },
                 [&](const R::Interrupt& r) { message.request = proto::InterruptRequest{r.session_id, r.profile}; },
                 [&](const R::AdoptKill& r) { message.request = proto::AdoptKillRequest{r.pids, r.reason}; },
                 [&](const R::Gc& r) {
                   auto payload = session::to_json_vec(r.payload);
                   if (!payload) {
                     error = std::move(payload.error());
                     return;
                   }
                   message.request = proto::GcRequest{std::move(*payload)};
                 },
                 [&](const R::Shutdown& r) {
                   message.request = proto::ShutdownRequest{r.client_version, r.expected_daemon};
                 },
                 [&](const R::ReapOrphans&) { message.request = proto::ReapOrphansRequest{}; },
                 [&](const R::Metrics&) { message.request = proto::MetricsRequest{}; },
                 [&](const R::ProcSnapshot& r) { message.request = proto::ProcSnapshotRequest{r.include_dead_since_ms}; },
                 [&](const R::AcquireClientLease& r) { message.request = proto::AcquireClientLeaseRequest{r.identity}; },
                 [&](const R::ReleaseClientLease& r) { message.request = proto::ReleaseClientLeaseRequest{r.identity}; },
             },
             request.value);
  // On failure the half-built message is dropped, so a failed Create or Gc never yields an
  // envelope.
  if (error) return tl::unexpected(std::move(*error));
  return message;
}

tl::expected<FramePayload, WireError> encode_daemon_request_quelm(const DaemonRequest& request,
                                                                  std::string_view request_id) {
  auto message = daemon_request_to_proto(request, request_id);
  if (!message) return tl::unexpected(std::move(message.error()));
  // The VREL tag tells the receiver to decode these bytes as protobuf rather than as JSON.
  return FramePayload{kPayloadProtocolVrel, proto::encode(*message)};
}

tl::expected<DaemonResponse, WireError> daemon_response_from_proto(const proto::DaemonToClient& message) {
  using R = DaemonResponse;
  using Result = tl::expected<DaemonResponse, WireError>;
  // The monostate case means the decoded envelope had no response field at all.
  return std::visit(
      types::Overloaded{
          [](const std::monostate&) -> Result { return tl::unexpected(WireError::missing_payload("daemon response")); },
          [](const proto::CreatedResponse& r) -> Result { return with_session<R::Created>(r); },
          [](const proto::SessionResponse& r) -> Result { return with_session<R::Session>(r); },
          [](const proto::LiveCwdsResponse& r) -> Result { return R{R::LiveCwds{r.paths}}; },
          [](const proto::TerminatedResponse& r) -> Result { return with_session<R::Terminated>(r); },
          [](const proto::InterruptedResponse& r) -> Result { return with_session<R::Interrupted>(r); },
          [](const proto::AdoptKillAckResponse& r) -> Result { return R{R::AdoptKillAck{r.accepted}}; },
          [](const proto::GcResponse& r) -> Result {
            // The gc reply travels as JSON text inside the protobuf and is only parsed here.
            auto reply = session::from_json_slice<types::GcReply>(r.reply_json);
            if (!reply) return tl::unexpected(std::move(reply.error()));
            // Built in place: the reply is moved once, into the result.
            Result response{tl::in_place};
            // emplace switches the variant to Gc and returns a reference to it, so the parsed
            // reply can be moved straight into its field.
            response->value.emplace<R::Gc>().reply = std::move(*reply);
            return response;
          },
          [](const proto::ShutdownAckResponse& r) -> Result { return R{R::ShutdownAck{r.pid}}; },
          [](const proto::ErrorResponse& r) -> Result { return R{R::Error{r.message}}; },
          [](const proto::ReapOrphansAckResponse& r) -> Result { return R{R::ReapOrphansAck{r.found, r.reaped}}; },
          [](const proto::MetricsResponse& r) -> Result { return R{R::Metrics{r.pid, r.cpu_pct}}; },
          [](const proto::ProcSnapshotResponse& r) -> Result {
            auto snapshot = session::from_json_slice<types::ProcTreeSnapshot>(r.snapshot_json);
            if (!snapshot) return tl::unexpected(std::move(snapshot.error()));
            return R{R::ProcSnapshot{std::move(*snapshot)}};
          },
          [](const proto::ClientLeaseAcquiredResponse& r) -> Result {
            return R{R::ClientLeaseAcquired{r.lease_count}};
          },
          [](const proto::ClientLeaseReleasedResponse& r) -> Result {
            return R{R::ClientLeaseReleased{r.lease_count}};
          },
          [](const proto::ApiSessionKilledResponse& r) -> Result { return R{R::ApiSessionKilled{r.session_id}}; },
      },
      message.response);
}

tl::expected<DaemonResponse, WireError> decode_daemon_response(const FramePayload& payload) {
  switch (payload.payload_protocol) {
    case kPayloadProtocolVrjs:
      // The JSON parser reports a plain string, which map_error wraps as WireError::json.
      return types::parse_daemon_response(payload.bytes).map_error([](const std::string& e) { return WireError::json(e); });
    case kPayloadProtocolVrel: {
      auto message = proto::decode_daemon_to_client(payload.bytes);
      // A protobuf decoding failure, such as bad wire data or text that is not UTF-8, becomes
      // WireError::decode.
      if (!message) return tl::unexpected(WireError::decode(message.error()));
      return daemon_response_from_proto(*message);
    }
    default:
      // The unknown tag value is kept in the error for the caller to report.
      return tl::unexpected(WireError::unknown_payload_protocol(payload.payload_protocol));
  }
}

}  // namespace vrel_daemon::wire_quelm::daemon_msgs
