#pragma once

#include <string>

#include <tl/expected.hpp>

namespace vrel_settings {

// The global git.pr_wait_fail_fast setting (true when absent or not a boolean).
[[nodiscard]] tl::expected<bool, std::string> load_pr_wait_fail_fast_enabled();

}  // namespace vrel_settings
