#include "block_bad_cmd_shell/shell_reading.hpp"

namespace block_bad_cmd_shell {

ShellReading read_shell(std::string_view text) {
  ShellReading reading;
  reading.complete = text.empty();
  return reading;
}

} // namespace block_bad_cmd_shell
