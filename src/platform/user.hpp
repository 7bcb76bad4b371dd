#pragma once
// The user's home folder and account entry, the running executable and the current directory.

#include <optional>
#include <string>

namespace platform {

// `HOME`, byte for byte, when set and not empty; none otherwise.
[[nodiscard]] std::optional<std::string> home_dir();

// Home folder from the account entry of the real user id; none when it has none.
[[nodiscard]] std::optional<std::string> account_home_dir();

// `HOME` when set and non-empty, else the account entry's home folder.
[[nodiscard]] std::optional<std::string> platform_home_dir();

// Absolute path of the running executable; none when it cannot be determined.
[[nodiscard]] std::optional<std::string> current_executable_path();

// The process's current directory; none when it cannot be read.
[[nodiscard]] std::optional<std::string> current_dir();

}  // namespace platform
