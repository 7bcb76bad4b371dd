#pragma once
// The record one evaluation of a command fills, read by the road, and the shell toolkit's
// names the evaluator, the driver and the rules use in their `block_bad_cmd` spelling.

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "block_bad_cmd_shell/dialect.hpp"
#include "block_bad_cmd_shell/text_helpers.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"
#include "repo_vrel_config/rules.hpp"

namespace repo_vrel_config {
class PatternCache;
}

namespace block_bad_cmd {

// The shell dialect (the toolkit owns it).
using block_bad_cmd_shell::shell_dialect_for_tool;
using block_bad_cmd_shell::ShellDialect;

// The toolkit's here-document, substitution and parenthesis helpers.
using block_bad_cmd_shell::extract_paren_balanced;
using block_bad_cmd_shell::find_heredoc_delimiter;
using block_bad_cmd_shell::find_heredoc_operator;
using block_bad_cmd_shell::has_heredoc_body;
using block_bad_cmd_shell::HeredocBody;
using block_bad_cmd_shell::HeredocScan;
using block_bad_cmd_shell::mask_heredoc_bodies_and_comments;
using block_bad_cmd_shell::may_hold_heredoc_operator;
using block_bad_cmd_shell::scan_command_substitution_views;
using block_bad_cmd_shell::scan_command_substitutions;
using block_bad_cmd_shell::scan_heredocs;
using block_bad_cmd_shell::strip_heredoc_bodies;

// The toolkit's wrapper readers.
using block_bad_cmd_shell::unwrap_configured_wrappers;
using block_bad_cmd_shell::unwrap_runner_wrappers;
using block_bad_cmd_shell::unwrap_sudo;
using block_bad_cmd_shell::unwrap_transparent_wrappers;

// Which configured bad_commands rule denied.
struct DenialProvenance {
  std::string matched_token;
  std::string normalized_program;
  std::optional<std::string> rule_id;
  std::string rule_match;
  repo_vrel_config::MatchMode match_mode = repo_vrel_config::MatchMode::Glob;
  std::optional<repo_vrel_config::RuleSource> source;
  std::size_t source_index = 0;
};

// A checkout destination found in an allowed command.
struct GitPathCapture {
  std::string path;  // resolved against cwd, lexically normalised
  std::string cwd;
  std::string kind;  // "git-clone" or "git-worktree-add"
};

// Moves the items of `from` to the end of `to`. Most findings lists are empty, and the
// insertion's code is large: a call with nothing to move does not page it in.
template <typename T>
void append_moved(std::vector<T>& to, std::vector<T>& from) {
  if (from.empty()) return;
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

struct CommandEvaluation {
  std::optional<std::string> denial;   // first reason set wins
  std::optional<std::string> rewrite;  // only without a denial
  // Every operand of every removal in the rewrite was proven (a literal, a spliced value, or
  // a variable the command proved to one literal): a rewrite may run without asking only
  // then.
  bool rewrite_operands_proven = false;
  std::vector<std::string> stderr_notes;
  std::vector<std::string> logs;
  // The "bad_cmd_override" record of every override attempt, in the order the rules made
  // them, also of levels whose other findings were dropped: the road logs them before
  // `logs`.
  std::vector<std::string> override_records;
  std::vector<GitPathCapture> git_path_captures;
  std::optional<DenialProvenance> provenance;
  // Configured patterns compiled during this evaluation, shared by all its levels; made
  // by the configured-rule checks on first use.
  std::shared_ptr<repo_vrel_config::PatternCache> pattern_cache;

  // Takes the override records of a level evaluated on its own, after those held.
  void take_override_records(CommandEvaluation& level) {
    override_records.insert(override_records.end(), std::make_move_iterator(level.override_records.begin()),
                            std::make_move_iterator(level.override_records.end()));
    level.override_records.clear();
  }

  // Sets the denial unless one is already set.
  void deny(std::string reason) {
    if (!denial) denial = std::move(reason);
  }
};

}  // namespace block_bad_cmd
