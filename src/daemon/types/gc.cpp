/*
 * Converts garbage-collection operations to JSON and reads the daemon's replies back. Each GcOp
 * case is named by its variant index in kOpNames, and to_json writes that name under "gc_op", then
 * the case's fields. Reading runs the other way: read_gc_reply looks up the "gc_op" tag in
 * kReplyNames. read_reply_case then reads that case's fields into the matching GcReply
 * alternative, with rows read through read_list_row. The diagnostic functions render rows and
 * replies as text, labelled with the names in kReplyCaseNames.
 */
#include "daemon/types/gc.hpp"

#include "daemon/types/overloaded.hpp"

#include <array>

#include "json_record/diagnostic.hpp"

namespace vrel_daemon::types {

namespace {

using json_record::Field;
using json_record::Json;
using json_record::Result;
using json_record::Value;

// name() indexes this by the GcOp variant's index, so the order must follow the order of its
// alternatives.
constexpr std::array<std::string_view, 8> kOpNames{
    "watch", "list", "purge", "reconcile", "insert", "record_repo_visit", "list_repo_visits", "delete_by_id"};
// The wire tags of the reply cases, in the order of GcReply's alternatives; read_gc_reply turns a
// tag's position here into the variant index.
constexpr std::array<std::string_view, 9> kReplyNames{"watch_ok",      "list_ok",        "purge_ok",
                                                      "purge_started", "reconcile_ok",   "insert_ok",
                                                      "repo_visit_ok", "repo_visits_ok", "error"};
// Same order as kReplyNames; these names are passed to the field readers for each case and label
// the diagnostics.
constexpr std::array<std::string_view, 9> kReplyCaseNames{"WatchOk",     "ListOk",       "PurgeOk",
                                                          "PurgeStarted", "ReconcileOk", "InsertOk",
                                                          "RepoVisitOk", "RepoVisitsOk", "Error"};

using json_record::store;

// Shorthand readers for nullable fields, used by read_list_row.
Result<std::optional<std::string>> read_optional_string(const Value& v) {
  return json_record::read_nullable(v, json_record::read_string);
}

Result<std::optional<std::int64_t>> read_optional_i64(const Value& v) {
  return json_record::read_nullable(v, json_record::read_i64);
}

// Reads the fields of one reply case; `fields` and `visit` as for json_record::read_fields.
template <std::size_t N>
Result<void> read_case(const json_record::Content& content, std::string_view name, const std::array<Field, N>& fields,
                       const json_record::FieldVisitor& visit) {
  return json_record::read_fields(content, name, fields, visit);
}

// variant is a position in kReplyNames found by read_tagged, so it also indexes kReplyCaseNames;
// each case reads into a fresh alternative and returns it only when the field reading succeeded.
Result<GcReply> read_reply_case(std::size_t variant, const json_record::Content& content) {
  const std::string_view name = kReplyCaseNames[variant];
  switch (variant) {
    case 0: {
      // WatchOk has no fields; expect_unit checks the content against that.
      auto unit = json_record::expect_unit(content, name);
      if (!unit) return tl::unexpected(std::move(unit.error()));
      return GcReply{GcReply::WatchOk{}};
    }
    case 1: {
      GcReply::ListOk reply;
      static constexpr std::array<Field, 1> kFields{{{"rows"}}};
      auto read = read_case(content, name, kFields, [&](std::size_t, const Value& v) {
        // Every row goes through read_list_row, and a row that fails makes the whole reply fail.
        return store(json_record::read_list(v, read_list_row), reply.rows);
      });
      if (!read) return tl::unexpected(std::move(read.error()));
      return GcReply{std::move(reply)};
    }
    case 2: {
      GcReply::PurgeOk reply;
      static constexpr std::array<Field, 2> kFields{{{"removed"}, {"skipped"}}};
      auto read = read_case(content, name, kFields, [&](std::size_t i, const Value& v) {
        // The visitor's index follows kFields: 0 is removed, 1 is skipped.
        return store(json_record::read_u64(v), i == 0 ? reply.removed : reply.skipped);
      });
      if (!read) return tl::unexpected(std::move(read.error()));
      return GcReply{reply};
    }
    case 3: {
      GcReply::PurgeStarted reply;
      static constexpr std::array<Field, 2> kFields{{{"dispatched"}, {"skipped"}}};
      auto read = read_case(content, name, kFields, [&](std::size_t i, const Value& v) {
        // Likewise, 0 is dispatched and 1 is skipped.
        return store(json_record::read_u64(v), i == 0 ? reply.dispatched : reply.skipped);
      });
      if (!read) return tl::unexpected(std::move(read.error()));
      return GcReply{reply};
    }
    case 4: {
      GcReply::ReconcileOk reply;
      static constexpr std::array<Field, 1> kFields{{{"inserted"}}};
      auto read = read_case(content, name, kFields,
                            [&](std::size_t, const Value& v) { return store(json_record::read_u64(v), reply.inserted); });
      if (!read) return tl::unexpected(std::move(read.error()));
      return GcReply{reply};
    }
    case 5: {
      GcReply::InsertOk reply;
      // The only reply field marked Absent::Default, so "inserted" may be missing here, in which
      // case the reply keeps its own default value.
      static constexpr std::array<Field, 1> kFields{{{"inserted", json_record::Absent::Default}}};
      auto read = read_case(content, name, kFields,
                            [&](std::size_t, const Value& v) { return store(json_record::read_bool(v), reply.inserted); });
      if (!read) return tl::unexpected(std::move(read.error()));
      return GcReply{reply};
    }
    case 6: {
      // RepoVisitOk, like WatchOk, carries nothing.
      auto unit = json_record::expect_unit(content, name);
      if (!unit) return tl::unexpected(std::move(unit.error()));
      return GcReply{GcReply::RepoVisitOk{}};
    }
    case 7: {
      GcReply::RepoVisitsOk reply;
      static constexpr std::array<Field, 1> kFields{{{"rows"}}};
      auto read = read_case(content, name, kFields, [&](std::size_t, const Value& v) {
        // Visit rows are read by the registry's own reader.
        return store(json_record::read_list(v, gc::registry::read_repo_visit), reply.rows);
      });
      if (!read) return tl::unexpected(std::move(read.error()));
      return GcReply{std::move(reply)};
    }
    // Index 8, the "error" case.
    default: {
      GcReply::Error reply;
      static constexpr std::array<Field, 1> kFields{{{"message"}}};
      auto read = read_case(content, name, kFields,
                            [&](std::size_t, const Value& v) { return store(json_record::read_string(v), reply.message); });
      if (!read) return tl::unexpected(std::move(read.error()));
      return GcReply{std::move(reply)};
    }
  }
}

}  // namespace

std::string default_state() { return "reclaimable"; }

// Both names come from the active alternative's index, so the tables above must match the order of
// the variants.
std::string_view GcOp::name() const { return kOpNames[value.index()]; }
std::string_view GcReply::name() const { return kReplyNames[value.index()]; }

Json to_json(const GcOp& op) {
  Json out = Json::object();
  out["gc_op"] = op.name();
  // Each case adds its own fields after the tag, and ListRepoVisits adds none; optional members go
  // through json_record::nullable, while the rest, dry_run among them, are always written.
  std::visit(Overloaded{
                 [&](const GcOp::Watch& w) {
                   out["kind"] = w.kind;
                   out["watch_dir"] = w.watch_dir;
                   out["repo_root"] = json_record::nullable(w.repo_root);
                 },
                 [&](const GcOp::List& l) { out["kind"] = json_record::nullable(l.kind); },
                 [&](const GcOp::Purge& p) {
                   out["duration"] = json_record::nullable(p.duration);
                   out["kind"] = json_record::nullable(p.kind);
                   out["dry_run"] = p.dry_run;
                 },
                 [&](const GcOp::Reconcile& r) { out["repo_root"] = r.repo_root; },
                 [&](const GcOp::Insert& i) {
                   out["kind"] = i.kind;
                   out["path"] = i.path;
                   out["repo_root"] = json_record::nullable(i.repo_root);
                   out["branch"] = json_record::nullable(i.branch);
                   out["agent_id"] = json_record::nullable(i.agent_id);
                   out["created_unix"] = json_record::nullable(i.created_unix);
                 },
                 [&](const GcOp::RecordRepoVisit& r) {
                   out["repo_root"] = r.repo_root;
                   out["cwd"] = r.cwd;
                   out["now_unix"] = json_record::nullable(r.now_unix);
                 },
                 [&](const GcOp::ListRepoVisits&) {},
                 [&](const GcOp::DeleteById& d) { out["id"] = d.id; },
             },
             op.value);
  return out;
}

// The same object as to_json, dumped in compact form.
std::string to_json_text(const GcOp& op) { return json_record::dump_compact(to_json(op)); }

Result<ListRow> read_list_row(const Value& value) {
  using json_record::Absent;
  // The switch below reads by these positions, from 0 for id to 11 for evaluated_unix; the last
  // four may be missing and take defaults, and repo_root, branch and agent_id may be absent as
  // optional.
  static constexpr std::array<Field, 12> kFields{{
      {"id"},
      {"kind"},
      {"path"},
      {"repo_root", Absent::Optional},
      {"branch", Absent::Optional},
      {"agent_id", Absent::Optional},
      {"created_unix"},
      {"live_locked"},
      {"state", Absent::Default},
      {"reason", Absent::Default},
      {"reclaimable", Absent::Default},
      {"evaluated_unix", Absent::Default},
  }};
  ListRow row;
  // read_record calls the visitor with each field's index in kFields.
  auto read = json_record::read_record(value, "ListRow", kFields, [&](std::size_t index, const Value& v) -> Result<void> {
    switch (index) {
      case 0:
        return store(json_record::read_i64(v), row.id);
      case 1:
        return store(json_record::read_string(v), row.kind);
      case 2:
        return store(json_record::read_string(v), row.path);
      case 3:
        return store(read_optional_string(v), row.repo_root);
      case 4:
        return store(read_optional_string(v), row.branch);
      case 5:
        return store(read_optional_string(v), row.agent_id);
      case 6:
        return store(json_record::read_i64(v), row.created_unix);
      case 7:
        return store(json_record::read_bool(v), row.live_locked);
      case 8:
        return store(json_record::read_string(v), row.state);
      case 9:
        return store(read_optional_string(v), row.reason);
      case 10:
        return store(json_record::read_bool(v), row.reclaimable);
      default:
        // Index 11, evaluated_unix.
        return store(read_optional_i64(v), row.evaluated_unix);
    }
  });
  // A failure in any field makes the whole row fail.
  if (!read) return tl::unexpected(std::move(read.error()));
  return row;
}

Result<GcReply> read_gc_reply(const Value& value) {
  // The tag key is "gc_op", as in the operations to_json writes, and its value must be one of
  // kReplyNames.
  auto tagged = json_record::read_tagged(value, "gc_op", "GcReply", kReplyNames);
  if (!tagged) return tl::unexpected(std::move(tagged.error()));
  return read_reply_case(tagged->variant, tagged->content);
}

Result<GcReply> parse_gc_reply(std::string_view text) {
  // Parses the text and reads the resulting value with read_gc_reply.
  return json_record::parse_with(text, read_gc_reply);
}

std::string diagnostic(const ListRow& row) {
  // Fields appear in the same order as read_list_row's kFields, with optional ones going through
  // the optional helpers.
  return json_record::Diagnostic("ListRow")
      .signed_number("id", row.id)
      .text("kind", row.kind)
      .text("path", row.path)
      .field("repo_root", json_record::optional_text(row.repo_root))
      .field("branch", json_record::optional_text(row.branch))
      .field("agent_id", json_record::optional_text(row.agent_id))
      .signed_number("created_unix", row.created_unix)
      .boolean("live_locked", row.live_locked)
      .text("state", row.state)
      .field("reason", json_record::optional_text(row.reason))
      .boolean("reclaimable", row.reclaimable)
      .field("evaluated_unix", json_record::optional_number(row.evaluated_unix))
      .str();
}

std::string diagnostic(const GcReply& reply) {
  // Labelled with the case name, not the wire tag.
  json_record::Diagnostic out(kReplyCaseNames[reply.value.index()]);
  std::visit(Overloaded{
                 [&](const GcReply::WatchOk&) {},
                 [&](const GcReply::ListOk& r) {
                   // Each row is rendered by the ListRow diagnostic above.
                   out.field("rows", json_record::list_text(r.rows, [](const ListRow& row) { return diagnostic(row); }));
                 },
                 [&](const GcReply::PurgeOk& r) { out.number("removed", r.removed).number("skipped", r.skipped); },
                 [&](const GcReply::PurgeStarted& r) {
                   out.number("dispatched", r.dispatched).number("skipped", r.skipped);
                 },
                 [&](const GcReply::ReconcileOk& r) { out.number("inserted", r.inserted); },
                 [&](const GcReply::InsertOk& r) { out.boolean("inserted", r.inserted); },
                 [&](const GcReply::RepoVisitOk&) {},
                 [&](const GcReply::RepoVisitsOk& r) {
                   // Visit rows use the registry's own diagnostic.
                   out.field("rows", json_record::list_text(r.rows, [](const gc::registry::RepoVisit& visit) {
                               return gc::registry::diagnostic(visit);
                             }));
                 },
                 [&](const GcReply::Error& r) { out.text("message", r.message); },
             },
             reply.value);
  return out.str();
}

}  // namespace vrel_daemon::types
