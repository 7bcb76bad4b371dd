#pragma once

#include <string_view>

namespace block_bad_cmd_shell {

// The flavour in which a command text is read.
enum class ShellDialect : int { Posix = 0, PowerShell = 1, Cmd = 2 };

// "pwsh"/"powershell" -> PowerShell, "cmd"/"commandprompt" -> Cmd, anything else Posix
// (names compared whole, ASCII case-insensitively).
[[nodiscard]] ShellDialect shell_dialect_for_tool(std::string_view tool_name);

// The character that escapes the next one in `dialect`.
[[nodiscard]] constexpr char escape_char(ShellDialect dialect) {
  switch (dialect) {
    case ShellDialect::PowerShell:
      return '`';
    case ShellDialect::Cmd:
      return '^';
    case ShellDialect::Posix:
      break;
  }
  return '\\';
}

}  // namespace block_bad_cmd_shell
