// The daemon's side of the responses: how a daemon writes them. Kept apart from the
// client's code so that the hook links none of it.

#include "daemon/types/overloaded.hpp"
#include "daemon/types/requests.hpp"

namespace vrel_daemon::types {

// Mirrors read_response_case: it writes "op" from kResponseNames, then for each case the keys that
// reader looks up, so renaming a key here means renaming it there too. Unlike the request writer,
// it has no failure path.
json_record::Json to_json(const DaemonResponse& response) {
  using json_record::Json;
  using R = DaemonResponse;
  Json out = Json::object();
  out["op"] = response.op();
  std::visit(Overloaded{
                 [&](const R::Created& r) { out["session"] = to_json(r.session); },
                 [&](const R::Session& r) { out["session"] = to_json(r.session); },
                 [&](const R::LiveCwds& r) { out["paths"] = r.paths; },
                 [&](const R::Terminated& r) { out["session"] = to_json(r.session); },
                 [&](const R::ApiSessionKilled& r) { out["session_id"] = r.session_id; },
                 [&](const R::Interrupted& r) { out["session"] = to_json(r.session); },
                 [&](const R::AdoptKillAck& r) { out["accepted"] = r.accepted; },
                 [&](const R::Gc& r) { out["reply"] = to_json(r.reply); },
                 [&](const R::ShutdownAck& r) { out["pid"] = r.pid; },
                 [&](const R::ReapOrphansAck& r) {
                   // ReapOrphansAck and Metrics are the two cases with two keys, and these are the
                   // keys listed in the reader's kFields for them.
                   out["found"] = r.found;
                   out["reaped"] = r.reaped;
                 },
                 [&](const R::Metrics& r) {
                   out["pid"] = r.pid;
                   // cpu_pct is a float and is read back with read_f32.
                   out["cpu_pct"] = r.cpu_pct;
                 },
                 [&](const R::ProcSnapshot& r) { out["snapshot"] = to_json(r.snapshot); },
                 [&](const R::ClientLeaseAcquired& r) { out["lease_count"] = r.lease_count; },
                 [&](const R::ClientLeaseReleased& r) { out["lease_count"] = r.lease_count; },
                 [&](const R::Error& r) { out["message"] = r.message; },
             },
             response.value);
  return out;
}

}  // namespace vrel_daemon::types
