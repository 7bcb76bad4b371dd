#include "block_bad_cmd/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace block_bad_cmd {

namespace {

// Unbuffered, so each decision and note is complete even if the process ends abruptly;
// a closed pipe only loses the text (SIGPIPE is ignored by main).
void write_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void print_decision(const Json& decision) { write_fd(STDOUT_FILENO, compact_json(decision) + "\n"); }

void print_raw(std::string_view text) { write_fd(STDOUT_FILENO, text); }

void note(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_fd(STDERR_FILENO, line);
}

}  // namespace block_bad_cmd
