// The daemon's side of process-tree snapshots: how a daemon writes one. Kept apart from
// the client's code so that the hook links none of it.

#include "daemon/types/proc_tree.hpp"

namespace vrel_daemon::types {

// Writes every key in the same order as the field tables of read_proc_tree_snapshot, with optional
// values as null rather than omitted, so each key those readers require is present.
json_record::Json to_json(const ProcTreeSnapshot& snapshot) {
  using json_record::Json;
  using json_record::nullable;
  // Rows and the summary are built as separate objects first and then moved into the snapshot
  // object.
  Json rows = Json::array();
  for (const ProcRow& row : snapshot.rows) {
    Json r = Json::object();
    r["pid"] = row.pid;
    r["ppid"] = nullable(row.ppid);
    r["originator"] = row.originator;
    r["originator_pid"] = nullable(row.originator_pid);
    r["session_id"] = nullable(row.session_id);
    r["session_name"] = nullable(row.session_name);
    r["cpu_pct"] = row.cpu_pct;
    r["cpu_ewma_pct"] = row.cpu_ewma_pct;
    r["rss_bytes"] = row.rss_bytes;
    r["age_secs"] = row.age_secs;
    r["command"] = row.command;
    r["depth"] = row.depth;
    // The tier goes out as the lowercase name from proc_tier_name, the form read_tier accepts.
    r["tier"] = proc_tier_name(row.tier);
    r["live"] = row.live;
    // Written for every row, live or not; a null here reads back as none.
    r["exited_at_ms"] = nullable(row.exited_at_ms);
    rows.push_back(std::move(r));
  }
  Json summary = Json::object();
  summary["process_count"] = snapshot.summary.process_count;
  summary["originator_count"] = snapshot.summary.originator_count;
  summary["total_cpu_pct"] = snapshot.summary.total_cpu_pct;
  summary["total_rss_bytes"] = snapshot.summary.total_rss_bytes;
  Json out = Json::object();
  out["schema_version"] = snapshot.schema_version;
  out["sampled_at_ms"] = snapshot.sampled_at_ms;
  out["sample_age_ms"] = snapshot.sample_age_ms;
  out["sampler_pid"] = snapshot.sampler_pid;
  out["interval_ms"] = snapshot.interval_ms;
  out["rows"] = std::move(rows);
  out["summary"] = std::move(summary);
  return out;
}

}  // namespace vrel_daemon::types
