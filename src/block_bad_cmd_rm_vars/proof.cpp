#include "block_bad_cmd_rm_vars/rm_vars.hpp"

namespace block_bad_cmd_rm_vars {

// PLACEHOLDER until the proof lands.
std::string mask_heredoc_bodies_preserving_offsets(std::string_view command) { return std::string(command); }
RmVariableResolution resolve_posix_rm_variable_expansions_at_depth(std::string_view, std::size_t) {
  return RmVariableResolution::unchanged();
}

}  // namespace block_bad_cmd_rm_vars
