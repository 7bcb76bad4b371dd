/*
 * Reads standard input without blocking and sorts each read into data, end of input, would-block,
 * interrupted, closed or error. NonblockingStdin sets O_NONBLOCK on stdin and restores the earlier
 * flags when it is destroyed. wait_for_stdin sleeps until input arrives or a timeout passes, so a
 * caller can alternate it with read_stdin.
 */
#include "platform/stdin.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

InputRead read_stdin(char* into, std::size_t room) {
  const ssize_t n = ::read(STDIN_FILENO, into, room);
  if (n > 0) return {InputRead::Outcome::Data, static_cast<std::size_t>(n), {}};
  if (n == 0) return {};
  // errno is copied first, because os_error_text's calls may change it.
  const int error = errno;
  InputRead read;
  read.error = os_error_text(error);
  if (error == EAGAIN || error == EWOULDBLOCK) {
    read.outcome = InputRead::Outcome::WouldBlock;
  } else if (error == EINTR) {
    read.outcome = InputRead::Outcome::Interrupted;
  } else if (error == EBADF) {
    read.outcome = InputRead::Outcome::Closed;
  } else {
    read.outcome = InputRead::Outcome::Error;
  }
  return read;
}

std::optional<NonblockingStdin> NonblockingStdin::enable() {
  const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (flags < 0 || ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) < 0) return std::nullopt;
  return NonblockingStdin(flags);
}

NonblockingStdin::~NonblockingStdin() {
  // Only a saved value that is not negative is written back.
  if (original_flags_ >= 0) (void)::fcntl(STDIN_FILENO, F_SETFL, original_flags_);
}

void wait_for_stdin(std::chrono::milliseconds timeout) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  (void)::poll(&fd, 1, static_cast<int>(timeout.count()));
}

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace platform
