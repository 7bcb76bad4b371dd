#include "repo_vrel_config/config.hpp"

namespace repo_vrel_config {

std::optional<RepoVrelConfig> discover_effective_vrel_config(const std::string& /*cwd*/) {
  return std::nullopt;
}

}  // namespace repo_vrel_config
