#pragma once
// Configured rule types. PLACEHOLDER until the settings module lands: the rule records
// are empty so the road can carry lists of them.

#include <optional>
#include <string>

namespace repo_vrel_config {

enum class MatchMode { Glob, Regex };

// Where a bad_commands rule came from; each part optional.
struct RuleSource {
  std::optional<std::string> file;
  std::optional<std::string> layer;
};

struct BadCommandRule {};
struct BadPipelineRule {};

}  // namespace repo_vrel_config
