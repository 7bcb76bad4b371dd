#include "vrel_settings/vrel_settings.hpp"

namespace vrel_settings {

// The global settings file is not read yet: the wait rules stay on.
tl::expected<bool, std::string> load_pr_wait_fail_fast_enabled() { return true; }

}  // namespace vrel_settings
