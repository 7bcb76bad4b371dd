#include "daemon/client.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "daemon/client_compat.hpp"
#include "daemon/io_helpers.hpp"
#include "daemon/process_utils.hpp"
#include "daemon/rp_broker.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "platform/user.hpp"
#include "platform/write_all.hpp"
#include "text_util/text_util.hpp"

namespace vrel_daemon::client {

namespace {

using platform::IoErrorKind;
using platform::SteadyClock;

constexpr std::string_view kSpawnPermissionVariable = "VREL_ALLOW_DAEMON_SPAWN";
// The exit code recorded for a session whose worker vanished: 128 + SIGKILL.
constexpr std::int32_t kKilledExitCode = 137;
// A launch spec without a session is given this long to gain one.
constexpr std::chrono::seconds kOrphanSpecAge{10};

process_utils::ProcessIdentity identity_of(const DaemonInfo& info) { return {info.pid, info.pid_start}; }

// The daemon's environment: this client's, without the originator marker of the
// process-management facility and with its daemon marker.
std::vector<std::string> daemon_environment() {
  std::vector<std::string> environment;
  for (std::string& entry : platform::current_environment()) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (name == "PROCVANE_ORIGINATOR" || name == "PROCVANE_IS_DAEMON") continue;
    environment.push_back(std::move(entry));
  }
  environment.emplace_back("PROCVANE_IS_DAEMON=1");
  return environment;
}

IoError invalid_data(const wire_quelm::WireError& error) {
  return IoError::make(IoErrorKind::InvalidData, error.message());
}

IoError from_process_error(const platform::ProcessError& error) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (error.kind) {
    case platform::ProcessErrorKind::NotFound:
      kind = IoErrorKind::NotFound;
      break;
    case platform::ProcessErrorKind::PermissionDenied:
      kind = IoErrorKind::PermissionDenied;
      break;
    case platform::ProcessErrorKind::InvalidInput:
      kind = IoErrorKind::InvalidInput;
      break;
    case platform::ProcessErrorKind::TimedOut:
      kind = IoErrorKind::TimedOut;
      break;
    default:
      break;
  }
  return IoError::make(kind, error.message);
}

// Now + `bound`, or the call's deadline when that comes first.
platform::Deadline within(const ClientSettings& settings, std::chrono::milliseconds bound) {
  const platform::Deadline own = SteadyClock::now() + bound;
  return settings.deadline ? std::min(own, *settings.deadline) : own;
}

// `bound`, or what is left until the call's deadline when that is less (never below 0).
std::chrono::milliseconds left_of(const ClientSettings& settings, std::chrono::milliseconds bound) {
  if (!settings.deadline) return bound;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*settings.deadline - SteadyClock::now());
  return std::clamp(left, std::chrono::milliseconds(0), bound);
}

// Waits until the process is gone or `stop_timeout` has passed, checking every `poll`.
void wait_until_gone(const process_utils::ProcessIdentity& identity, const ClientSettings& settings) {
  const auto until = within(settings, settings.stop_timeout);
  while (process_utils::identity_is_alive(identity) && SteadyClock::now() < until) {
    platform::sleep_for(std::min<SteadyClock::duration>(settings.stop_poll, until - SteadyClock::now()));
  }
}

// The name's extension after its last dot and the stem before it; a name without a
// dot, or with only a leading one, has none.
bool split_extension(std::string_view name, std::string_view& stem, std::string_view& extension) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  stem = name.substr(0, dot);
  extension = name.substr(dot + 1);
  return true;
}

// The cleanup's account of what it left alone: files of `sessions/` and `specs/` it would
// have rewritten or deleted, were they the daemon's records (as `specs/api.json`).
struct LeftAlone {
  std::size_t count = 0;
  std::string names;  // the first kMaxNamed, quoted, separated by commas

  // Enough to find them; a project folder may hold thousands.
  static constexpr std::size_t kMaxNamed = 10;

  void add(std::string_view folder, std::string_view name) {
    if (count++ < kMaxNamed) {
      if (!names.empty()) names += ',';
      names += text_util::quoted_path_form(std::string(folder) + "/" + std::string(name));
    }
  }
};

