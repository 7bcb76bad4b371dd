/*
 * Reads process-tree snapshots from parsed JSON or from text and renders them as one-line
 * diagnostics. read_proc_tree_snapshot walks a seven-key table, handing each element of "rows" to
 * read_row and the "summary" value to read_summary. Each reader pairs a static field table with a
 * switch on the field's index, fills a default-built struct in place and returns it only if the
 * whole record read. Tiers map to ProcTier by position in two parallel name arrays: the lowercase
 * one is the JSON form, the capitalised one the diagnostic form.
 */
#include "daemon/types/proc_tree.hpp"

#include <array>

#include "json_record/diagnostic.hpp"

namespace vrel_daemon::types {

namespace {

using json_record::Absent;
using json_record::Field;
using json_record::Result;
using json_record::Value;

// Order must match ProcTier's enumerators, because read_tier casts the matched index straight to
// the enum and proc_tier_name indexes by the enum's value: "cold" is index 2, ProcTier::Cold.
constexpr std::array<std::string_view, 4> kTierNames{"hot", "warm", "cold", "frozen"};
// Same order as kTierNames; used only by the row diagnostic to print the enumerator's own name.
constexpr std::array<std::string_view, 4> kTierCaseNames{"Hot", "Warm", "Cold", "Frozen"};

using json_record::store;

Result<ProcTier> read_tier(const Value& value) {
  // read_enum gives the position of the matching name, so "warm" yields 1 and then ProcTier::Warm;
  // any other string fails with an error naming ProcTier.
  auto index = json_record::read_enum(value, "ProcTier", kTierNames);
  if (!index) return tl::unexpected(std::move(index.error()));
  return static_cast<ProcTier>(*index);
}

Result<ProcRow> read_row(const Value& value) {
  // The switch below relies on this order (index 0 is "pid", 14 is "exited_at_ms"); Optional keys
  // may be missing and leave the field none, and the two Default keys may be missing and leave the
  // row's own defaults, live true and exited_at_ms none.
  static constexpr std::array<Field, 15> kFields{{
      {"pid"},
      {"ppid", Absent::Optional},
      {"originator"},
      {"originator_pid", Absent::Optional},
      {"session_id", Absent::Optional},
      {"session_name", Absent::Optional},
      {"cpu_pct"},
      {"cpu_ewma_pct"},
      {"rss_bytes"},
      {"age_secs"},
      {"command"},
      {"depth"},
      {"tier"},
      {"live", Absent::Default},
      {"exited_at_ms", Absent::Default},
  }};
  // The callback writes into this row, so it is built before read_record and returned only once
  // every field has read.
  ProcRow row;
  auto read = json_record::read_record(value, "ProcRow", kFields, [&](std::size_t i, const Value& v) -> Result<void> {
    switch (i) {
      case 0:
        return store(json_record::read_u32(v), row.pid);
      case 1:
        return store(json_record::read_nullable(v, json_record::read_u32), row.ppid);
      case 2:
        return store(json_record::read_string(v), row.originator);
      case 3:
        return store(json_record::read_nullable(v, json_record::read_u32), row.originator_pid);
      case 4:
        return store(json_record::read_nullable(v, json_record::read_string), row.session_id);
      case 5:
        return store(json_record::read_nullable(v, json_record::read_string), row.session_name);
      case 6:
        return store(json_record::read_f32(v), row.cpu_pct);
      case 7:
        return store(json_record::read_f32(v), row.cpu_ewma_pct);
      case 8:
        return store(json_record::read_u64(v), row.rss_bytes);
      case 9:
        return store(json_record::read_u64(v), row.age_secs);
      case 10:
        return store(json_record::read_string(v), row.command);
      case 11:
        return store(json_record::read_u32(v), row.depth);
      case 12:
        return store(read_tier(v), row.tier);
      case 13:
        return store(json_record::read_bool(v), row.live);
      // Reached only for index 14, "exited_at_ms", the last field of the table.
      default:
        return store(json_record::read_nullable(v, json_record::read_u64), row.exited_at_ms);
    }
  });
  // On failure the partly filled row is dropped and only the error goes back.
  if (!read) return tl::unexpected(std::move(read.error()));
  return row;
}

Result<ProcTreeSummary> read_summary(const Value& value) {
  // All four summary keys are required; the switch below takes index 3 as "total_rss_bytes".
  static constexpr std::array<Field, 4> kFields{
      {{"process_count"}, {"originator_count"}, {"total_cpu_pct"}, {"total_rss_bytes"}}};
  ProcTreeSummary summary;
  auto read = json_record::read_record(value, "ProcTreeSummary", kFields, [&](std::size_t i, const Value& v) -> Result<void> {
    switch (i) {
      case 0:
        return store(json_record::read_u64(v), summary.process_count);
      case 1:
        return store(json_record::read_u64(v), summary.originator_count);
      case 2:
        return store(json_record::read_f32(v), summary.total_cpu_pct);
      default:
        return store(json_record::read_u64(v), summary.total_rss_bytes);
    }
  });
  if (!read) return tl::unexpected(std::move(read.error()));
  return summary;
}

}  // namespace

// Indexes by the enum's underlying value, so it expects one of the four enumerators:
// ProcTier::Frozen gives "frozen".
std::string_view proc_tier_name(ProcTier tier) { return kTierNames[static_cast<std::size_t>(tier)]; }

Result<ProcTreeSnapshot> read_proc_tree_snapshot(const Value& value) {
  // Every top-level key is required, rows and summary included.
  static constexpr std::array<Field, 7> kFields{{{"schema_version"},
                                                 {"sampled_at_ms"},
                                                 {"sample_age_ms"},
                                                 {"sampler_pid"},
                                                 {"interval_ms"},
                                                 {"rows"},
                                                 {"summary"}}};
  ProcTreeSnapshot snapshot;
  auto read =
      json_record::read_record(value, "ProcTreeSnapshot", kFields, [&](std::size_t i, const Value& v) -> Result<void> {
        switch (i) {
          case 0:
            return store(json_record::read_u32(v), snapshot.schema_version);
          case 1:
            return store(json_record::read_u64(v), snapshot.sampled_at_ms);
          case 2:
            return store(json_record::read_u64(v), snapshot.sample_age_ms);
          case 3:
            return store(json_record::read_u32(v), snapshot.sampler_pid);
          case 4:
            return store(json_record::read_u64(v), snapshot.interval_ms);
          case 5:
            // Each element goes through read_row, so an error from any row fails the whole
            // snapshot.
            return store(json_record::read_list(v, read_row), snapshot.rows);
          default:
            return store(read_summary(v), snapshot.summary);
        }
      });
  if (!read) return tl::unexpected(std::move(read.error()));
  return snapshot;
}

Result<ProcTreeSnapshot> parse_proc_tree_snapshot(std::string_view text) {
  // parse_with parses the text and hands the value to the same reader, so the text form and the
  // value form accept the same shape.
  return json_record::parse_with(text, read_proc_tree_snapshot);
}

std::string diagnostic(const ProcRow& row) {
  using json_record::optional_number;
  using json_record::optional_text;
  // Fields print in the JSON key order; optional values go through optional_number or
  // optional_text and floats through float_text.
  return json_record::Diagnostic("ProcRow")
      .number("pid", row.pid)
      .field("ppid", optional_number(row.ppid))
      .text("originator", row.originator)
      .field("originator_pid", optional_number(row.originator_pid))
      .field("session_id", optional_text(row.session_id))
      .field("session_name", optional_text(row.session_name))
      .field("cpu_pct", json_record::float_text(row.cpu_pct))
      .field("cpu_ewma_pct", json_record::float_text(row.cpu_ewma_pct))
      .number("rss_bytes", row.rss_bytes)
      .number("age_secs", row.age_secs)
      .text("command", row.command)
      .number("depth", row.depth)
      .field("tier", kTierCaseNames[static_cast<std::size_t>(row.tier)])
      .boolean("live", row.live)
      .field("exited_at_ms", optional_number(row.exited_at_ms))
      .str();
}

std::string diagnostic(const ProcTreeSummary& summary) {
  return json_record::Diagnostic("ProcTreeSummary")
      .number("process_count", summary.process_count)
      .number("originator_count", summary.originator_count)
      .field("total_cpu_pct", json_record::float_text(summary.total_cpu_pct))
      .number("total_rss_bytes", summary.total_rss_bytes)
      .str();
}

std::string diagnostic(const ProcTreeSnapshot& snapshot) {
  return json_record::Diagnostic("ProcTreeSnapshot")
      .number("schema_version", snapshot.schema_version)
      .number("sampled_at_ms", snapshot.sampled_at_ms)
      .number("sample_age_ms", snapshot.sample_age_ms)
      .number("sampler_pid", snapshot.sampler_pid)
      .number("interval_ms", snapshot.interval_ms)
      .field("rows", json_record::list_text(snapshot.rows, [](const ProcRow& row) { return diagnostic(row); }))
      .field("summary", diagnostic(snapshot.summary))
      .str();
}

}  // namespace vrel_daemon::types
