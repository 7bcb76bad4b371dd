#include "block_bad_cmd_gate/gate.hpp"

namespace block_bad_cmd_gate {

// PLACEHOLDER until the statement scan lands: everything passes.
std::optional<std::string> check_command(std::string_view /*command*/, std::string_view /*prefix*/) {
  return std::nullopt;
}

}  // namespace block_bad_cmd_gate