// The record `parse` reads from the file `name`: only a regular file (no link, folder or
// pipe) read whole. None when it is something else or does not read as one; `gone` tells
// a file removed meanwhile from one that is there.
template <typename Parse>
auto read_record(const platform::Folder& folder, const std::string& name, Parse parse, bool& gone)
    -> std::optional<typename decltype(parse(std::string_view()))::value_type> {
  auto text = folder.read_regular(name, io_helpers::kMaxStateFileBytes);
  gone = !text && text.error().not_found();
  if (!text) return std::nullopt;
  auto record = parse(std::string_view(*text));
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Sessions whose worker is gone without an exit code: ended, as by SIGKILL. Only a
// snapshot named after its own session is rewritten.
void mark_dead_sessions(const platform::Folder& state, LeftAlone& left_alone) {
  const auto sessions = state.open_folder("sessions");
  if (!sessions) return;
  auto names = sessions->names();
  if (!names) return;
  std::sort(names->begin(), names->end());  // the log names them in a stable order
  for (const std::string& name : *names) {
    std::string_view stem;
    std::string_view extension;
    if (!split_extension(name, stem, extension) || extension != "json") continue;
    bool gone = false;
    auto snapshot = read_record(*sessions, name, types::parse_session_snapshot, gone);
    if (gone) continue;
    if (!snapshot || snapshot->id != stem) {
      left_alone.add("sessions", name);
      continue;
    }
    if (snapshot->exit_code) continue;
    if (process_utils::identity_is_alive({snapshot->worker_pid, snapshot->worker_pid_start})) continue;
    snapshot->exit_code = kKilledExitCode;
    snapshot->background = false;
    (void)sessions->replace(name, std::string(stem) + ".tmp", types::to_pretty_json_text(*snapshot));
  }
}

// Whether the spec `name` is old enough to go: older than kOrphanSpecAge, or of an age
// that cannot be read; one from the future stays.
bool old_enough(const platform::Folder& specs, const std::string& name, std::chrono::system_clock::time_point now) {
  const auto modified_at = specs.modified_time(name);
  if (!modified_at) return true;
  return *modified_at <= now && now - *modified_at > kOrphanSpecAge;
}

// Launch specs whose session never wrote a snapshot, left by a launch that died. Only a
// regular file that reads as a launch spec goes; a link stays, and so does whatever it
// points to.
void remove_orphan_specs(const platform::Folder& state, LeftAlone& left_alone) {
  const auto specs = state.open_folder("specs");
  if (!specs) return;
  auto sessions = state.open_folder("sessions");
  // Sessions that cannot be looked at: no spec can be shown to be an orphan.
  if (!sessions && !sessions.error().not_found()) return;
  auto names = specs->names();
  if (!names) return;
  std::sort(names->begin(), names->end());
  const auto now = std::chrono::system_clock::now();
  for (const std::string& name : *names) {
    std::string_view stem;
    std::string_view extension;
    if (!split_extension(name, stem, extension) || extension != "json") continue;
    const std::string session_id = text_util::is_valid_utf8(stem) ? std::string(stem) : std::string();
    if (sessions && sessions->kind_of(session_id + ".json") != platform::FileKind::Missing) continue;
    if (!old_enough(*specs, name, now)) continue;
    bool gone = false;
    if (read_record(*specs, name, types::parse_worker_launch_spec, gone)) {
      (void)specs->remove_regular(name);
    } else if (!gone) {
      left_alone.add("specs", name);
    }
  }
}

void remove_daemon_file(const platform::Folder& state) { (void)state.remove_regular("daemon.json"); }

tl::expected<platform::FileLock, IoError> lock_in(const StateDir& state, const ClientSettings& settings) {
  auto fd = state.folder.open_lock_file("daemon.lock", 0600, platform::ModeRule::Exact);
  if (!fd) return tl::unexpected(io_helpers::from_file_error(fd.error()));
  auto lock = platform::FileLock::lock(std::move(*fd), left_of(settings, settings.lock_timeout));
  if (lock) return std::move(*lock);
  if (lock.error().kind == platform::LockErrorKind::TimedOut) {
    return tl::unexpected(IoError::make(IoErrorKind::TimedOut, "timed out waiting for the daemon bring-up lock"));
  }
  if (lock.error().sys_errno != 0) return tl::unexpected(IoError::from_errno(lock.error().sys_errno));
  return tl::unexpected(IoError::make(IoErrorKind::Other, lock.error().message));
}

// Under the bring-up lock, with no daemon answering: clean up after dead processes.
void cleanup_stale_state(const StateDir& state, const ClientSettings& settings) {
  LeftAlone left_alone;
  mark_dead_sessions(state.folder, left_alone);
  remove_orphan_specs(state.folder, left_alone);
  if (auto info = io_helpers::read_daemon_info(state.folder);
      info && !process_utils::identity_is_alive(identity_of(*info))) {
    remove_daemon_file(state.folder);
  }
  if (left_alone.count > 0 && settings.log) {
    settings.log("daemon_state_left_alone state=" + text_util::quoted_path_form(state.path) +
                 " count=" + std::to_string(left_alone.count) + " files=" + left_alone.names +
                 (left_alone.count > LeftAlone::kMaxNamed ? ",..." : "") +
                 " reason=not a record the daemon writes there");
  }
}

}  // namespace

