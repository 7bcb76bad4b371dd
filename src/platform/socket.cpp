/*
 * Makes, connects, listens on and accepts stream sockets, and sends and receives on them, each
 * call bounded by a deadline. Every socket is non-blocking. Each call first tries the operation;
 * on EAGAIN or EINPROGRESS it waits in wait_ready, which polls for the time left, and then tries
 * again until it succeeds, fails hard or runs out of time as TimedOut. EINTR is retried
 * throughout.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// MSG_DONTWAIT keeps a descriptor that is blocking after all (a socket pair, an
// inherited one) from holding a call past its deadline.
#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
// Without MSG_NOSIGNAL, SIGPIPE is kept off by SO_NOSIGPIPE, which new_socket sets where the
// system defines it.
constexpr int kSendFlags = MSG_DONTWAIT;
#endif

IoError io_timed_out() { return IoError::make(IoErrorKind::TimedOut, "operation timed out"); }

// Milliseconds left until `deadline` for poll, rounded up so that a wait never ends
// before it; 0 once it has passed.
int poll_timeout(Deadline deadline) {
  const auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // Capped at 2^30 ms so that a far deadline still fits poll's int timeout.
  return static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30));
}

// Waits until `fd` is ready for `events`; false when the deadline passed first.
tl::expected<bool, IoError> wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The timeout is recomputed after each EINTR, so interruptions never stretch the wait past the
    // deadline.
    const int rc = ::poll(&p, 1, poll_timeout(deadline));
    // Ready also covers error and hang-up states, which poll reports whatever was asked, so the
    // caller's next call sees the failure itself.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return tl::unexpected(IoError::from_errno(errno));
  }
}

tl::expected<UniqueFd, IoError> new_socket(int domain) {
#if defined(SOCK_NONBLOCK) && defined(SOCK_CLOEXEC)
  const int raw = ::socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (raw < 0) return tl::unexpected(IoError::from_errno(errno));
  UniqueFd fd(raw);
#else
  const int raw = ::socket(domain, SOCK_STREAM, 0);
  if (raw < 0) return tl::unexpected(IoError::from_errno(errno));
  UniqueFd fd(raw);
  // Without the atomic socket flags, close-on-exec and non-blocking are added with fcntl, and a
  // failure of either refuses the socket.
  if (::fcntl(raw, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(raw, F_SETFL, ::fcntl(raw, F_GETFL) | O_NONBLOCK) != 0) {
    return tl::unexpected(IoError::from_errno(errno));
  }
#endif
#if defined(SO_NOSIGPIPE)
  const int one = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return fd;
}

tl::expected<UniqueFd, IoError> connect_address(int domain, const sockaddr* address, socklen_t length,
                                                Deadline deadline) {
  auto fd = new_socket(domain);
  if (!fd) return fd;
  int rc;
  do {
    rc = ::connect(fd->get(), address, length);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return fd;
  // EINPROGRESS, or EAGAIN for a local socket, means the connect goes on in the background, so the
  // code waits until the socket is writable.
  if (errno != EINPROGRESS && errno != EAGAIN) return tl::unexpected(IoError::from_errno(errno));
  auto ready = wait_ready(fd->get(), POLLOUT, deadline);
  if (!ready) return tl::unexpected(ready.error());
  if (!*ready) return tl::unexpected(IoError::make(IoErrorKind::TimedOut, "connection timed out"));
  int err = 0;
  socklen_t err_len = sizeof err;
  // Writability only means the attempt has finished; SO_ERROR tells whether it worked, for example
  // ECONNREFUSED when nothing listens. If getsockopt fails, its own errno is reported instead.
  if (::getsockopt(fd->get(), SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) err = errno;
  if (err != 0) return tl::unexpected(IoError::from_errno(err));
  return fd;
}

tl::expected<sockaddr_un, IoError> local_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Refuses an empty path, a path with no room left for a terminating NUL (sun_path is zero-filled
  // above) and one holding a NUL, which would cut it short.
  if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
    return tl::unexpected(IoError::make(IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN"));
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

}  // namespace

tl::expected<UniqueFd, IoError> connect_loopback_tcp(std::uint16_t port, Deadline deadline) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect_address(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address, deadline);
}

tl::expected<UniqueFd, IoError> connect_local(const std::string& path, Deadline deadline) {
  auto address = local_address(path);
  if (!address) return tl::unexpected(address.error());
  return connect_address(AF_UNIX, reinterpret_cast<const sockaddr*>(&*address), sizeof *address, deadline);
}

tl::expected<void, IoError> send_all(int fd, std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), kSendFlags);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(IoError::from_errno(errno));
    // Reached on EAGAIN, or on a send that took 0 bytes; both wait for room, then send the rest.
    auto ready = wait_ready(fd, POLLOUT, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return tl::unexpected(io_timed_out());
  }
  return {};
}

tl::expected<std::size_t, IoError> receive_some(int fd, char* buffer, std::size_t size, Deadline deadline) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    // 0 is passed on as is: the peer closed, or `size` was 0.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(IoError::from_errno(errno));
    auto ready = wait_ready(fd, POLLIN, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return tl::unexpected(io_timed_out());
  }
}

tl::expected<void, IoError> receive_exact(int fd, char* buffer, std::size_t size, Deadline deadline) {
  while (size > 0) {
    auto n = receive_some(fd, buffer, size, deadline);
    if (!n) return tl::unexpected(n.error());
    // Example: asking for 8 bytes and getting 5 before the end of stream gives UnexpectedEof, with
    // those 5 bytes already in `buffer`.
    if (*n == 0) return tl::unexpected(IoError::make(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
    buffer += *n;
    size -= *n;
  }
  return {};
}

std::optional<uid_t> local_peer_uid(int fd) {
#if defined(SO_PEERCRED)
  // SO_PEERCRED where the system defines it, otherwise getpeereid; a failure of either gives none.
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
#else
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
  return uid;
#endif
}

tl::expected<UniqueFd, IoError> listen_local(const std::string& path) {
  auto address = local_address(path);
  if (!address) return tl::unexpected(address.error());
  auto fd = new_socket(AF_UNIX);
  if (!fd) return fd;
  // Up to 16 pending connections. A file already at `path` makes bind fail, and that failure is
  // returned from errno.
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(fd->get(), 16) != 0) {
    return tl::unexpected(IoError::from_errno(errno));
  }
  return fd;
}

tl::expected<TcpListener, IoError> listen_loopback_tcp() {
  auto fd = new_socket(AF_INET);
  if (!fd) return tl::unexpected(fd.error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets bind choose a free port; getsockname below reads back which one.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd->get(), 16) != 0) {
    return tl::unexpected(IoError::from_errno(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return tl::unexpected(IoError::from_errno(errno));
  }
  return TcpListener{std::move(*fd), ntohs(address.sin_port)};
}

tl::expected<UniqueFd, IoError> accept_connection(int listener, Deadline deadline) {
  for (;;) {
#if defined(__linux__)
    // accept4 sets both flags on the new socket in one step; elsewhere fcntl adds them after
    // accept, and a failure there drops the connection.
    const int raw = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
    const int raw = ::accept(listener, nullptr, nullptr);
#endif
    if (raw >= 0) {
      UniqueFd fd(raw);
#if !defined(__linux__)
      if (::fcntl(raw, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(raw, F_SETFL, ::fcntl(raw, F_GETFL) | O_NONBLOCK) != 0) {
        return tl::unexpected(IoError::from_errno(errno));
      }
#endif
      return fd;
    }
    // ECONNABORTED means a pending connection went away before it was accepted, so the loop goes
    // on to the next one.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(IoError::from_errno(errno));
    auto ready = wait_ready(listener, POLLIN, deadline);
    if (!ready) return tl::unexpected(ready.error());
    if (!*ready) return tl::unexpected(io_timed_out());
  }
}

}  // namespace platform
