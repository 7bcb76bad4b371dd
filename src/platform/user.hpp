#pragma once
// The user's home folder, the running executable and the current directory.

#include <optional>
#include <string>

namespace platform {

// `HOME`, byte for byte, when set and not empty; none otherwise.
[[nodiscard]] std::optional<std::string> home_dir();

// Absolute path of the running executable; none when it cannot be determined.
[[nodiscard]] std::optional<std::string> current_executable_path();

// The process's current directory; none when it cannot be read.
[[nodiscard]] std::optional<std::string> current_dir();

}  // namespace platform