std::string IncompatibleDaemonVersion::message() const {
  return "refusing to stop daemon version " + running + " with older vrel " + client +
         "; upgrade vrel or stop the daemon from version " + running;
}

std::optional<DaemonInfo> probe_existing(const StateDir& state, const ClientSettings& settings) {
  auto info = io_helpers::read_daemon_info(state.folder);
  if (!info) return std::nullopt;
  if (!process_utils::identity_is_alive(identity_of(*info))) return std::nullopt;
  auto connection = platform::connect_loopback_tcp(info->port, within(settings, settings.connect_timeout));
  if (!connection) return std::nullopt;
  return std::move(*info);  // the connection closes unused
}

tl::expected<void, IoError> require_daemon_spawn_permission(std::string_view mode) {
  if (platform::environment_value(std::string(kSpawnPermissionVariable).c_str()) == "1") return {};
  return tl::unexpected(IoError::make(IoErrorKind::PermissionDenied,
                                      "daemon " + std::string(mode) +
                                          " is not allowed from this vrel mode; only a normal vrel launch may set " +
                                          std::string(kSpawnPermissionVariable) + "=1"));
}

IoError incompatible_daemon_error(const DaemonInfo& info) {
  const IncompatibleDaemonVersion payload{info.version.value_or("<unknown>"), std::string(kClientVersion)};
  return IoError::make(IoErrorKind::Unsupported, payload.message());
}

VersionDisposition daemon_version_disposition(const DaemonInfo& info) {
  if (!info.version) return VersionDisposition::Replace;
  switch (client_compat::compare_versions(*info.version, kClientVersion)) {
    case client_compat::VersionOrder::Less:
      return VersionDisposition::Replace;
    case client_compat::VersionOrder::Equal:
      return VersionDisposition::Reuse;
    default:
      return VersionDisposition::Incompatible;
  }
}

namespace {

enum class SpawnCheck : bool { AlreadyPermitted, Required };

// Under the bring-up lock, with a daemon that answers: reuse it, refuse it, or replace it
// with a new one.
tl::expected<void, IoError> settle_answering_daemon(const StateDir& state, const DaemonInfo& info,
                                                    const ClientSettings& settings, SpawnCheck spawn_check) {
  switch (daemon_version_disposition(info)) {
    case VersionDisposition::Reuse:
      return {};
    case VersionDisposition::Incompatible:
      return tl::unexpected(incompatible_daemon_error(info));
    case VersionDisposition::Replace:
      break;
  }
  if (auto replaced = replace_stale_daemon(state, info, settings); !replaced) return replaced;
  if (spawn_check == SpawnCheck::Required) {
    if (auto permitted = require_daemon_spawn_permission("spawn"); !permitted) return permitted;
  }
  return spawn_and_await_daemon(state, settings);
}

}  // namespace

tl::expected<void, IoError> ensure_daemon(const StateDir& state, const ClientSettings& settings) {
  if (const auto found = probe_existing(state, settings)) {
    // A daemon answers: reuse it, refuse to touch it, or replace an older one.
    const VersionDisposition disposition = daemon_version_disposition(*found);
    if (disposition == VersionDisposition::Reuse) return {};
    if (disposition == VersionDisposition::Incompatible) return tl::unexpected(incompatible_daemon_error(*found));
    if (auto permitted = require_daemon_spawn_permission("replacement"); !permitted) return permitted;
    auto lock = lock_in(state, settings);
    if (!lock) return tl::unexpected(lock.error());
    const auto now = probe_existing(state, settings);  // another client may have been first
    if (!now) return spawn_and_await_daemon(state, settings);
    return settle_answering_daemon(state, *now, settings, SpawnCheck::AlreadyPermitted);
  }

  // No daemon answers: clean up after dead processes, then start one.
  auto lock = lock_in(state, settings);
  if (!lock) return tl::unexpected(lock.error());
  cleanup_stale_state(state, settings);
  const auto now = probe_existing(state, settings);
  if (!now) {
    if (auto permitted = require_daemon_spawn_permission("spawn"); !permitted) return permitted;
    return spawn_and_await_daemon(state, settings);
  }
  return settle_answering_daemon(state, *now, settings, SpawnCheck::Required);
}

