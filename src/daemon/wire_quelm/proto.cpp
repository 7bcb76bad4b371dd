// The client's side of the vrel.v1 messages: ClientToDaemon written, DaemonToClient read,
// and the messages both need.

#include "daemon/wire_quelm/proto.hpp"

#include "daemon/types/overloaded.hpp"
#include "daemon/wire_quelm/proto_codec.hpp"
#include "text_util/text_util.hpp"

namespace vrel_daemon::wire_quelm::proto {

namespace codec {

// The text is checked for UTF-8 before it is assigned, so on failure out is left as it was.
Status read_string(const Field& field, std::string& out) {
  if (auto ok = expect(field, WireType::Len); !ok) return ok;
  if (!text_util::is_valid_utf8(field.bytes)) {
    return tl::unexpected("invalid string value in field " + std::to_string(field.number) + ": data is not UTF-8 encoded");
  }
  out.assign(field.bytes);
  return {};
}

// Accepts a repeated uint32 in both forms: a single varint, or a Len field of varints packed
// together. For example, the packed bytes 03 8E 02 append 3 and then 270. Each value keeps only
// its low 32 bits.
Status append_uint32s(const Field& field, std::vector<std::uint32_t>& out) {
  if (field.type == WireType::Varint) {
    out.push_back(static_cast<std::uint32_t>(field.varint));
    return {};
  }
  if (field.type != WireType::Len) return wrong_wire_type(field);
  const char* at = field.bytes.data();
  const char* const end = at + field.bytes.size();
  while (at != end) {
    std::uint64_t value = 0;
    // read_varint moves at past each value it reads; a varint cut off at end stops the loop with
    // its error.
    if (auto read = detail::read_varint(at, end, value); !read) return read;
    out.push_back(static_cast<std::uint32_t>(value));
  }
  return {};
}

// The field numbers match encode_ctrl_c, and any other number is skipped without error.
Status decode_ctrl_c(std::string_view data, int depth, CtrlCProfile& out) {
  return walk(data, depth, [&](const Field& f) -> Status {
    switch (f.number) {
      case 1:
        return read_varint_as(f, out.cli_pid);
      case 2:
        return read_varint_as(f, out.cli_observed_at_ms);
      case 3:
        return read_varint_as(f, out.cli_handoff_at_ms);
      case 4:
        return read_varint_as(f, out.cli_return_ready_at_ms);
      case 5:
        return read_varint_as(f, out.cli_handoff_ms);
      case 6:
        return read_varint_as(f, out.daemon_received_at_ms);
      case 7:
        return read_varint_as(f, out.daemon_kill_started_at_ms);
      case 8:
        return read_varint_as(f, out.daemon_kill_finished_at_ms);
      case 9:
        return read_varint_as(f, out.daemon_kill_ms);
      case 10:
        return read_varint_as(f, out.fast_path);
      default:
        return {};
    }
  });
}

Status decode_process_identity(std::string_view data, int depth, ProcessIdentity& out) {
  return walk(data, depth, [&](const Field& f) -> Status {
    if (f.number == 1) return read_varint_as(f, out.pid);
    if (f.number == 2) return read_varint_as(f, out.start_time);
    return {};
  });
}

// These field numbers follow the comments on SessionSnapshot. Field 17 descends one level of
// nesting, and each occurrence of field 21 adds one more command word.
Status decode_session(std::string_view data, int depth, SessionSnapshot& s) {
  return walk(data, depth, [&](const Field& f) -> Status {
    switch (f.number) {
      case 1:
        return read_string(f, s.id);
      case 2:
        return read_varint_as(f, s.kind);
      case 3:
        return read_string(f, s.cwd);
      case 4:
        return read_string(f, s.name);
      case 5:
        return read_varint_as(f, s.created_at);
      case 6:
        return read_varint_as(f, s.detachable);
      case 7:
        return read_varint_as(f, s.background);
      case 8:
        return read_varint_as(f, s.attachable);
      case 9:
        return read_varint_as(f, s.repeat_interval_secs);
      case 10:
        return read_varint_as(f, s.repeat_next_run_at);
      case 11:
        return read_varint_as(f, s.repeat_running);
      case 12:
        return read_varint_as(f, s.daemon_pid);
      case 13:
        return read_varint_as(f, s.worker_pid);
      case 14:
        return read_varint_as(f, s.worker_port);
      case 15:
        return read_varint_as(f, s.root_pid);
      case 16:
        return read_varint_as(f, s.exit_code);
      case 17:
        return read_message(f, depth, s.ctrl_c, decode_ctrl_c);
      case 18:
        return read_string(f, s.backend);
      case 19:
        return read_string(f, s.launch_mode);
      case 20:
        return read_string(f, s.repo_root);
      case 21:
        return append_string(f, s.command);
      case 22:
        return read_varint_as(f, s.exited_at);
      case 23:
        return read_varint_as(f, s.daemon_pid_start);
      case 24:
        return read_varint_as(f, s.worker_pid_start);
      case 25:
        return read_varint_as(f, s.root_pid_start);
      default:
        return {};
    }
  });
}

// Optional numbers are written only when present. fast_path is written only when true, since a
// false plain bool is its proto3 default and is left out.
std::string encode_ctrl_c(const CtrlCProfile& p) {
  std::string out;
  Writer w{out};
  put_optional(w, 1, p.cli_pid);
  put_optional(w, 2, p.cli_observed_at_ms);
  put_optional(w, 3, p.cli_handoff_at_ms);
  put_optional(w, 4, p.cli_return_ready_at_ms);
  put_optional(w, 5, p.cli_handoff_ms);
  put_optional(w, 6, p.daemon_received_at_ms);
  put_optional(w, 7, p.daemon_kill_started_at_ms);
  put_optional(w, 8, p.daemon_kill_finished_at_ms);
  put_optional(w, 9, p.daemon_kill_ms);
  if (p.fast_path) w.add_bool(10, true);
  return out;
}

// Both fields are plain scalars, so under the encoding rules a zero pid or start time writes
// nothing.
std::string encode_process_identity(const ProcessIdentity& identity) {
  std::string out;
  Writer w{out};
  put_uint(w, 1, identity.pid);
  put_uint(w, 2, identity.start_time);
  return out;
}

}  // namespace codec

namespace {

using namespace codec;  // NOLINT: the codec is this file's vocabulary

// A request case's own fields.
std::string encode_request_case(const ClientToDaemon::Request& request) {
  // Writes only the case's own fields. The caller wraps the result as a message under the case's
  // field number, so an empty case such as Metrics yields an empty string.
  std::string out;
  Writer w{out};
  std::visit(types::Overloaded{
                 [](const std::monostate&) {},
                 [&](const CreateRequest& r) { put_string(w, 1, r.spec_json); },
                 [&](const SessionRequest& r) { put_string(w, 1, r.session_id); },
                 [](const ListLiveCwdsRequest&) {},
                 [&](const TerminateRequest& r) { put_string(w, 1, r.session_id); },
                 [&](const InterruptRequest& r) {
                   put_string(w, 1, r.session_id);
                   // A nested message is written only when present; with no profile the request
                   // carries only the session id.
                   if (r.ctrl_c) put_message(w, 2, encode_ctrl_c(*r.ctrl_c));
                 },
                 [&](const AdoptKillRequest& r) {
                   // All pids go out packed as a single length-delimited field.
                   w.add_packed_uint32(1, r.pids.begin(), r.pids.end());
                   put_optional(w, 2, r.reason);
                 },
                 [&](const GcRequest& r) { put_string(w, 1, r.payload_json); },
                 [&](const ShutdownRequest& r) {
                   put_optional(w, 1, r.client_version);
                   // With no expected_daemon, field 2 is omitted entirely rather than sent as an
                   // empty message.
                   if (r.expected_daemon) put_message(w, 2, encode_process_identity(*r.expected_daemon));
                 },
                 [](const ReapOrphansRequest&) {},
                 [](const MetricsRequest&) {},
                 [&](const ProcSnapshotRequest& r) { put_uint(w, 1, r.include_dead_since_ms); },
                 [&](const AcquireClientLeaseRequest& r) {
                   if (r.identity) put_message(w, 1, encode_process_identity(*r.identity));
                 },
                 [&](const ReleaseClientLeaseRequest& r) {
                   if (r.identity) put_message(w, 1, encode_process_identity(*r.identity));
                 },
                 [&](const ApiSessionKillRequest& r) { put_string(w, 1, r.session_id); },
             },
             request);
  return out;
}

// Field 1 is read with read_bytes, not read_string, and field 2 goes one level deeper to decode
// the session message.
Status decode_session_body(std::string_view data, int depth, SessionResponseBody& out) {
  return walk(data, depth, [&](const Field& f) -> Status {
    if (f.number == 1) return read_bytes(f, out.session_json);
    if (f.number == 2) return read_message(f, depth, out.session, decode_session);
    return {};
  });
}

// Decodes the case of field `number` into the envelope, merging into a case of the same
// number already read and replacing one of another.
Status decode_response_case(const Field& f, int depth, DaemonToClient::Response& response) {
  // Every response case is a message, so any wire type other than Len is rejected.
  if (auto ok = expect(f, WireType::Len); !ok) return ok;
  // The depth is checked before descending, so a reply nested too deeply fails instead of
  // recursing on.
  if (depth + 1 > kMaxDepth) return tl::unexpected(std::string("recursion limit reached"));
  const int inner = depth + 1;
  // The current alternative is kept when its index already matches, so a case field given twice
  // merges into one value. A different case replaces the old one: Created followed by Error leaves
  // only Error.
  auto in_place = [&]<std::size_t N>() -> auto& {
    if (response.index() != N) response.emplace<N>();
    return std::get<N>(response);
  };
  auto body = [&](SessionResponseBody& target) { return decode_session_body(f.bytes, inner, target); };
  // The case numbers equal the variant indices, which is why in_place can be indexed by the field
  // number.
  switch (f.number) {
    case 1:
      return body(in_place.template operator()<1>());
    case 2:
      return body(in_place.template operator()<2>());
    case 3: {
      auto& r = in_place.template operator()<3>();
      // Each field 1 adds one path, so paths from repeated case fields build up.
      return walk(f.bytes, inner, [&](const Field& g) -> Status { return g.number == 1 ? append_string(g, r.paths) : Status{}; });
    }
    case 4:
      return body(in_place.template operator()<4>());
    case 5:
      return body(in_place.template operator()<5>());
    case 6: {
      auto& r = in_place.template operator()<6>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status { return g.number == 1 ? read_varint_as(g, r.accepted) : Status{}; });
    }
    case 7: {
      auto& r = in_place.template operator()<7>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status { return g.number == 1 ? read_bytes(g, r.reply_json) : Status{}; });
    }
    case 8: {
      auto& r = in_place.template operator()<8>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status { return g.number == 1 ? read_varint_as(g, r.pid) : Status{}; });
    }
    case 9: {
      auto& r = in_place.template operator()<9>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status { return g.number == 1 ? read_string(g, r.message) : Status{}; });
    }
    case 10: {
      auto& r = in_place.template operator()<10>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status {
        if (g.number == 1) return read_varint_as(g, r.found);
        if (g.number == 2) return read_varint_as(g, r.reaped);
        return {};
      });
    }
    case 11: {
      auto& r = in_place.template operator()<11>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status {
        if (g.number == 1) return read_varint_as(g, r.pid);
        // cpu_pct is a fixed 32-bit float, so it is read with read_float, not as a varint.
        if (g.number == 2) return read_float(g, r.cpu_pct);
        return {};
      });
    }
    case 12: {
      auto& r = in_place.template operator()<12>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status { return g.number == 1 ? read_bytes(g, r.snapshot_json) : Status{}; });
    }
    case 13: {
      auto& r = in_place.template operator()<13>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status { return g.number == 1 ? read_varint_as(g, r.lease_count) : Status{}; });
    }
    case 14: {
      auto& r = in_place.template operator()<14>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status { return g.number == 1 ? read_varint_as(g, r.lease_count) : Status{}; });
    }
    // The only number that reaches here is 15, because decode_daemon_to_client passes on just
    // field numbers 1 to 15.
    default: {
      auto& r = in_place.template operator()<15>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status { return g.number == 1 ? read_string(g, r.session_id) : Status{}; });
    }
  }
}

}  // namespace

std::string encode(const ClientToDaemon& message) {
  std::string out;
  Writer w{out};
  // The case first, then the request id.
  if (message.request.index() != 0) {
    // The variant index doubles as the oneof field number. With no case set, the envelope carries
    // only the request id.
    put_message(w, static_cast<std::uint32_t>(message.request.index()), encode_request_case(message.request));
  }
  // Under the encoding rules an empty request_id is left out, so an envelope with no case and no
  // id encodes to no bytes.
  put_string(w, 100, message.request_id);
  return out;
}

tl::expected<DaemonToClient, std::string> decode_daemon_to_client(std::string_view bytes) {
  DaemonToClient message;
  // The top level starts at depth 0. Unknown fields are skipped, and a later field 100 overwrites
  // an earlier one.
  auto walked = walk(bytes, 0, [&](const Field& f) -> Status {
    // Case fields 1 to 15 are decoded into the one response variant, so the last differing case
    // read decides which one the message holds.
    if (f.number >= 1 && f.number <= 15) return decode_response_case(f, 0, message.response);
    if (f.number == 100) return read_string(f, message.request_id);
    return {};
  });
  if (!walked) return tl::unexpected(std::move(walked.error()));
  return message;
}

}  // namespace vrel_daemon::wire_quelm::proto
