#pragma once
// The Protocol Buffers messages of package vrel.v1 (vrel.proto beside this file is the
// contract) and their proto3 encoding.
//
// Encoding: a plain scalar or text is written only when it differs from its default; an
// optional field whenever present; a message field whenever present (an empty one as its
// key and length 0); repeated uint32 packed; the oneof case before every other field, so
// an envelope is its case and then request_id (field 100) when not empty.
//
// Decoding: fields a message does not know are skipped (groups too); repeated uint32 is
// read packed or not; a message field given twice is merged; the last value of a scalar
// wins. Errors: nesting deeper than 100 messages or groups, a varint longer than ten
// bytes, a key beyond 32 bits, field number 0, wire type above 5, a length beyond the
// data, an end-group key without its start, a known field with the wrong wire type, and a
// string field that is not UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "daemon/types/session.hpp"
#include "process_identity/process_identity.hpp"

namespace vrel_daemon::wire_quelm::proto {

// Same fields as the JSON record; on the wire every number is proto3 optional and
// fast_path a plain bool.
using CtrlCProfile = types::CtrlCProfile;
using ProcessIdentity = process_identity::ProcessIdentity;

// The protobuf form of a session snapshot: flags and start times carry presence.
struct SessionSnapshot {
  std::string id;                                    // 1
  std::int32_t kind = 0;                             // 2: 1 subprocess, 2 pty, 0 unset
  std::optional<std::string> cwd;                    // 3
  std::optional<std::string> name;                   // 4
  std::optional<std::uint64_t> created_at;           // 5
  std::optional<bool> detachable;                    // 6
  std::optional<bool> background;                    // 7
  std::optional<bool> attachable;                    // 8
  std::optional<std::uint64_t> repeat_interval_secs; // 9
  std::optional<std::uint64_t> repeat_next_run_at;   // 10
  std::optional<bool> repeat_running;                // 11
  std::uint32_t daemon_pid = 0;                      // 12
  std::uint32_t worker_pid = 0;                      // 13
  std::uint32_t worker_port = 0;                     // 14
  std::optional<std::uint32_t> root_pid;             // 15
  std::optional<std::int32_t> exit_code;             // 16
  std::optional<CtrlCProfile> ctrl_c;                // 17
  std::optional<std::string> backend;                // 18
  std::optional<std::string> launch_mode;            // 19
  std::optional<std::string> repo_root;              // 20
  std::vector<std::string> command;                  // 21
  std::optional<std::uint64_t> exited_at;            // 22
  std::optional<std::uint64_t> daemon_pid_start;     // 23
  std::optional<std::uint64_t> worker_pid_start;     // 24
  std::optional<std::uint64_t> root_pid_start;       // 25

  friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

// ---- requests ----------------------------------------------------------------------------

struct CreateRequest {
  std::string spec_json;
  friend bool operator==(const CreateRequest&, const CreateRequest&) = default;
};
struct SessionRequest {
  std::string session_id;
  friend bool operator==(const SessionRequest&, const SessionRequest&) = default;
};
struct ListLiveCwdsRequest {
  friend bool operator==(const ListLiveCwdsRequest&, const ListLiveCwdsRequest&) = default;
};
struct TerminateRequest {
  std::string session_id;
  friend bool operator==(const TerminateRequest&, const TerminateRequest&) = default;
};
struct InterruptRequest {
  std::string session_id;
  std::optional<CtrlCProfile> ctrl_c;
  friend bool operator==(const InterruptRequest&, const InterruptRequest&) = default;
};
struct AdoptKillRequest {
  std::vector<std::uint32_t> pids;
  std::optional<std::string> reason;
  friend bool operator==(const AdoptKillRequest&, const AdoptKillRequest&) = default;
};
struct GcRequest {
  std::string payload_json;
  friend bool operator==(const GcRequest&, const GcRequest&) = default;
};
struct ShutdownRequest {
  std::optional<std::string> client_version;
  std::optional<ProcessIdentity> expected_daemon;
  friend bool operator==(const ShutdownRequest&, const ShutdownRequest&) = default;
};
struct ReapOrphansRequest {
  friend bool operator==(const ReapOrphansRequest&, const ReapOrphansRequest&) = default;
};
struct MetricsRequest {
  friend bool operator==(const MetricsRequest&, const MetricsRequest&) = default;
};
struct ProcSnapshotRequest {
  std::uint64_t include_dead_since_ms = 0;
  friend bool operator==(const ProcSnapshotRequest&, const ProcSnapshotRequest&) = default;
};
struct AcquireClientLeaseRequest {
  std::optional<ProcessIdentity> identity;
  friend bool operator==(const AcquireClientLeaseRequest&, const AcquireClientLeaseRequest&) = default;
};
struct ReleaseClientLeaseRequest {
  std::optional<ProcessIdentity> identity;
  friend bool operator==(const ReleaseClientLeaseRequest&, const ReleaseClientLeaseRequest&) = default;
};
struct ApiSessionKillRequest {
  std::string session_id;
  friend bool operator==(const ApiSessionKillRequest&, const ApiSessionKillRequest&) = default;
};

// Request envelope. The variant's index is the oneof field number (0: no case set).
struct ClientToDaemon {
  using Request = std::variant<std::monostate, CreateRequest, SessionRequest, ListLiveCwdsRequest, TerminateRequest,
                               InterruptRequest, AdoptKillRequest, GcRequest, ShutdownRequest, ReapOrphansRequest,
                               MetricsRequest, ProcSnapshotRequest, AcquireClientLeaseRequest,
                               ReleaseClientLeaseRequest, ApiSessionKillRequest>;
  Request request;
  std::string request_id;  // 100

