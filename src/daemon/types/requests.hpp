#pragma once
// The daemon protocol: one request, one response. Both are JSON objects tagged by "op".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/types/gc.hpp"
#include "daemon/types/launch_spec.hpp"
#include "daemon/types/proc_tree.hpp"
#include "daemon/types/session.hpp"
#include "json_record/record.hpp"
#include "process_identity/process_identity.hpp"

namespace vrel_daemon::types {

struct DaemonRequest {
  struct Create {
    WorkerLaunchSpec spec;
  };
  struct Session {
    std::string session_id;
  };
  struct ListLiveCwds {};
  struct Terminate {
    std::string session_id;
  };
  struct ApiSessionKill {
    std::string session_id;
  };
  struct Interrupt {
    std::string session_id;
    CtrlCProfile profile;
  };
  struct AdoptKill {
    std::vector<std::uint32_t> pids;
    std::optional<std::string> reason;  // written as null when absent
  };
  struct Gc {
    GcOp payload;
  };
  struct Shutdown {
    std::optional<std::string> client_version;  // left out when absent
    std::optional<process_identity::ProcessIdentity> expected_daemon;  // left out when absent
  };
  struct ReapOrphans {};
  struct Metrics {};
  struct ProcSnapshot {
    std::uint64_t include_dead_since_ms = 0;
  };
  struct AcquireClientLease {
    process_identity::ProcessIdentity identity;
  };
  struct ReleaseClientLease {
    process_identity::ProcessIdentity identity;
  };

  using Value = std::variant<Create, Session, ListLiveCwds, Terminate, ApiSessionKill, Interrupt, AdoptKill, Gc,
                             Shutdown, ReapOrphans, Metrics, ProcSnapshot, AcquireClientLease, ReleaseClientLease>;
  Value value;

  // "create", "session", …: the "op" of the case held.
  [[nodiscard]] std::string_view op() const;
};

struct DaemonResponse {
  struct Created {
    SessionSnapshot session;
  };
  struct Session {
    SessionSnapshot session;
  };
  struct LiveCwds {
    std::vector<std::string> paths;
  };
  struct Terminated {
    SessionSnapshot session;
  };
  struct ApiSessionKilled {
    std::string session_id;
  };
  struct Interrupted {
    SessionSnapshot session;
  };
  struct AdoptKillAck {
    std::uint64_t accepted = 0;
  };
  struct Gc {
    GcReply reply;
  };
  struct ShutdownAck {
    std::uint32_t pid = 0;
  };
  struct ReapOrphansAck {
    std::uint32_t found = 0;
    std::uint32_t reaped = 0;
  };
  struct Metrics {
    std::uint32_t pid = 0;
    float cpu_pct = 0;
  };
  struct ProcSnapshot {
    ProcTreeSnapshot snapshot;
  };
  struct ClientLeaseAcquired {
    std::uint64_t lease_count = 0;
  };
  struct ClientLeaseReleased {
    std::uint64_t lease_count = 0;
  };
  struct Error {
    std::string message;
  };

  using Value = std::variant<Created, Session, LiveCwds, Terminated, ApiSessionKilled, Interrupted, AdoptKillAck, Gc,
                             ShutdownAck, ReapOrphansAck, Metrics, ProcSnapshot, ClientLeaseAcquired,
                             ClientLeaseReleased, Error>;
  Value value;

  // "created", "session", …: the "op" of the case held.
  [[nodiscard]] std::string_view op() const;
};

// ---- what the client does --------------------------------------------------------------

// The request as compact JSON, "op" first. Fails only when the launch spec of a "create"
// cannot be written (a path that is not UTF-8).
[[nodiscard]] json_record::Result<json_record::Json> to_json(const DaemonRequest& request);
[[nodiscard]] json_record::Result<std::string> to_json_text(const DaemonRequest& request);

// A response from a parsed value, or from a whole text (only JSON white space after it).
[[nodiscard]] json_record::Result<DaemonResponse> read_daemon_response(const json_record::Value& value);
[[nodiscard]] json_record::Result<DaemonResponse> parse_daemon_response(std::string_view text);

// One line naming the case and showing its fields: `ShutdownAck { pid: 7 }`.
[[nodiscard]] std::string diagnostic(const DaemonResponse& response);

// ---- what the daemon's side does (tests and stand-in daemons) ------------------------

[[nodiscard]] json_record::Json to_json(const DaemonResponse& response);

}  // namespace vrel_daemon::types
