#pragma once
// Stream sockets to peers on this machine: TCP on the IPv4 loopback address and local
// (Unix-domain) sockets. Every call is bounded by a steady-clock deadline; descriptors are
// non-blocking and close-on-exec, and writing to a closed peer is an error, never SIGPIPE.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/clock.hpp"
#include "platform/io_error.hpp"
#include "platform/process.hpp"

namespace platform {

using Deadline = SteadyClock::time_point;

// Connects to 127.0.0.1:`port`.
[[nodiscard]] tl::expected<UniqueFd, IoError> connect_loopback_tcp(std::uint16_t port, Deadline deadline);

// Connects to the local socket at `path`; a path too long for a socket address is
// `InvalidInput`.
[[nodiscard]] tl::expected<UniqueFd, IoError> connect_local(const std::string& path, Deadline deadline);

// Writes all of `data`.
[[nodiscard]] tl::expected<void, IoError> send_all(int fd, std::string_view data, Deadline deadline);

// Reads what is there (waiting for at least one byte); 0 means the peer closed.
[[nodiscard]] tl::expected<std::size_t, IoError> receive_some(int fd, char* buffer, std::size_t size,
                                                              Deadline deadline);

// Reads exactly `size` bytes; an end of stream before that is `UnexpectedEof`.
[[nodiscard]] tl::expected<void, IoError> receive_exact(int fd, char* buffer, std::size_t size, Deadline deadline);

// The effective user id of the process at the other end of a local socket.
[[nodiscard]] std::optional<uid_t> local_peer_uid(int fd);

// A listening local socket at `path` (for tests and helpers); the caller removes the file.
[[nodiscard]] tl::expected<UniqueFd, IoError> listen_local(const std::string& path);

// A listening TCP socket on 127.0.0.1 with a port chosen by the system, and that port.
struct TcpListener {
  UniqueFd fd;
  std::uint16_t port = 0;
};
[[nodiscard]] tl::expected<TcpListener, IoError> listen_loopback_tcp();

// Accepts one connection (non-blocking, close-on-exec).
[[nodiscard]] tl::expected<UniqueFd, IoError> accept_connection(int listener, Deadline deadline);

}  // namespace platform
