/*
 * Reads and writes SessionSnapshot and CtrlCProfile as JSON records, and renders both as one-line
 * diagnostics. Each reader describes its record with a constexpr Field table and a lambda that
 * read_record calls with the table index of each key, so the table order and the lambda's mapping
 * from index to field must agree. The writers use the same keys: the snapshot writes an absent
 * optional as null, while the profile leaves unset keys out. The Absent settings in the readers
 * have to accept whatever the writers omit. SessionKind travels as one of the strings in
 * kKindNames.
 */
#include "daemon/types/session.hpp"

#include <array>

#include "json_record/diagnostic.hpp"

namespace vrel_daemon::types {

namespace {

using json_record::Absent;
using json_record::Field;
using json_record::Json;
using json_record::Result;
using json_record::Value;

// Indexed by the SessionKind value, so the order must follow the enum: Subprocess is "subprocess"
// and Pty is "pty".
constexpr std::array<std::string_view, 2> kKindNames{"subprocess", "pty"};

using json_record::store;

// These adapters pair read_nullable with a plain reader, so the result can be stored directly into
// a std::optional member.
Result<std::optional<std::string>> optional_string(const Value& v) {
  return json_record::read_nullable(v, json_record::read_string);
}
Result<std::optional<std::uint64_t>> optional_u64(const Value& v) {
  return json_record::read_nullable(v, json_record::read_u64);
}
Result<std::optional<std::uint32_t>> optional_u32(const Value& v) {
  return json_record::read_nullable(v, json_record::read_u32);
}
Result<std::optional<std::int32_t>> optional_i32(const Value& v) {
  return json_record::read_nullable(v, json_record::read_i32);
}

// Writes the key only when the optional holds a value, so an empty optional leaves the key out
// instead of writing null.
template <class T>
void put_if(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

}  // namespace

// Casts the enum to its underlying number and uses it as an index into kKindNames.
std::string_view session_kind_name(SessionKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

Result<SessionKind> read_session_kind(const Value& value) {
  // read_enum gives the position of the matched string in kKindNames, and the cast below turns
  // that position back into the enum.
  auto index = json_record::read_enum(value, "SessionKind", kKindNames);
  if (!index) return tl::unexpected(std::move(index.error()));
  return static_cast<SessionKind>(*index);
}

Result<CtrlCProfile> read_ctrl_c_profile(const Value& value) {
  // Every key carries Absent::Default, which matches to_json(CtrlCProfile): it writes only keys
  // that are set, and fast_path only when true.
  static constexpr std::array<Field, 10> kFields{{
      {"cli_pid", Absent::Default},
      {"cli_observed_at_ms", Absent::Default},
      {"cli_handoff_at_ms", Absent::Default},
      {"cli_return_ready_at_ms", Absent::Default},
      {"cli_handoff_ms", Absent::Default},
      {"daemon_received_at_ms", Absent::Default},
      {"daemon_kill_started_at_ms", Absent::Default},
      {"daemon_kill_finished_at_ms", Absent::Default},
      {"daemon_kill_ms", Absent::Default},
      {"fast_path", Absent::Default},
  }};
  CtrlCProfile p;
  // Pointers to the eight optional time fields, in the order of kFields entries 1 to 8, so index i
  // maps to times[i - 1]. For example, i = 3 ("cli_return_ready_at_ms") gives times[2], which is
  // &p.cli_return_ready_at_ms.
  std::array<std::optional<std::uint64_t>*, 8> times{&p.cli_observed_at_ms,        &p.cli_handoff_at_ms,
                                                     &p.cli_return_ready_at_ms,    &p.cli_handoff_ms,
                                                     &p.daemon_received_at_ms,     &p.daemon_kill_started_at_ms,
                                                     &p.daemon_kill_finished_at_ms, &p.daemon_kill_ms};
  auto read = json_record::read_record(value, "CtrlCProfile", kFields, [&](std::size_t i, const Value& v) -> Result<void> {
    // Index 0 is the u32 pid and index 9 is a plain bool; every index between them is a u64 time.
    if (i == 0) return store(optional_u32(v), p.cli_pid);
    if (i == 9) return store(json_record::read_bool(v), p.fast_path);
    return store(optional_u64(v), *times[i - 1]);
  });
  // On error the partly filled profile is discarded.
  if (!read) return tl::unexpected(std::move(read.error()));
  return p;
}

Result<SessionSnapshot> read_session_snapshot(const Value& value) {
  // The switch below reads key i of this table, so the table and the case labels must stay in the
  // same order. id, kind, daemon_pid, worker_pid and worker_port have no Absent setting and take
  // the Field default.
  static constexpr std::array<Field, 25> kFields{{
      {"id"},
      {"kind"},
      {"backend", Absent::Optional},
      {"launch_mode", Absent::Optional},
      {"repo_root", Absent::Optional},
      {"command", Absent::Default},
      {"cwd", Absent::Optional},
      {"name", Absent::Optional},
      {"created_at", Absent::Optional},
      {"detachable", Absent::Default},
      {"background", Absent::Default},
      {"attachable", Absent::Default},
      {"repeat_interval_secs", Absent::Optional},
      {"repeat_next_run_at", Absent::Optional},
      {"repeat_running", Absent::Default},
      {"daemon_pid"},
      {"worker_pid"},
      {"worker_port"},
      {"root_pid", Absent::Optional},
      {"daemon_pid_start", Absent::Default},
      {"worker_pid_start", Absent::Default},
      {"root_pid_start", Absent::Default},
      {"exit_code", Absent::Default},
      {"exited_at", Absent::Default},
      {"ctrl_c", Absent::Default},
  }};
  SessionSnapshot s;
  auto read = json_record::read_record(value, "SessionSnapshot", kFields, [&](std::size_t i, const Value& v) -> Result<void> {
    switch (i) {
      case 0:
        return store(json_record::read_string(v), s.id);
      case 1:
        // kind arrives as one of the kKindNames strings and is read through read_session_kind.
        return store(read_session_kind(v), s.kind);
      case 2:
        return store(optional_string(v), s.backend);
      case 3:
        return store(optional_string(v), s.launch_mode);
      case 4:
        return store(optional_string(v), s.repo_root);
      case 5:
        return store(json_record::read_string_list(v), s.command);
      case 6:
        return store(optional_string(v), s.cwd);
      case 7:
        return store(optional_string(v), s.name);
      case 8:
        return store(optional_u64(v), s.created_at);
      case 9:
        return store(json_record::read_bool(v), s.detachable);
      case 10:
        return store(json_record::read_bool(v), s.background);
      case 11:
        return store(json_record::read_bool(v), s.attachable);
      case 12:
        return store(optional_u64(v), s.repeat_interval_secs);
      case 13:
        return store(optional_u64(v), s.repeat_next_run_at);
      case 14:
        return store(json_record::read_bool(v), s.repeat_running);
      case 15:
        return store(json_record::read_u32(v), s.daemon_pid);
      case 16:
        return store(json_record::read_u32(v), s.worker_pid);
      case 17:
        return store(json_record::read_u16(v), s.worker_port);
      case 18:
        return store(optional_u32(v), s.root_pid);
      case 19:
        return store(json_record::read_u64(v), s.daemon_pid_start);
      case 20:
        return store(json_record::read_u64(v), s.worker_pid_start);
      case 21:
        return store(json_record::read_u64(v), s.root_pid_start);
      case 22:
        return store(optional_i32(v), s.exit_code);
      case 23:
        return store(optional_u64(v), s.exited_at);
      default:
        // Index 24 is ctrl_c. A null value reads as no profile, and an object is read with
        // read_ctrl_c_profile. The key may also be missing, because the writer leaves it out when
        // there is no profile.
        return store(json_record::read_nullable(v, read_ctrl_c_profile), s.ctrl_c);
    }
  });
  if (!read) return tl::unexpected(std::move(read.error()));
  return s;
}

Result<SessionSnapshot> parse_session_snapshot(std::string_view text) {
  // parse_with parses the text and hands the resulting value to read_session_snapshot.
  return json_record::parse_with(text, read_session_snapshot);
}

// Keys are written in the same order as read_ctrl_c_profile's table.
Json to_json(const CtrlCProfile& p) {
  Json out = Json::object();
  put_if(out, "cli_pid", p.cli_pid);
  put_if(out, "cli_observed_at_ms", p.cli_observed_at_ms);
  put_if(out, "cli_handoff_at_ms", p.cli_handoff_at_ms);
  put_if(out, "cli_return_ready_at_ms", p.cli_return_ready_at_ms);
  put_if(out, "cli_handoff_ms", p.cli_handoff_ms);
  put_if(out, "daemon_received_at_ms", p.daemon_received_at_ms);
  put_if(out, "daemon_kill_started_at_ms", p.daemon_kill_started_at_ms);
  put_if(out, "daemon_kill_finished_at_ms", p.daemon_kill_finished_at_ms);
  put_if(out, "daemon_kill_ms", p.daemon_kill_ms);
  // A false fast_path is not written; the reader's Absent::Default for it accepts the missing key.
  if (p.fast_path) out["fast_path"] = true;
  return out;
}

// Keys follow the order of read_session_snapshot's table, and nullable turns an empty optional
// into null.
Json to_json(const SessionSnapshot& s) {
  using json_record::nullable;
  Json out = Json::object();
  out["id"] = s.id;
  out["kind"] = session_kind_name(s.kind);
  out["backend"] = nullable(s.backend);
  out["launch_mode"] = nullable(s.launch_mode);
  out["repo_root"] = nullable(s.repo_root);
  out["command"] = s.command;
  out["cwd"] = nullable(s.cwd);
  out["name"] = nullable(s.name);
  out["created_at"] = nullable(s.created_at);
  out["detachable"] = s.detachable;
  out["background"] = s.background;
  out["attachable"] = s.attachable;
  out["repeat_interval_secs"] = nullable(s.repeat_interval_secs);
  out["repeat_next_run_at"] = nullable(s.repeat_next_run_at);
  out["repeat_running"] = s.repeat_running;
  out["daemon_pid"] = s.daemon_pid;
  out["worker_pid"] = s.worker_pid;
  out["worker_port"] = s.worker_port;
  out["root_pid"] = nullable(s.root_pid);
  out["daemon_pid_start"] = s.daemon_pid_start;
  out["worker_pid_start"] = s.worker_pid_start;
  out["root_pid_start"] = s.root_pid_start;
  out["exit_code"] = nullable(s.exit_code);
  out["exited_at"] = nullable(s.exited_at);
  if (s.ctrl_c) out["ctrl_c"] = to_json(*s.ctrl_c);
  return out;
}

std::string to_pretty_json_text(const SessionSnapshot& snapshot) { return json_record::dump_pretty(to_json(snapshot)); }

// Shows every field, including absent ones through optional_number, and shows fast_path even when
// it is false, unlike the JSON writer.
std::string diagnostic(const CtrlCProfile& p) {
  using json_record::optional_number;
  return json_record::Diagnostic("CtrlCProfile")
      .field("cli_pid", optional_number(p.cli_pid))
      .field("cli_observed_at_ms", optional_number(p.cli_observed_at_ms))
      .field("cli_handoff_at_ms", optional_number(p.cli_handoff_at_ms))
      .field("cli_return_ready_at_ms", optional_number(p.cli_return_ready_at_ms))
      .field("cli_handoff_ms", optional_number(p.cli_handoff_ms))
      .field("daemon_received_at_ms", optional_number(p.daemon_received_at_ms))
      .field("daemon_kill_started_at_ms", optional_number(p.daemon_kill_started_at_ms))
      .field("daemon_kill_finished_at_ms", optional_number(p.daemon_kill_finished_at_ms))
      .field("daemon_kill_ms", optional_number(p.daemon_kill_ms))
      .boolean("fast_path", p.fast_path)
      .str();
}

// ctrl_c is shown by nesting the profile's own diagnostic, passed to optional_text through a
// lambda.
std::string diagnostic(const SessionSnapshot& s) {
  using json_record::optional_number;
  using json_record::optional_text;
  return json_record::Diagnostic("SessionSnapshot")
      .text("id", s.id)
      .field("kind", s.kind == SessionKind::Subprocess ? "Subprocess" : "Pty")
      .field("backend", optional_text(s.backend))
      .field("launch_mode", optional_text(s.launch_mode))
      .field("repo_root", optional_text(s.repo_root))
      .field("command", json_record::list_text(s.command))
      .field("cwd", optional_text(s.cwd))
      .field("name", optional_text(s.name))
      .field("created_at", optional_number(s.created_at))
      .boolean("detachable", s.detachable)
      .boolean("background", s.background)
      .boolean("attachable", s.attachable)
      .field("repeat_interval_secs", optional_number(s.repeat_interval_secs))
      .field("repeat_next_run_at", optional_number(s.repeat_next_run_at))
      .boolean("repeat_running", s.repeat_running)
      .number("daemon_pid", s.daemon_pid)
      .number("worker_pid", s.worker_pid)
      .number("worker_port", s.worker_port)
      .field("root_pid", optional_number(s.root_pid))
      .number("daemon_pid_start", s.daemon_pid_start)
      .number("worker_pid_start", s.worker_pid_start)
      .number("root_pid_start", s.root_pid_start)
      .field("exit_code", optional_number(s.exit_code))
      .field("exited_at", optional_number(s.exited_at))
      .field("ctrl_c", json_record::optional_text(s.ctrl_c, [](const CtrlCProfile& p) { return diagnostic(p); }))
      .str();
}

}  // namespace vrel_daemon::types
