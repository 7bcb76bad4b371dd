// The daemon's side: a response as its envelope. Kept apart from the client's code so that
// the hook links none of it.

#include "daemon/types/overloaded.hpp"
#include "daemon/wire_quelm/daemon_msgs.hpp"
#include "daemon/wire_quelm/session.hpp"

namespace vrel_daemon::wire_quelm::daemon_msgs {

// Each DaemonResponse case becomes the proto response of the same kind, so the result is what
// daemon_response_from_proto reads back on the client's side.
proto::DaemonToClient daemon_response_to_proto(const types::DaemonResponse& response, std::string_view request_id) {
  using R = types::DaemonResponse;
  proto::DaemonToClient message;
  message.request_id = request_id;
  // Only the message form of the snapshot is filled in, and session_json stays empty.
  auto body = [](const types::SessionSnapshot& s) {
    proto::SessionResponseBody b;
    b.session = session::session_to_proto(s);
    return b;
  };
  // The visit must cover every DaemonResponse alternative or the call does not compile.
  std::visit(types::Overloaded{
                 [&](const R::Created& r) { message.response = proto::CreatedResponse{body(r.session)}; },
                 [&](const R::Session& r) { message.response = proto::SessionResponse{body(r.session)}; },
                 [&](const R::LiveCwds& r) { message.response = proto::LiveCwdsResponse{r.paths}; },
                 [&](const R::Terminated& r) { message.response = proto::TerminatedResponse{body(r.session)}; },
                 [&](const R::ApiSessionKilled& r) { message.response = proto::ApiSessionKilledResponse{r.session_id}; },
                 [&](const R::Interrupted& r) { message.response = proto::InterruptedResponse{body(r.session)}; },
                 [&](const R::AdoptKillAck& r) {
                   // The count is cast to fit the uint32 field of the wire message.
                   message.response = proto::AdoptKillAckResponse{static_cast<std::uint32_t>(r.accepted)};
                 },
                 [&](const R::Gc& r) {
                   // The reply is written as compact JSON text, the same form that from_json_slice
                   // parses on the client's side.
                   message.response = proto::GcResponse{json_record::dump_compact(types::to_json(r.reply))};
                 },
                 [&](const R::ShutdownAck& r) { message.response = proto::ShutdownAckResponse{r.pid}; },
                 [&](const R::ReapOrphansAck& r) { message.response = proto::ReapOrphansAckResponse{r.found, r.reaped}; },
                 [&](const R::Metrics& r) { message.response = proto::MetricsResponse{r.pid, r.cpu_pct}; },
                 [&](const R::ProcSnapshot& r) {
                   // The process-tree snapshot also crosses the wire as JSON text, not as a nested
                   // message.
                   message.response = proto::ProcSnapshotResponse{json_record::dump_compact(types::to_json(r.snapshot))};
                 },
                 [&](const R::ClientLeaseAcquired& r) {
                   // The lease count is cast to the uint32 wire field, the same as in the released
                   // case below.
                   message.response = proto::ClientLeaseAcquiredResponse{static_cast<std::uint32_t>(r.lease_count)};
                 },
                 [&](const R::ClientLeaseReleased& r) {
                   message.response = proto::ClientLeaseReleasedResponse{static_cast<std::uint32_t>(r.lease_count)};
                 },
                 [&](const R::Error& r) { message.response = proto::ErrorResponse{r.message}; },
             },
             response.value);
  return message;
}

}  // namespace vrel_daemon::wire_quelm::daemon_msgs
