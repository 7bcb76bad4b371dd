#pragma once
// The shell dialect under the names the road and the rules use (the toolkit owns it).

#include "block_bad_cmd_shell/dialect.hpp"

namespace block_bad_cmd {

using block_bad_cmd_shell::shell_dialect_for_tool;
using block_bad_cmd_shell::ShellDialect;

}  // namespace block_bad_cmd
