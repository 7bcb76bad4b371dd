// The command gate check on arbitrary commands. An input holding a NUL byte gives its
// prefix before the NUL; any other input is checked against the default prefix "tap".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "block_bad_cmd_gate/gate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view command(reinterpret_cast<const char*>(data), size);
  std::string_view prefix = "tap";
  if (const std::size_t nul = command.find('\0'); nul != std::string_view::npos && nul > 0) {
    prefix = command.substr(0, nul);
    command.remove_prefix(nul + 1);
  }
  if (const auto message = block_bad_cmd_gate::check_command(command, prefix)) {
    if (message->empty()) __builtin_trap();  // a refusal always says why
  }
  return 0;
}
