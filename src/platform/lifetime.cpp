/*
 * Makes writes to a closed pipe fail instead of killing the process, and ends the process directly
 * unless an address-sanitizer build needs exit handlers.
 */
#include "platform/lifetime.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace platform {

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

void end_process(int status) {
#if defined(__SANITIZE_ADDRESS__)
  std::exit(status);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  std::exit(status);
#endif
#endif
  ::_exit(status);
}

}  // namespace platform
