#pragma once
// The record one evaluation of a command fills, read by the road.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repo_vrel_config/rules.hpp"

namespace repo_vrel_config {
class PatternCache;
}

namespace block_bad_cmd {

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

struct CommandEvaluation {
  std::optional<std::string> denial;   // first reason set wins
  std::optional<std::string> rewrite;  // only without a denial
  // Every operand of every removal in the rewrite was proven (a literal, a spliced value, or
  // a variable the command proved to one literal): a rewrite may run without asking only
  // then.
  bool rewrite_operands_proven = false;
  std::vector<std::string> stderr_notes;
  std::vector<std::string> logs;
  std::vector<GitPathCapture> git_path_captures;
  std::optional<DenialProvenance> provenance;
  // Configured patterns compiled during this evaluation, shared by all its levels; made
  // by the configured-rule checks on first use.
  std::shared_ptr<repo_vrel_config::PatternCache> pattern_cache;

  // Sets the denial unless one is already set.
  void deny(std::string reason) {
    if (!denial) denial = std::move(reason);
  }
};

}  // namespace block_bad_cmd
