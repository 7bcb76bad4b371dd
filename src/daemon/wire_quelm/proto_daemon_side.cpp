// The daemon's side of the vrel.v1 messages: ClientToDaemon read, DaemonToClient written.
// Tests and stand-in daemons use it; kept apart from the client's code so that the hook
// links none of it.

#include "daemon/types/overloaded.hpp"
#include "daemon/wire_quelm/proto.hpp"
#include "daemon/wire_quelm/proto_codec.hpp"

namespace vrel_daemon::wire_quelm::proto {

namespace {

using namespace codec;  // NOLINT: the codec is this file's vocabulary

// Writes each snapshot field under its fixed number. id and the unsigned pids and port are skipped
// when empty or zero, and optionals are skipped when absent. A decoder therefore cannot tell a
// plain field set to its default from one that was never set.
std::string encode_session(const SessionSnapshot& s) {
  std::string out;
  Writer w{out};
  put_string(w, 1, s.id);
  // Kind 0 is left out as the proto3 default. Any other value goes out as int64, so a negative
  // kind is sign-extended to a ten-byte varint.
  if (s.kind != 0) w.add_int64(2, s.kind);
  put_optional(w, 3, s.cwd);
  put_optional(w, 4, s.name);
  put_optional(w, 5, s.created_at);
  put_optional(w, 6, s.detachable);
  put_optional(w, 7, s.background);
  put_optional(w, 8, s.attachable);
  put_optional(w, 9, s.repeat_interval_secs);
  put_optional(w, 10, s.repeat_next_run_at);
  put_optional(w, 11, s.repeat_running);
  put_uint(w, 12, s.daemon_pid);
  put_uint(w, 13, s.worker_pid);
  put_uint(w, 14, s.worker_port);
  put_optional(w, 15, s.root_pid);
  put_optional(w, 16, s.exit_code);
  // The profile is written only when present, but then always as a key and length, even when its
  // encoding is empty. This lets the reader tell an empty profile from none.
  if (s.ctrl_c) put_message(w, 17, encode_ctrl_c(*s.ctrl_c));
  put_optional(w, 18, s.backend);
  put_optional(w, 19, s.launch_mode);
  put_optional(w, 20, s.repo_root);
  // Field 21 is repeated and unpacked: one field per word, in order. Empty words are written too,
  // so positions are kept.
  for (const std::string& word : s.command) w.add_bytes(21, word.data(), word.size());
  put_optional(w, 22, s.exited_at);
  put_optional(w, 23, s.daemon_pid_start);
  put_optional(w, 24, s.worker_pid_start);
  put_optional(w, 25, s.root_pid_start);
  return out;
}

// Carries session_json as field 1 and, when present, the structured snapshot as field 2; the
// reader uses the message when it is present and the JSON only otherwise.
std::string encode_session_body(const SessionResponseBody& body) {
  std::string out;
  Writer w{out};
  put_string(w, 1, body.session_json);
  if (body.session) put_message(w, 2, encode_session(*body.session));
  return out;
}

// Returns only the inner bytes of the chosen response; encode() adds the outer key. The four
// session-body cases replace out wholesale, the others append through w, and monostate yields
// empty bytes.
std::string encode_response_case(const DaemonToClient::Response& response) {
  std::string out;
  Writer w{out};
  std::visit(types::Overloaded{
                 [](const std::monostate&) {},
                 [&](const CreatedResponse& r) { out = encode_session_body(r); },
                 [&](const SessionResponse& r) { out = encode_session_body(r); },
                 [&](const LiveCwdsResponse& r) {
                   // Each path is written as its own field 1, empty ones included, unlike
                   // put_string.
                   for (const std::string& path : r.paths) w.add_bytes(1, path.data(), path.size());
                 },
                 [&](const TerminatedResponse& r) { out = encode_session_body(r); },
                 [&](const InterruptedResponse& r) { out = encode_session_body(r); },
                 [&](const AdoptKillAckResponse& r) { put_uint(w, 1, r.accepted); },
                 [&](const GcResponse& r) { put_string(w, 1, r.reply_json); },
                 [&](const ShutdownAckResponse& r) { put_uint(w, 1, r.pid); },
                 [&](const ErrorResponse& r) { put_string(w, 1, r.message); },
                 [&](const ReapOrphansAckResponse& r) {
                   put_uint(w, 1, r.found);
                   put_uint(w, 2, r.reaped);
                 },
                 [&](const MetricsResponse& r) {
                   put_uint(w, 1, r.pid);
                   // -0.0F compares equal to 0.0F, so signbit is what keeps negative zero from
                   // being dropped as the default; +0.0 is omitted, while a NaN fails the
                   // comparison and is written.
                   if (r.cpu_pct != 0.0F || std::signbit(r.cpu_pct)) w.add_float(2, r.cpu_pct);
                 },
                 [&](const ProcSnapshotResponse& r) { put_string(w, 1, r.snapshot_json); },
                 [&](const ClientLeaseAcquiredResponse& r) { put_uint(w, 1, r.lease_count); },
                 [&](const ClientLeaseReleasedResponse& r) { put_uint(w, 1, r.lease_count); },
                 [&](const ApiSessionKilledResponse& r) { put_string(w, 1, r.session_id); },
             },
             response);
  return out;
}

template <class T>
Status one_string(std::string_view data, int depth, T& target) {
  // Reads field 1 as a UTF-8 string into target; every other number is skipped, and malformed
  // bytes still fail the walk.
  return walk(data, depth, [&](const Field& g) -> Status { return g.number == 1 ? read_string(g, target) : Status{}; });
}

// The field number picks the oneof case, and the variant alternative with the same index receives
// it, so alternative N must match field N. The depth check mirrors read_message, and the body's
// own fields are walked one level deeper.
Status decode_request_case(const Field& f, int depth, ClientToDaemon::Request& request) {
  if (auto ok = expect(f, WireType::Len); !ok) return ok;
  if (depth + 1 > kMaxDepth) return tl::unexpected(std::string("recursion limit reached"));
  const int inner = depth + 1;
  // Keeps the current alternative when the same case arrives again, so repeated fields merge into
  // it; a different case replaces it with a fresh value.
  auto in_place = [&]<std::size_t N>() -> auto& {
    if (request.index() != N) request.emplace<N>();
    return std::get<N>(request);
  };
  // Cases without fields still walk their body, so malformed bytes fail even though every field is
  // ignored.
  auto empty = [&](auto&) { return walk(f.bytes, inner, [](const Field&) -> Status { return {}; }); };
  // Cases 12 and 13 share this layout: field 1 is a ProcessIdentity message.
  auto identity = [&](std::optional<ProcessIdentity>& target) {
    return walk(f.bytes, inner, [&](const Field& g) -> Status {
      return g.number == 1 ? read_message(g, inner, target, decode_process_identity) : Status{};
    });
  };
  switch (f.number) {
    case 1: {
      auto& r = in_place.template operator()<1>();
      // spec_json is read as bytes, so the UTF-8 check that read_string applies is not made.
      return walk(f.bytes, inner, [&](const Field& g) -> Status { return g.number == 1 ? read_bytes(g, r.spec_json) : Status{}; });
    }
    case 2:
      return one_string(f.bytes, inner, in_place.template operator()<2>().session_id);
    case 3:
      return empty(in_place.template operator()<3>());
    case 4:
      return one_string(f.bytes, inner, in_place.template operator()<4>().session_id);
    case 5: {
      auto& r = in_place.template operator()<5>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status {
        if (g.number == 1) return read_string(g, r.session_id);
        if (g.number == 2) return read_message(g, inner, r.ctrl_c, decode_ctrl_c);
        return {};
      });
    }
    case 6: {
      auto& r = in_place.template operator()<6>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status {
        // The pids may arrive packed or one varint per field, and either form appends.
        if (g.number == 1) return append_uint32s(g, r.pids);
        if (g.number == 2) return read_string(g, r.reason);
        return {};
      });
    }
    case 7: {
      auto& r = in_place.template operator()<7>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status { return g.number == 1 ? read_bytes(g, r.payload_json) : Status{}; });
    }
    case 8: {
      auto& r = in_place.template operator()<8>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status {
        if (g.number == 1) return read_string(g, r.client_version);
        if (g.number == 2) return read_message(g, inner, r.expected_daemon, decode_process_identity);
        return {};
      });
    }
    case 9:
      return empty(in_place.template operator()<9>());
    case 10:
      return empty(in_place.template operator()<10>());
    case 11: {
      auto& r = in_place.template operator()<11>();
      return walk(f.bytes, inner, [&](const Field& g) -> Status {
        // The varint is stored truncated to the target's integer width, as the typed readers do.
        return g.number == 1 ? read_varint_as(g, r.include_dead_since_ms) : Status{};
      });
    }
    case 12:
      return identity(in_place.template operator()<12>().identity);
    case 13:
      return identity(in_place.template operator()<13>().identity);
    // The caller passes only numbers 1 to 14, so this is case 14; any other number reaching here
    // would also decode as case 14.
    default:
      return one_string(f.bytes, inner, in_place.template operator()<14>().session_id);
  }
}

}  // namespace

// The response's variant index is its field number. Index 0, the empty monostate, writes no
// response field, and request_id goes out as field 100 only when non-empty.
std::string encode(const DaemonToClient& message) {
  std::string out;
  Writer w{out};
  if (message.response.index() != 0) {
    put_message(w, static_cast<std::uint32_t>(message.response.index()), encode_response_case(message.response));
  }
  put_string(w, 100, message.request_id);
  return out;
}

tl::expected<ClientToDaemon, std::string> decode_client_to_daemon(std::string_view bytes) {
  ClientToDaemon message;
  // The envelope is walked at depth 0. The first failing field stops the walk, and its error text
  // is passed on unchanged; unknown numbers are skipped.
  auto walked = walk(bytes, 0, [&](const Field& f) -> Status {
    if (f.number >= 1 && f.number <= 14) return decode_request_case(f, 0, message.request);
    if (f.number == 100) return read_string(f, message.request_id);
    return {};
  });
  if (!walked) return tl::unexpected(std::move(walked.error()));
  return message;
}

}  // namespace vrel_daemon::wire_quelm::proto
