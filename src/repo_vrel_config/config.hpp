#pragma once
// Effective rule settings of one working directory. PLACEHOLDER: discovery finds no
// settings yet, so the defaults hold.

#include <optional>
#include <string>
#include <vector>

#include "repo_vrel_config/rules.hpp"

namespace repo_vrel_config {

enum class BlockCd { Auto, Always, Off };

struct RepoVrelConfig {
  std::vector<std::string> hook_root_children;
  std::vector<BadCommandRule> bad_commands;
  std::vector<BadPipelineRule> bad_pipelines;
  std::optional<std::string> kavna_version;
  bool use_kavna = true;
  bool install_kavna = true;
  BlockCd block_cd = BlockCd::Auto;
};

// The effective settings for a working directory, or none (callers then use the defaults).
[[nodiscard]] std::optional<RepoVrelConfig> discover_effective_vrel_config(const std::string& cwd);

}  // namespace repo_vrel_config
