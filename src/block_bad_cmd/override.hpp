#pragma once
// The one-call override under the names the rules use (the io module owns it: the cd
// policy below the rules needs it too).

#include "block_bad_cmd_io/override.hpp"

namespace block_bad_cmd {

using block_bad_cmd_io::accepted_override_reason;
using block_bad_cmd_io::judge_override;
using block_bad_cmd_io::kOverrideEnvVar;
using block_bad_cmd_io::OverrideOutcome;
using block_bad_cmd_io::OverrideRequest;

}  // namespace block_bad_cmd
