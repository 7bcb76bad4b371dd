#pragma once
// Lexical path normalisation, display form and comparison keys. The file system is
// never consulted. Paths are byte strings (std::string) as the platform gives them.

#include <optional>
#include <string>
#include <string_view>

namespace path_norm {

// Components rebuilt: repeated separators and "." vanish, ".." removes the normal
// component before it; a ".." after the root, after another "..", or at the start stays.
[[nodiscard]] std::string normalize(std::string_view path);

// As `normalize`, except that a ".." with no normal component before it (at the root or
// at the start of a relative path) removes nothing and is dropped.
[[nodiscard]] std::string normalize_dropping_leading_parents(std::string_view path);

// "." components dropped, each ".." removes the component before it (nothing at the root
// or at the start of a relative path); repeated and trailing slashes vanish. Never touches
// the file system.
[[nodiscard]] std::string lexically_normalize(std::string_view path);

// `path` joined to `base` when relative, then lexically normalised.
[[nodiscard]] std::string resolve_against(std::string_view base, std::string_view path);

// `name` under the folder `dir`, joined by one "/" (none added when `dir` ends with one):
// no normalisation.
[[nodiscard]] std::string join(std::string_view dir, std::string_view name);

// Text form: invalid UTF-8 replaced, extended-length prefixes (\\?\UNC\, \\?\) dropped,
// backslashes turned into slashes.
[[nodiscard]] std::string display_slash(std::string_view path);

// Comparison key: display_slash(normalize(path)) with ASCII letters lowered.
[[nodiscard]] std::string normalize_for_key(std::string_view path);

// Whether `key` equals `root_key` or lies below it (both already keys).
[[nodiscard]] bool key_within(std::string_view key, std::string_view root_key);

// File stem of the last non-empty piece after splitting at '/' and '\'.
[[nodiscard]] std::optional<std::string> file_stem_any_separator(std::string_view text);
// The same stem as it stands in `text` (not made valid UTF-8).
[[nodiscard]] std::optional<std::string_view> file_stem_view_any_separator(std::string_view text);

[[nodiscard]] std::string backslashes_to_slashes(std::string_view text);

}  // namespace path_norm
