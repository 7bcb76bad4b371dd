// The daemon's side: a session record as its protobuf message. Kept apart from the
// client's code so that the hook links none of it.

#include "daemon/wire_quelm/session.hpp"

namespace vrel_daemon::wire_quelm::session {

proto::SessionSnapshot session_to_proto(const types::SessionSnapshot& s) {
  proto::SessionSnapshot m;
  m.id = s.id;
  m.kind = s.kind == types::SessionKind::Subprocess ? 1 : 2;
  m.cwd = s.cwd;
  m.name = s.name;
  m.created_at = s.created_at;
  m.detachable = s.detachable;
  m.background = s.background;
  m.attachable = s.attachable;
  m.repeat_interval_secs = s.repeat_interval_secs;
  m.repeat_next_run_at = s.repeat_next_run_at;
  m.repeat_running = s.repeat_running;
  m.daemon_pid = s.daemon_pid;
  m.worker_pid = s.worker_pid;
  m.worker_port = s.worker_port;
  m.root_pid = s.root_pid;
  m.exit_code = s.exit_code;
  m.ctrl_c = s.ctrl_c;
  m.backend = s.backend;
  m.launch_mode = s.launch_mode;
  m.repo_root = s.repo_root;
  m.command = s.command;
  m.exited_at = s.exited_at;
  m.daemon_pid_start = s.daemon_pid_start;
  m.worker_pid_start = s.worker_pid_start;
  m.root_pid_start = s.root_pid_start;
  return m;
}

}  // namespace vrel_daemon::wire_quelm::session
