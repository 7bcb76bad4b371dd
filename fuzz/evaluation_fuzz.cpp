// The whole evaluation of a command (every rule, the whole-command checks and the
// removal proof) in every dialect, with no settings.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "block_bad_cmd/driver.hpp"

using block_bad_cmd_shell::ShellDialect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<repo_vrel_config::BadCommandRule> no_commands;
  static const std::vector<repo_vrel_config::BadPipelineRule> no_pipelines;
  const block_bad_cmd::EvaluationContext context{
      .cwd = std::string("/tmp"), .main_repo_root = std::nullopt, .bad_commands = no_commands, .bad_pipelines = no_pipelines};
  for (ShellDialect dialect : {ShellDialect::Posix, ShellDialect::PowerShell}) {
    auto evaluation =
        block_bad_cmd::evaluate_command_with_policy_dialect_repo_root_and_pr_wait_gate(text, context, dialect, true);
    if (evaluation.denial && evaluation.rewrite) __builtin_trap();  // a rewrite never survives a denial
    (void)block_bad_cmd::rewrite_only_covers_removals(text, dialect);
  }
  return 0;
}
