#pragma once
// Codex project trust: the `projects` tables of `$HOME/.codex/config.toml`, whose
// "trust_level" the Codex frontend sets to "trusted" for a project it trusts.

#include <cstddef>
#include <string>
#include <string_view>

namespace hook_health::codex_trust {

// The configuration is small: a larger file is not read, and so trusts nothing.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{16} << 20;

// Whether `<home>/.codex/config.toml` trusts `project`. A missing, unreadable or
// unparsable file, or no matching entry, gives false; nothing is printed.
[[nodiscard]] bool codex_project_trusted(std::string_view project, const std::string& home);

// The key Codex files a project under: drive paths (`C:\…`, also behind the extended-path
// prefix `\\?\`) with backslashes and in lower case; every other path as given.
[[nodiscard]] std::string normalize_project_path_key(std::string_view path);

// Whether a configuration key written with the extended-path prefix names the project
// whose key is `project_key`.
[[nodiscard]] bool is_extended_key_for(std::string_view key, std::string_view project_key);

}  // namespace hook_health::codex_trust
