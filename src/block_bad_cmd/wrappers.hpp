#pragma once
// The shell toolkit's wrapper readers under the names the evaluator and the rules use.

#include "block_bad_cmd_shell/wrappers.hpp"

namespace block_bad_cmd {

using block_bad_cmd_shell::unwrap_configured_wrappers;
using block_bad_cmd_shell::unwrap_runner_wrappers;
using block_bad_cmd_shell::unwrap_sudo;
using block_bad_cmd_shell::unwrap_transparent_wrappers;

}  // namespace block_bad_cmd
