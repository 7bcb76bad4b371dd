/*
 * Turns daemon requests into "op"-tagged JSON for sending, turns tagged JSON replies back into
 * DaemonResponse values, and renders a response as one diagnostic line. Each name table is indexed
 * by the variant index of its struct, so the op string written by to_json and the case chosen when
 * reading both come from a case's position in its std::variant. Reading runs through
 * read_daemon_response, which resolves the "op" tag to an index, and then read_response_case,
 * which reads that case's fields. parse_daemon_response puts text parsing in front of that.
 * to_json(DaemonResponse) in requests_daemon_side.cpp writes the keys that read_response_case
 * expects.
 */
#include "daemon/types/requests.hpp"

#include <array>

#include "daemon/types/overloaded.hpp"
#include "json_record/diagnostic.hpp"

namespace vrel_daemon::types {

namespace {

using json_record::Field;
using json_record::Json;
using json_record::Result;
using json_record::Value;

// Wire names of requests in the order of DaemonRequest::Value. op() indexes this by value.index(),
// so adding or reordering a case needs the same change here and a new array size.
constexpr std::array<std::string_view, 14> kRequestNames{
    "create",       "session", "list_live_cwds", "terminate",     "api_session_kill",     "interrupt",
    "adopt_kill",   "gc",      "shutdown",       "reap_orphans",  "metrics",              "proc_snapshot",
    "acquire_client_lease", "release_client_lease"};
// Wire names of responses in the order of DaemonResponse::Value. read_tagged uses this to map an
// "op" string to the index that read_response_case switches on, and op() uses it the other way
// round.
constexpr std::array<std::string_view, 15> kResponseNames{
    "created",      "session",          "live_cwds",     "terminated", "api_session_killed",
    "interrupted",  "adopt_kill_ack",   "gc",            "shutdown_ack", "reap_orphans_ack",
    "metrics",      "proc_snapshot",    "client_lease_acquired", "client_lease_released", "error"};
// Case names in the same order, used as the context name for read errors and as the title of
// diagnostic(). They differ from the wire names: AdoptKillAck here, "adopt_kill_ack" on the wire.
constexpr std::array<std::string_view, 15> kResponseCaseNames{
    "Created",     "Session",        "LiveCwds",    "Terminated",  "ApiSessionKilled",
    "Interrupted", "AdoptKillAck",   "Gc",          "ShutdownAck", "ReapOrphansAck",
    "Metrics",     "ProcSnapshot",   "ClientLeaseAcquired", "ClientLeaseReleased", "Error"};

using json_record::store;

// Reads a response case with one field.
template <class Case, class Read, class Member>
Result<DaemonResponse> one_field(const json_record::Content& content, std::string_view case_name, std::string_view key,
                                 Read read, Member Case::*member) {
  // The case is read where the result holds it: a response is never moved while it is
  // being built.
  Result<DaemonResponse> response{tl::in_place};
  Case& value = response->value.template emplace<Case>();
  const std::array<Field, 1> fields{{{key}}};
  // The lambda ignores the index because there is only one key. store writes the value through the
  // pointer to member, for example &R::ShutdownAck::pid for case 8.
  auto walked = json_record::read_fields(content, case_name, fields,
                                         [&](std::size_t, const Value& v) { return store(read(v), value.*member); });
  // A failed read returns the read_fields error and drops the half-built response.
  if (!walked) return tl::unexpected(std::move(walked.error()));
  return response;
}

// Maps an index from read_tagged to its DaemonResponse case. The case labels follow
// kResponseNames, so index 8, "shutdown_ack", is read into ShutdownAck.
Result<DaemonResponse> read_response_case(std::size_t variant, const json_record::Content& content) {
  using R = DaemonResponse;
  // The case name is looked up before the switch and passed down as the context of any read error.
  const std::string_view name = kResponseCaseNames[variant];
  switch (variant) {
    case 0:
      return one_field(content, name, "session", read_session_snapshot, &R::Created::session);
    case 1:
      return one_field(content, name, "session", read_session_snapshot, &R::Session::session);
    case 2:
      return one_field(content, name, "paths", json_record::read_string_list, &R::LiveCwds::paths);
    case 3:
      return one_field(content, name, "session", read_session_snapshot, &R::Terminated::session);
    case 4:
      return one_field(content, name, "session_id", json_record::read_string, &R::ApiSessionKilled::session_id);
    case 5:
      return one_field(content, name, "session", read_session_snapshot, &R::Interrupted::session);
    case 6:
      return one_field(content, name, "accepted", json_record::read_u64, &R::AdoptKillAck::accepted);
    case 7:
      return one_field(content, name, "reply", read_gc_reply, &R::Gc::reply);
    case 8:
      return one_field(content, name, "pid", json_record::read_u32, &R::ShutdownAck::pid);
    case 9: {
      R::ReapOrphansAck value;
      // Two keys: the lambda's index i is 0 for "found" and 1 for "reaped".
      static constexpr std::array<Field, 2> kFields{{{"found"}, {"reaped"}}};
      auto walked = json_record::read_fields(content, name, kFields, [&](std::size_t i, const Value& v) {
        // Both keys are read as u32, so only the destination depends on i.
        return store(json_record::read_u32(v), i == 0 ? value.found : value.reaped);
      });
      if (!walked) return tl::unexpected(std::move(walked.error()));
      return R{value};
    }
    case 10: {
      R::Metrics value;
      static constexpr std::array<Field, 2> kFields{{{"pid"}, {"cpu_pct"}}};
      auto walked = json_record::read_fields(content, name, kFields, [&](std::size_t i, const Value& v) {
        // Here the reader depends on the index as well: "pid" is read as u32 and "cpu_pct" as a
        // 32-bit float.
        return i == 0 ? store(json_record::read_u32(v), value.pid) : store(json_record::read_f32(v), value.cpu_pct);
      });
      if (!walked) return tl::unexpected(std::move(walked.error()));
      return R{value};
    }
    case 11:
      return one_field(content, name, "snapshot", read_proc_tree_snapshot, &R::ProcSnapshot::snapshot);
    case 12:
      return one_field(content, name, "lease_count", json_record::read_u64, &R::ClientLeaseAcquired::lease_count);
    case 13:
      return one_field(content, name, "lease_count", json_record::read_u64, &R::ClientLeaseReleased::lease_count);
    // Index 14, "error", is the case left to default, so a new case needs its own label above this
    // one.
    default:
      return one_field(content, name, "message", json_record::read_string, &R::Error::message);
  }
}

}  // namespace

// Both op() functions index a name table by the variant index, so they depend on the tables
// listing names in variant order.
std::string_view DaemonRequest::op() const { return kRequestNames[value.index()]; }
std::string_view DaemonResponse::op() const { return kResponseNames[value.index()]; }

// The object gets "op" first, then the fields of the case held. Only a Create whose spec cannot be
// written makes the call fail, and it then carries that error.
Result<Json> to_json(const DaemonRequest& request) {
  using R = DaemonRequest;
  Json out = Json::object();
  out["op"] = request.op();
  // Only the Create branch sets this. The visitor cannot return early, so the error leaves
  // std::visit in this string and is checked afterwards.
  std::string error;
  std::visit(Overloaded{
                 [&](const R::Create& r) {
                   auto spec = to_json(r.spec);
                   if (spec) {
                     out["spec"] = std::move(*spec);
                   } else {
                     error = std::move(spec.error());
                   }
                 },
                 [&](const R::Session& r) { out["session_id"] = r.session_id; },
                 [&](const R::ListLiveCwds&) {},
                 [&](const R::Terminate& r) { out["session_id"] = r.session_id; },
                 [&](const R::ApiSessionKill& r) { out["session_id"] = r.session_id; },
                 [&](const R::Interrupt& r) {
                   out["session_id"] = r.session_id;
                   // The profile goes through to_json(CtrlCProfile), which leaves out unset keys.
                   out["profile"] = to_json(r.profile);
                 },
                 [&](const R::AdoptKill& r) {
                   out["pids"] = r.pids;
                   // A missing reason is sent as null, while Shutdown below leaves its absent keys
                   // out altogether.
                   out["reason"] = json_record::nullable(r.reason);
                 },
                 [&](const R::Gc& r) { out["payload"] = to_json(r.payload); },
                 [&](const R::Shutdown& r) {
                   if (r.client_version) out["client_version"] = *r.client_version;
                   if (r.expected_daemon) out["expected_daemon"] = process_identity::to_json(*r.expected_daemon);
                 },
                 [&](const R::ReapOrphans&) {},
                 [&](const R::Metrics&) {},
                 [&](const R::ProcSnapshot& r) { out["include_dead_since_ms"] = r.include_dead_since_ms; },
                 [&](const R::AcquireClientLease& r) { out["identity"] = process_identity::to_json(r.identity); },
                 [&](const R::ReleaseClientLease& r) { out["identity"] = process_identity::to_json(r.identity); },
             },
             request.value);
  // An empty string means that no branch reported an error.
  if (!error.empty()) return tl::unexpected(std::move(error));
  return out;
}

Result<std::string> to_json_text(const DaemonRequest& request) {
  // Only a successful object is dumped in compact form; an error passes through map unchanged.
  return to_json(request).map([](const Json& json) { return json_record::dump_compact(json); });
}

Result<DaemonResponse> read_daemon_response(const Value& value) {
  // read_tagged checks the "op" key against kResponseNames and names "DaemonResponse" in its
  // errors. It yields the case index together with the remaining content.
  auto tagged = json_record::read_tagged(value, "op", "DaemonResponse", kResponseNames);
  if (!tagged) return tl::unexpected(std::move(tagged.error()));
  // Content reaches read_response_case only after the tag has resolved, so an unknown op fails
  // before any field is read.
  return read_response_case(tagged->variant, tagged->content);
}

Result<DaemonResponse> parse_daemon_response(std::string_view text) {
  return json_record::parse_with(text, read_daemon_response);
}

// The line starts with the case name from kResponseCaseNames. Where a case holds a session, GC
// reply or process snapshot, that value's own diagnostic is nested inside.
std::string diagnostic(const DaemonResponse& response) {
  using R = DaemonResponse;
  json_record::Diagnostic out(kResponseCaseNames[response.value.index()]);
  std::visit(Overloaded{
                 [&](const R::Created& r) { out.field("session", diagnostic(r.session)); },
                 [&](const R::Session& r) { out.field("session", diagnostic(r.session)); },
                 [&](const R::LiveCwds& r) { out.field("paths", json_record::list_text(r.paths)); },
                 [&](const R::Terminated& r) { out.field("session", diagnostic(r.session)); },
                 [&](const R::ApiSessionKilled& r) { out.text("session_id", r.session_id); },
                 [&](const R::Interrupted& r) { out.field("session", diagnostic(r.session)); },
                 [&](const R::AdoptKillAck& r) { out.number("accepted", r.accepted); },
                 [&](const R::Gc& r) { out.field("reply", diagnostic(r.reply)); },
                 [&](const R::ShutdownAck& r) { out.number("pid", r.pid); },
                 [&](const R::ReapOrphansAck& r) { out.number("found", r.found).number("reaped", r.reaped); },
                 [&](const R::Metrics& r) {
                   // cpu_pct goes through float_text, because number() is used here only for
                   // integer fields.
                   out.number("pid", r.pid).field("cpu_pct", json_record::float_text(r.cpu_pct));
                 },
                 [&](const R::ProcSnapshot& r) { out.field("snapshot", diagnostic(r.snapshot)); },
                 [&](const R::ClientLeaseAcquired& r) { out.number("lease_count", r.lease_count); },
                 [&](const R::ClientLeaseReleased& r) { out.number("lease_count", r.lease_count); },
                 [&](const R::Error& r) { out.text("message", r.message); },
             },
             response.value);
  return out.str();
}

}  // namespace vrel_daemon::types
