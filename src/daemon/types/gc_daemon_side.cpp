// The daemon's side of the registry records: how a daemon writes its replies. Kept apart
// from the client's code so that the hook links none of it.

#include "daemon/types/gc.hpp"

#include "daemon/types/overloaded.hpp"

namespace vrel_daemon::types {

namespace {

using json_record::Json;

}  // namespace

// Writes every key in the order of ListRow's fields; optional values become null instead of being
// left out, so a reader that requires the key still finds it.
Json to_json(const ListRow& row) {
  Json out = Json::object();
  out["id"] = row.id;
  out["kind"] = row.kind;
  out["path"] = row.path;
  out["repo_root"] = json_record::nullable(row.repo_root);
  out["branch"] = json_record::nullable(row.branch);
  out["agent_id"] = json_record::nullable(row.agent_id);
  out["created_unix"] = row.created_unix;
  out["live_locked"] = row.live_locked;
  out["state"] = row.state;
  out["reason"] = json_record::nullable(row.reason);
  out["reclaimable"] = row.reclaimable;
  out["evaluated_unix"] = json_record::nullable(row.evaluated_unix);
  return out;
}

// A repo visit has no optional fields, so all four keys are always plain values.
Json to_json(const gc::registry::RepoVisit& visit) {
  Json out = Json::object();
  out["repo_root"] = visit.repo_root;
  out["last_visited_unix"] = visit.last_visited_unix;
  out["run_count"] = visit.run_count;
  out["last_cwd"] = visit.last_cwd;
  return out;
}

Json to_json(const GcReply& reply) {
  Json out = Json::object();
  // The tag comes from name(), so it always matches the case whose fields the visit below writes.
  out["gc_op"] = reply.name();
  // Cases with no fields, WatchOk and RepoVisitOk, add nothing, leaving an object with only the
  // tag.
  std::visit(Overloaded{
                 [&](const GcReply::WatchOk&) {},
                 [&](const GcReply::ListOk& r) {
                   // The array is made before the loop, so a ListOk with no rows still writes
                   // "rows": [] rather than leaving the key out.
                   out["rows"] = Json::array();
                   for (const ListRow& row : r.rows) out["rows"].push_back(to_json(row));
                 },
                 [&](const GcReply::PurgeOk& r) {
                   out["removed"] = r.removed;
                   out["skipped"] = r.skipped;
                 },
                 [&](const GcReply::PurgeStarted& r) {
                   out["dispatched"] = r.dispatched;
                   out["skipped"] = r.skipped;
                 },
                 [&](const GcReply::ReconcileOk& r) { out["inserted"] = r.inserted; },
                 [&](const GcReply::InsertOk& r) { out["inserted"] = r.inserted; },
                 [&](const GcReply::RepoVisitOk&) {},
                 [&](const GcReply::RepoVisitsOk& r) {
                   out["rows"] = Json::array();
                   for (const auto& visit : r.rows) out["rows"].push_back(to_json(visit));
                 },
                 [&](const GcReply::Error& r) { out["message"] = r.message; },
             },
             reply.value);
  return out;
}

}  // namespace vrel_daemon::types
