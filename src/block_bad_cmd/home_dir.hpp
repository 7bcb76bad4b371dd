#pragma once

#include <optional>
#include <string>

namespace block_bad_cmd {

// `HOME`, byte for byte, when set and not empty; none otherwise.
[[nodiscard]] std::optional<std::string> home_dir();

}  // namespace block_bad_cmd
