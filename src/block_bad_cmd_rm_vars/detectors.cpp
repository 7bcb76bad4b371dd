#include "block_bad_cmd_rm_vars/detectors.hpp"

namespace block_bad_cmd_rm_vars {

// PLACEHOLDER until the removal detectors land.
bool raw_payload_mentions_removal(std::string_view /*raw*/) { return false; }

}  // namespace block_bad_cmd_rm_vars
