#pragma once

#include <string>

#include <tl/expected.hpp>

namespace vrel_daemon::paths {

// The daemon's state directory, or an error when it cannot be resolved.
[[nodiscard]] tl::expected<std::string, std::string> default_state_dir();

}  // namespace vrel_daemon::paths
