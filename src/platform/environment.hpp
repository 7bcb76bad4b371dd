#pragma once
// One variable of this process's environment, for the daemon client's transport switches,
// which are read only when a checkout is registered. The road reads its own once, into
// its input record (`block_bad_cmd/environment.*`).

#include <optional>
#include <string_view>

namespace platform {

// The value of `name` in this process's environment; none when it is not set. The view
// stays valid until the environment is changed, which this program never does.
[[nodiscard]] std::optional<std::string_view> environment_value(const char* name);

}  // namespace platform