  friend bool operator==(const ClientToDaemon&, const ClientToDaemon&) = default;
};

// ---- responses ---------------------------------------------------------------------------

// What the four session-carrying responses hold.
struct SessionResponseBody {
  std::string session_json;                // 1
  std::optional<SessionSnapshot> session;  // 2
  friend bool operator==(const SessionResponseBody&, const SessionResponseBody&) = default;
};
struct CreatedResponse : SessionResponseBody {};
struct SessionResponse : SessionResponseBody {};
struct TerminatedResponse : SessionResponseBody {};
struct InterruptedResponse : SessionResponseBody {};
struct LiveCwdsResponse {
  std::vector<std::string> paths;
  friend bool operator==(const LiveCwdsResponse&, const LiveCwdsResponse&) = default;
};
struct AdoptKillAckResponse {
  std::uint32_t accepted = 0;
  friend bool operator==(const AdoptKillAckResponse&, const AdoptKillAckResponse&) = default;
};
struct GcResponse {
  std::string reply_json;
  friend bool operator==(const GcResponse&, const GcResponse&) = default;
};
struct ShutdownAckResponse {
  std::uint32_t pid = 0;
  friend bool operator==(const ShutdownAckResponse&, const ShutdownAckResponse&) = default;
};
struct ErrorResponse {
  std::string message;
  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};
struct ReapOrphansAckResponse {
  std::uint32_t found = 0;
  std::uint32_t reaped = 0;
  friend bool operator==(const ReapOrphansAckResponse&, const ReapOrphansAckResponse&) = default;
};
struct MetricsResponse {
  std::uint32_t pid = 0;
  float cpu_pct = 0;  // fixed 32-bit
  friend bool operator==(const MetricsResponse&, const MetricsResponse&) = default;
};
struct ProcSnapshotResponse {
  std::string snapshot_json;
  friend bool operator==(const ProcSnapshotResponse&, const ProcSnapshotResponse&) = default;
};
struct ClientLeaseAcquiredResponse {
  std::uint32_t lease_count = 0;
  friend bool operator==(const ClientLeaseAcquiredResponse&, const ClientLeaseAcquiredResponse&) = default;
};
struct ClientLeaseReleasedResponse {
  std::uint32_t lease_count = 0;
  friend bool operator==(const ClientLeaseReleasedResponse&, const ClientLeaseReleasedResponse&) = default;
};
struct ApiSessionKilledResponse {
  std::string session_id;
  friend bool operator==(const ApiSessionKilledResponse&, const ApiSessionKilledResponse&) = default;
};

// Reply envelope. The variant's index is the oneof field number (0: no case set).
struct DaemonToClient {
  using Response =
      std::variant<std::monostate, CreatedResponse, SessionResponse, LiveCwdsResponse, TerminatedResponse,
                   InterruptedResponse, AdoptKillAckResponse, GcResponse, ShutdownAckResponse, ErrorResponse,
                   ReapOrphansAckResponse, MetricsResponse, ProcSnapshotResponse, ClientLeaseAcquiredResponse,
                   ClientLeaseReleasedResponse, ApiSessionKilledResponse>;
  Response response;
  std::string request_id;  // 100

  friend bool operator==(const DaemonToClient&, const DaemonToClient&) = default;
};

// ---- codecs ------------------------------------------------------------------------------

// The client's side: encode a request, decode a reply (the error is the decoder's message).
[[nodiscard]] std::string encode(const ClientToDaemon& message);
[[nodiscard]] tl::expected<DaemonToClient, std::string> decode_daemon_to_client(std::string_view bytes);

// The daemon's side (tests and stand-in daemons).
[[nodiscard]] std::string encode(const DaemonToClient& message);
[[nodiscard]] tl::expected<ClientToDaemon, std::string> decode_client_to_daemon(std::string_view bytes);

}  // namespace vrel_daemon::wire_quelm::proto
