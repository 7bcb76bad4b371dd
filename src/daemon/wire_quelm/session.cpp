/*
 * Builds the daemon's SessionSnapshot from the protocol's session message, or from JSON text when
 * no message came, and turns the JSON readers' and writers' string errors into WireError::Json. On
 * the message path the kind and worker port are checked before any field is copied, so a rejected
 * message returns without a half-filled snapshot. After that, absent flags and start times take
 * fixed defaults.
 */
#include "daemon/wire_quelm/session.hpp"

namespace vrel_daemon::wire_quelm::session {

tl::expected<types::SessionSnapshot, WireError> session_from_proto_or_json(
    const std::optional<proto::SessionSnapshot>& message, std::string_view session_json) {
  // With no message, the JSON text alone decides; text that does not parse as one record fails as
  // WireError::Json.
  if (!message) return from_json_slice<types::SessionSnapshot>(session_json);
  const proto::SessionSnapshot& m = *message;
  types::SessionSnapshot s;
  // Kind 0 is the proto3 default, so an absent kind is reported as a missing "session kind"
  // payload. Any value other than 1 or 2 (for example 3 or -1) is rejected and carries the number.
  switch (m.kind) {
    case 0:
      return tl::unexpected(WireError::missing_payload("session kind"));
    case 1:
      s.kind = types::SessionKind::Subprocess;
      break;
    case 2:
      s.kind = types::SessionKind::Pty;
      break;
    default:
      return tl::unexpected(WireError::invalid_session_kind(m.kind));
  }
  // worker_port is wider than 16 bits on the wire, so 70000 must be rejected here; the cast below
  // would otherwise silently turn it into 4464.
  if (m.worker_port > 0xFFFFU) return tl::unexpected(WireError::u16_out_of_range("session.worker_port", m.worker_port));
  s.id = m.id;
  s.backend = m.backend;
  s.launch_mode = m.launch_mode;
  s.repo_root = m.repo_root;
  s.command = m.command;
  s.cwd = m.cwd;
  s.name = m.name;
  s.created_at = m.created_at;
  // An absent flag defaults to false, except attachable, which defaults to true. An absent start
  // time becomes 0.
  s.detachable = m.detachable.value_or(false);
  s.background = m.background.value_or(false);
  s.attachable = m.attachable.value_or(true);
  s.repeat_interval_secs = m.repeat_interval_secs;
  s.repeat_next_run_at = m.repeat_next_run_at;
  s.repeat_running = m.repeat_running.value_or(false);
  s.daemon_pid = m.daemon_pid;
  s.worker_pid = m.worker_pid;
  s.worker_port = static_cast<std::uint16_t>(m.worker_port);
  s.root_pid = m.root_pid;
  s.daemon_pid_start = m.daemon_pid_start.value_or(0);
  s.worker_pid_start = m.worker_pid_start.value_or(0);
  s.root_pid_start = m.root_pid_start.value_or(0);
  s.exit_code = m.exit_code;
  s.exited_at = m.exited_at;
  s.ctrl_c = m.ctrl_c;
  return s;
}

tl::expected<std::string, WireError> to_json_vec(const types::GcOp& op) { return types::to_json_text(op); }

tl::expected<std::string, WireError> to_json_vec(const types::WorkerLaunchSpec& spec) {
  auto text = types::to_json_text(spec);
  // The writer's error string is kept as the text of a Json error.
  if (!text) return tl::unexpected(WireError::json(text.error()));
  return std::move(*text);
}

template <>
tl::expected<types::GcReply, WireError> from_json_slice<types::GcReply>(std::string_view bytes) {
  return types::parse_gc_reply(bytes).map_error([](const std::string& e) { return WireError::json(e); });
}

template <>
tl::expected<types::ProcTreeSnapshot, WireError> from_json_slice<types::ProcTreeSnapshot>(std::string_view bytes) {
  return types::parse_proc_tree_snapshot(bytes).map_error([](const std::string& e) { return WireError::json(e); });
}

template <>
tl::expected<types::SessionSnapshot, WireError> from_json_slice<types::SessionSnapshot>(std::string_view bytes) {
  return types::parse_session_snapshot(bytes).map_error([](const std::string& e) { return WireError::json(e); });
}

}  // namespace vrel_daemon::wire_quelm::session