tl::expected<void, IoError> replace_stale_daemon(const StateDir& state, const DaemonInfo& info,
                                                 const ClientSettings& settings) {
  if (auto permitted = require_daemon_spawn_permission("replacement"); !permitted) return permitted;
  if (info.version && client_compat::compare_versions(*info.version, kClientVersion) !=
                          client_compat::VersionOrder::Less) {
    return tl::unexpected(incompatible_daemon_error(info));
  }
  stop_daemon(state, info, settings);
  return {};
}

void stop_daemon(const StateDir& state, const DaemonInfo& info, const ClientSettings& settings) {
  platform::write_all(2, "[vrel] restarting daemon: running " + info.version.value_or("<pre-2.0.15>") +
                             " != binary " + std::string(kClientVersion) + "\n");
  const auto identity = identity_of(info);
  // True when the signal was sent; a refusal is logged.
  const auto signal_tree = [&](int signal) {
    const auto sent = process_utils::signal_process_tree_as(identity, state.path, signal);
    if (sent.outcome == process_utils::TreeSignal::Outcome::Refused && settings.log) {
      settings.log("daemon_not_signalled pid=" + std::to_string(info.pid) + " reason=" + sent.reason);
    }
    return sent.outcome == process_utils::TreeSignal::Outcome::Sent;
  };
  if (signal_tree(SIGTERM)) {
    wait_until_gone(identity, settings);
    if (process_utils::identity_is_alive(identity) && signal_tree(SIGKILL)) wait_until_gone(identity, settings);
  }
  remove_daemon_file(state.folder);
}

tl::expected<void, IoError> spawn_and_await_daemon(const StateDir& state, const ClientSettings& settings) {
  std::optional<std::string> executable = settings.daemon_executable;
  if (!executable) executable = platform::current_executable_path();
  if (!executable) {
    return tl::unexpected(IoError::make(IoErrorKind::NotFound, "cannot determine the path of this executable"));
  }
  platform::DetachedOptions options;
  options.environment = daemon_environment();
  auto started = platform::spawn_detached({*executable, "__daemon", "--state-dir", state.path}, options);
  if (!started) return tl::unexpected(from_process_error(started.error()));

  const auto began = SteadyClock::now();
  const auto own_pid = platform::current_process_id();
  for (;;) {
    if (auto info = probe_existing(state, settings); info && info->pid != own_pid && info->version == kClientVersion) {
      return {};
    }
    const auto now = SteadyClock::now();
    if (now - began > settings.startup_timeout || (settings.deadline && now >= *settings.deadline)) {
      return tl::unexpected(IoError::make(IoErrorKind::TimedOut, "timed out waiting for daemon startup"));
    }
    platform::sleep_for(settings.startup_poll);
  }
}

tl::expected<std::string, IoError> read_reply_line(int fd, platform::Deadline deadline, std::size_t max_bytes) {
  std::string line;
  char buffer[8192];
  for (;;) {
    auto got = platform::receive_some(fd, buffer, sizeof buffer, deadline);
    if (!got) {
      if (got.error().kind == IoErrorKind::TimedOut) {
        return tl::unexpected(IoError::make(IoErrorKind::TimedOut, "timed out waiting for the daemon's reply"));
      }
      return tl::unexpected(got.error());
    }
    if (*got == 0) return line;
    const std::string_view chunk(buffer, *got);
    const auto newline = chunk.find('\n');
    line.append(chunk.substr(0, newline == std::string_view::npos ? chunk.size() : newline + 1));
    if (line.size() > max_bytes) {
      return tl::unexpected(IoError::make(IoErrorKind::InvalidData, "daemon reply line exceeds " +
                                                                        std::to_string(max_bytes) + " bytes"));
    }
    if (newline != std::string_view::npos) return line;
  }
}

