#pragma once
// The user's home folder and account entry, process and user ids, signals, the running
// executable and the current directory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether `path` can name a home folder: an absolute path. A relative one names a folder
// under wherever the process runs (a project, say), which would receive the user's
// private files, so it counts as no home at all.
[[nodiscard]] bool is_home_path(std::string_view path) noexcept;

// Home folder from the account entry of the real user id; none when it has none (or names
// no absolute path).
[[nodiscard]] std::optional<std::string> account_home_dir();

// This process's id, its parent's, and the real and effective user ids.
[[nodiscard]] std::uint32_t current_process_id();
[[nodiscard]] std::uint32_t parent_process_id();
[[nodiscard]] std::uint32_t real_user_id();
[[nodiscard]] std::uint32_t effective_user_id();

// Sends `signal` to process `pid`; false when it could not be sent.
bool signal_process(std::uint32_t pid, int signal);

// Absolute path of the running executable; none when it cannot be determined.
[[nodiscard]] std::optional<std::string> current_executable_path();

// The process's current directory; none when it cannot be read.
[[nodiscard]] std::optional<std::string> current_dir();

}  // namespace platform
