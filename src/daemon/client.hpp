#pragma once
// Namespace `vrel_daemon`, not `daemon`: <unistd.h> declares a global function `daemon`.
// The daemon client: making sure a daemon of this version answers (bring-up), and
// sending it requests through the broker lane or, failing that, one line over TCP. The
// hook's only request is the registration of a checkout (`gc_client_insert`).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "daemon/daemon_info.hpp"
#include "daemon/io_helpers.hpp"
#include "daemon/types/gc.hpp"
#include "daemon/types/requests.hpp"
#include "daemon/wire_quelm/wire_quelm.hpp"
#include "gc/registry.hpp"
#include "platform/io_error.hpp"
#include "platform/socket.hpp"

namespace vrel_daemon::client {

using platform::IoError;
using InsertInput = gc::registry::InsertInput;
using io_helpers::StateDir;

// The version this client speaks, compared with the daemon's.
inline constexpr std::string_view kClientVersion = "2.8.5";

// Bounds and pacing of the client. Each bound keeps a daemon that never answers, or a
// bring-up that never ends, from holding the hook call; `deadline` bounds them all.
struct ClientSettings {
  std::chrono::milliseconds connect_timeout{2000};   // every TCP connection
  std::chrono::milliseconds request_timeout{10000};  // one request and its reply
  // Waiting for another client's bring-up, which holds the lock for up to about 9 s
  // (a replacement's 4 s and the start-up wait's 5 s).
  std::chrono::milliseconds lock_timeout{15000};
  std::chrono::milliseconds startup_timeout{5000};
  std::chrono::milliseconds startup_poll{25};
  std::chrono::milliseconds stop_timeout{2000};  // after each signal to an older daemon
  std::chrono::milliseconds stop_poll{50};
  // The program started as the daemon; none: this executable.
  std::optional<std::string> daemon_executable;
  // When set, the instant by which all of the client's work for this call ends: every
  // connection, reply, lock wait, stop and start-up wait above gives up by then (a
  // time-out error), whatever its own bound allows.
  std::optional<platform::Deadline> deadline;
  // Where the client reports what it decided not to do (a process it would not signal,
  // state files it would not clean up); empty: nowhere.
  std::function<void(const std::string&)> log;
};

// ---- requests ------------------------------------------------------------------------

// Registers the entry with the daemon of `state_dir`, bringing it up when needed: opens
// the state directory (made when missing, refused when not this user's own, see
// `io_helpers::open_state_dir`) and does all the rest through the open folder. An
// "insert_ok" reply is success whatever its flag says.
[[nodiscard]] tl::expected<void, IoError> gc_client_insert(const std::string& state_dir, const InsertInput& input,
                                                           const ClientSettings& settings = {});

// Makes sure the daemon runs, then sends one registry operation and gives its reply.
[[nodiscard]] tl::expected<types::GcReply, IoError> send_gc(const StateDir& state, const types::GcOp& op,
                                                            const ClientSettings& settings = {});

// Sends one request: the broker lane first, then the TCP lane.
[[nodiscard]] tl::expected<types::DaemonResponse, IoError> send_daemon_request(const StateDir& state,
                                                                               const types::DaemonRequest& request,
                                                                               const ClientSettings& settings = {});

// Writes the request line in `format` to a connected stream.
[[nodiscard]] tl::expected<void, IoError> write_daemon_request(int fd, const types::DaemonRequest& request,
                                                               wire_quelm::DaemonWireFormat format,
                                                               platform::Deadline deadline);

// Longest reply line taken from a daemon: a frame line of the largest frame body (16 MiB)
// and its header.
inline constexpr std::size_t kMaxReplyLineBytes = (std::size_t{16} << 20) + 64;

// Reads one reply line: the bytes up to and with the first line feed, or up to the end
// of the stream; nothing after it is read. An empty result means the peer closed.
[[nodiscard]] tl::expected<std::string, IoError> read_reply_line(int fd, platform::Deadline deadline,
                                                                 std::size_t max_bytes = kMaxReplyLineBytes);

// Writes a request on a connected stream by the given deadline.
using RequestWriter = std::function<tl::expected<void, IoError>(int fd, platform::Deadline deadline)>;

// The TCP lane's exchange: connects to the port in `<state>/daemon.json`, lets `write`
// send the request (its error closes the connection), and gives the reply line, which
// holds more than white space.
[[nodiscard]] tl::expected<std::string, IoError> exchange_request_line(const StateDir& state,
                                                                       const RequestWriter& write,
                                                                       const ClientSettings& settings = {});

// ---- bring-up ------------------------------------------------------------------------

// What to do with a running daemon, by its version.
enum class VersionDisposition { Reuse, Replace, Incompatible };

// A daemon that may not be stopped: newer than this client, or of an unreadable version.
struct IncompatibleDaemonVersion {
  std::string running;  // the daemon's version, or "<unknown>"
  std::string client;

  [[nodiscard]] std::string message() const;
};

// Makes sure a daemon of this version answers: reuses it, or (with permission) cleans
// stale state, replaces an older one and starts a new one, under the bring-up lock
// (`daemon.lock`, held exclusively while it lasts).
//
// The cleanup, when no daemon answers: marks sessions whose worker is gone as ended (exit
// code 137), removes launch specs older than 10 s that no session took up, and
// `daemon.json` when the process it names is gone. It rewrites or deletes a file of
// `sessions/` or `specs/` only when it reads as the record the daemon writes there (a
// snapshot named after its session, a launch spec); anything else is left alone and
// logged once. Every failure is ignored.
[[nodiscard]] tl::expected<void, IoError> ensure_daemon(const StateDir& state, const ClientSettings& settings = {});

// `daemon.json` of a daemon whose process lives and whose port accepts a connection.
[[nodiscard]] std::optional<DaemonInfo> probe_existing(const StateDir& state, const ClientSettings& settings = {});

// Equal version: Reuse; older or none: Replace; newer or unparseable: Incompatible.
[[nodiscard]] VersionDisposition daemon_version_disposition(const DaemonInfo& info);

// Granted only when `VREL_ALLOW_DAEMON_SPAWN` is exactly "1"; `mode` is "spawn" or
// "replacement".
[[nodiscard]] tl::expected<void, IoError> require_daemon_spawn_permission(std::string_view mode);

// The error for a daemon that may not be stopped (kind `Unsupported`).
[[nodiscard]] IoError incompatible_daemon_error(const DaemonInfo& info);

// Stops an older daemon (with permission for "replacement"; never one that is not older)
// and deletes its `daemon.json`.
[[nodiscard]] tl::expected<void, IoError> replace_stale_daemon(const StateDir& state, const DaemonInfo& info,
                                                               const ClientSettings& settings = {});

// Stops a daemon: a note on standard error, SIGTERM to its process tree and a wait,
// SIGKILL and another wait when it outlives that, then `daemon.json` is deleted. A
// process that is not a daemon of this state directory (see `process_utils`) gets no
// signal; that is logged, and the file is deleted all the same.
void stop_daemon(const StateDir& state, const DaemonInfo& info, const ClientSettings& settings = {});

// Starts this executable as `__daemon --state-dir <state>` (detached, in its own
// session) and waits until a daemon of exactly this version answers.
[[nodiscard]] tl::expected<void, IoError> spawn_and_await_daemon(const StateDir& state,
                                                                 const ClientSettings& settings = {});

}  // namespace vrel_daemon::client
