// The shell-text toolkit on arbitrary text in every dialect.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"

using block_bad_cmd_shell::ShellDialect;

// Each of the three dialects reads the same bytes in turn, so every splitter and word helper below
// meets each input under each dialect's rules.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (ShellDialect dialect : {ShellDialect::Posix, ShellDialect::PowerShell, ShellDialect::Cmd}) {
    for (const auto& statement : block_bad_cmd_shell::split_shell_segments(text, dialect)) {
      const auto words = block_bad_cmd_shell::command_words(statement);
      // A statement with no words is skipped because the helpers below start from words.front(),
      // which an empty vector does not have.
      if (words.empty()) continue;
      (void)block_bad_cmd_shell::program_name(words.front());
      (void)block_bad_cmd_shell::nested_shell_command(words, dialect);
      (void)block_bad_cmd_shell::posix_c_shell_script(words);
      (void)block_bad_cmd_shell::resolve_uv_run_tool(words);
      (void)block_bad_cmd_shell::unwrap_sudo(words);
      (void)block_bad_cmd_shell::unwrap_configured_wrappers(words, {"sudo"});
    }
    (void)block_bad_cmd_shell::split_pipeline_groups(text, dialect);
  }
  (void)block_bad_cmd_shell::tokenize(text);
  return 0;
}
