#pragma once
// The JSON value tree under the names the road and the rules use (the io module owns it).

#include "block_bad_cmd_io/json.hpp"

namespace block_bad_cmd {

using block_bad_cmd_io::compact_json;
using block_bad_cmd_io::Json;
using block_bad_cmd_io::kMaxJsonDepth;
using block_bad_cmd_io::parse_json_text;

}  // namespace block_bad_cmd
