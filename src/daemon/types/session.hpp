#pragma once
// Session snapshots: the daemon's record of one agent session (state file
// sessions/<id>.json and session-carrying replies) and the timing profile of an interrupt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_record/record.hpp"

namespace vrel_daemon::types {

enum class SessionKind : std::uint8_t { Subprocess, Pty };

// "subprocess", "pty".
[[nodiscard]] std::string_view session_kind_name(SessionKind kind);

// Interrupt timing; `_at_ms` keys are points in time, other `_ms` keys durations.
struct CtrlCProfile {
  std::optional<std::uint32_t> cli_pid;
  std::optional<std::uint64_t> cli_observed_at_ms;
  std::optional<std::uint64_t> cli_handoff_at_ms;
  std::optional<std::uint64_t> cli_return_ready_at_ms;
  std::optional<std::uint64_t> cli_handoff_ms;
  std::optional<std::uint64_t> daemon_received_at_ms;
  std::optional<std::uint64_t> daemon_kill_started_at_ms;
  std::optional<std::uint64_t> daemon_kill_finished_at_ms;
  std::optional<std::uint64_t> daemon_kill_ms;
  bool fast_path = false;

  friend bool operator==(const CtrlCProfile&, const CtrlCProfile&) = default;
};

struct SessionSnapshot {
  std::string id;
  SessionKind kind = SessionKind::Subprocess;
  std::optional<std::string> backend;
  std::optional<std::string> launch_mode;
  std::optional<std::string> repo_root;
  std::vector<std::string> command;
  std::optional<std::string> cwd;
  std::optional<std::string> name;
  std::optional<std::uint64_t> created_at;
  bool detachable = false;
  bool background = false;
  bool attachable = true;
  std::optional<std::uint64_t> repeat_interval_secs;
  std::optional<std::uint64_t> repeat_next_run_at;
  bool repeat_running = false;
  std::uint32_t daemon_pid = 0;
  std::uint32_t worker_pid = 0;
  std::uint16_t worker_port = 0;
  std::optional<std::uint32_t> root_pid;
  std::uint64_t daemon_pid_start = 0;  // start times: seconds since 1970, 0 when unknown
  std::uint64_t worker_pid_start = 0;
  std::uint64_t root_pid_start = 0;
  std::optional<std::int32_t> exit_code;  // none while the session runs
  std::optional<std::uint64_t> exited_at;
  std::optional<CtrlCProfile> ctrl_c;

  friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

// Readers: from a parsed value, or from a whole text (only JSON white space after it).
[[nodiscard]] json_record::Result<SessionSnapshot> read_session_snapshot(const json_record::Value& value);
[[nodiscard]] json_record::Result<SessionSnapshot> parse_session_snapshot(std::string_view text);
[[nodiscard]] json_record::Result<CtrlCProfile> read_ctrl_c_profile(const json_record::Value& value);
[[nodiscard]] json_record::Result<SessionKind> read_session_kind(const json_record::Value& value);

// Writers. The snapshot writes all its keys in order, an absent value as null, except
// `ctrl_c`, which is left out when absent. The profile writes only the keys that hold a value, and
// `fast_path` only when true.
[[nodiscard]] json_record::Json to_json(const SessionSnapshot& snapshot);
[[nodiscard]] json_record::Json to_json(const CtrlCProfile& profile);
// The state file's text: two blanks per level, no line feed at the end.
[[nodiscard]] std::string to_pretty_json_text(const SessionSnapshot& snapshot);

// `SessionSnapshot { id: "…", kind: Pty, … }`
[[nodiscard]] std::string diagnostic(const SessionSnapshot& snapshot);
[[nodiscard]] std::string diagnostic(const CtrlCProfile& profile);

}  // namespace vrel_daemon::types