tl::expected<std::string, IoError> exchange_request_line(const StateDir& state, const RequestWriter& write,
                                                         const ClientSettings& settings) {
  auto info = io_helpers::read_daemon_info(state.folder);
  if (!info) return tl::unexpected(info.error());
  auto connection = platform::connect_loopback_tcp(info->port, within(settings, settings.connect_timeout));
  if (!connection) {
    if (connection.error().kind == IoErrorKind::TimedOut) {
      return tl::unexpected(IoError::make(IoErrorKind::TimedOut, "timed out connecting to the daemon"));
    }
    return tl::unexpected(connection.error());
  }
  const auto deadline = within(settings, settings.request_timeout);
  if (auto sent = write(connection->get(), deadline); !sent) return tl::unexpected(sent.error());
  auto reply = read_reply_line(connection->get(), deadline);
  if (!reply) return reply;
  if (!text_util::is_valid_utf8(*reply)) {
    return tl::unexpected(IoError::make(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  if (text_util::is_blank(*reply)) {
    return tl::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "daemon closed connection without replying"));
  }
  return reply;
}

tl::expected<void, IoError> write_daemon_request(int fd, const types::DaemonRequest& request,
                                                 wire_quelm::DaemonWireFormat format, platform::Deadline deadline) {
  auto line = wire_quelm::encode_daemon_request_line(request, format);
  if (!line) return tl::unexpected(invalid_data(line.error()));
  auto sent = platform::send_all(fd, *line, deadline);
  if (!sent && sent.error().kind == IoErrorKind::TimedOut) {
    return tl::unexpected(IoError::make(IoErrorKind::TimedOut, "timed out sending the request to the daemon"));
  }
  return sent;
}

tl::expected<types::DaemonResponse, IoError> send_daemon_request(const StateDir& state,
                                                                 const types::DaemonRequest& request,
                                                                 const ClientSettings& settings) {
  if (auto response = rp_broker::try_send_via_frame_lane(state.folder, request, settings.deadline)) {
    return std::move(*response);
  }
  auto line = exchange_request_line(
      state,
      [&](int fd, platform::Deadline deadline) -> tl::expected<void, IoError> {
        // Read afresh for every request; a value naming no format fails before anything is written.
        auto format = wire_quelm::daemon_wire_format_from_env();
        if (!format) return tl::unexpected(invalid_data(format.error()));
        return write_daemon_request(fd, request, *format, deadline);
      },
      settings);
  if (!line) return tl::unexpected(line.error());
  auto response = wire_quelm::decode_daemon_response_line(*line);
  if (!response) return tl::unexpected(invalid_data(response.error()));
  return std::move(*response);
}

tl::expected<types::GcReply, IoError> send_gc(const StateDir& state, const types::GcOp& op,
                                              const ClientSettings& settings) {
  if (auto ready = ensure_daemon(state, settings); !ready) return tl::unexpected(ready.error());
  auto response = send_daemon_request(state, types::DaemonRequest{types::DaemonRequest::Gc{op}}, settings);
  if (!response) return tl::unexpected(response.error());
  if (auto* gc = std::get_if<types::DaemonResponse::Gc>(&response->value)) return std::move(gc->reply);
  if (auto* error = std::get_if<types::DaemonResponse::Error>(&response->value)) {
    return tl::unexpected(IoError::make(IoErrorKind::Other, error->message));
  }
  return tl::unexpected(
      IoError::make(IoErrorKind::InvalidData, "unexpected daemon response: " + types::diagnostic(*response)));
}

tl::expected<void, IoError> gc_client_insert(const std::string& state_dir, const InsertInput& input,
                                             const ClientSettings& settings) {
  types::GcOp::Insert insert;
  insert.kind = input.kind;
  insert.path = input.path;
  insert.repo_root = input.repo_root;
  insert.branch = input.branch;
  insert.agent_id = input.agent_id;
  insert.created_unix = input.created_unix;
  // A state directory that is not this user's own is refused before anything is read,
  // locked, deleted or started.
  const auto state = io_helpers::open_state_dir(state_dir, true);
  if (!state) return tl::unexpected(state.error());
  auto reply = send_gc(*state, types::GcOp{std::move(insert)}, settings);
  if (!reply) return tl::unexpected(reply.error());
  if (std::holds_alternative<types::GcReply::InsertOk>(reply->value)) return {};
  if (auto* error = std::get_if<types::GcReply::Error>(&reply->value)) {
    return tl::unexpected(IoError::make(IoErrorKind::Other, error->message));
  }
  return tl::unexpected(IoError::make(IoErrorKind::Other, "unexpected gc reply: " + types::diagnostic(*reply)));
}

}  // namespace vrel_daemon::client
