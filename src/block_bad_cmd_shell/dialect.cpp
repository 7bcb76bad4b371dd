/*
 * Picks the shell dialect for a tool name, matched whole after ASCII lowercasing.
 */
#include "block_bad_cmd_shell/dialect.hpp"

#include "text_util/text_util.hpp"

namespace block_bad_cmd_shell {

ShellDialect shell_dialect_for_tool(std::string_view tool_name) {
  const std::string name = text_util::ascii_lower(tool_name);
  if (name == "pwsh" || name == "powershell") return ShellDialect::PowerShell;
  if (name == "cmd" || name == "commandprompt") return ShellDialect::Cmd;
  // Unknown names, such as "bash" or "PWSH.exe", read as Posix.
  return ShellDialect::Posix;
}

}  // namespace block_bad_cmd_shell
