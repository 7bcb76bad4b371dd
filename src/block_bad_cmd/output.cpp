/*
 * Writes decisions as compact JSON lines and raw text unchanged to standard output, and notes to
 * standard error.
 */
#include "block_bad_cmd/output.hpp"

#include <unistd.h>

#include <string>

#include "platform/write_all.hpp"

namespace block_bad_cmd {

void print_decision(const Json& decision) { platform::write_all(STDOUT_FILENO, compact_json(decision) + "\n"); }

void print_raw(std::string_view text) { platform::write_all(STDOUT_FILENO, text); }

// Each note ends with exactly one newline added here.
void note(std::string_view text) {
  std::string line(text);
  line += '\n';
  platform::write_all(STDERR_FILENO, line);
}

}  // namespace block_bad_cmd
