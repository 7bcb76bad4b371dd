#pragma once
// The recursive evaluation of one command text against every rule.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd_io/override.hpp"
#include "repo_vrel_config/rules.hpp"

namespace block_bad_cmd_shell {
struct ShellCommand;
}

namespace block_bad_cmd {

// Inputs shared by every level of one evaluation, gathered by the road (the settings, the
// main repository and what the environment says, read once) and borrowed by every rule.
struct EvaluationContext {
  std::optional<std::string> cwd;
  std::optional<std::string> main_repo_root;
  const std::vector<repo_vrel_config::BadCommandRule>& bad_commands;
  const std::vector<repo_vrel_config::BadPipelineRule>& bad_pipelines;
  bool uv_rust_allow_all = false;
  bool pr_wait_fail_fast = true;
  bool use_kavna = true;
  // The command-gate prefix: a statement run through it is judged as the command it runs.
  std::string gate_prefix = "tap";
  // VREL_BAD_CMD_OVERRIDE: the one rule whose denial the call may lift.
  block_bad_cmd_io::OverrideRequest override_request{};
};

inline constexpr std::size_t kMaxEvaluationDepth = 8;

// One reading of a whole POSIX command as the shell reads it, made when the evaluation first
// needs it and shared with a check of the caller's own (`also`, handed every command too),
// so that the command is read once for both. Only where no override is requested: then no
// rule writes outside the evaluation, and the caller's check may gather ahead of its turn.
class SharedShellReading {
 public:
  using Take = std::function<void(const block_bad_cmd_shell::ShellCommand&)>;
  SharedShellReading(std::string_view text, Take also) : text_(text), also_(std::move(also)) {}

  [[nodiscard]] std::string_view text() const { return text_; }
  [[nodiscard]] bool was_read() const { return read_; }
  // Whether the reading reached the end of the text (once read).
  [[nodiscard]] bool complete() const { return complete_; }
  // Reads the text, handing every command to `take` and then to `also`; once only.
  bool read(const Take& take);

 private:
  std::string_view text_;
  Take also_;
  bool read_ = false;
  bool complete_ = false;
};

// Applies every rule to `text` at `depth`, writing into `out`. Never fails. `share`, for
// this very text at depth 0, is read in place of reading the text again.
void evaluate_command_into(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                           std::size_t depth, CommandEvaluation& out, SharedShellReading* share = nullptr);

}  // namespace block_bad_cmd
