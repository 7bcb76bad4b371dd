/*
 * Decides whether Codex's configuration trusts a project by reading `.codex/config.toml` under a
 * home folder and matching its project keys against the project's key. Drive paths are normalised
 * to backslashes and lower case, so keys that differ only in separators or case still match. Keys
 * written with the extended prefix are compared both after the same normalisation and in a slash
 * form.
 */
#include "hook_health/codex_trust.hpp"

#include <algorithm>

#include "platform/files.hpp"
#include "text_util/text_util.hpp"
#include "text_util/toml.hpp"

namespace hook_health::codex_trust {

namespace {

constexpr std::string_view kExtendedPrefix = R"(\\?\)";

// The second character of `text` is a colon (a drive path such as `C:`).
bool second_char_is_colon(std::string_view text) {
  if (text.empty()) return false;
  // The first character's UTF-8 length is used, so a multi-byte first letter still counts as one
  // character; in "é:" the colon sits at byte 2.
  const std::size_t first = text_util::decode_at(text, 0).length;
  return first < text.size() && text[first] == ':';
}

}  // namespace

std::string normalize_project_path_key(std::string_view path) {
  std::string copy(path);
  std::replace(copy.begin(), copy.end(), '/', '\\');
  std::string_view rest = copy;
  if (rest.starts_with(kExtendedPrefix)) rest.remove_prefix(kExtendedPrefix.size());
  // "//?/C:/x" becomes "\\?\C:\x", then "C:\x" once the prefix is cut, and the result is "c:\x",
  // without the prefix.
  if (second_char_is_colon(rest) || rest.starts_with(kExtendedPrefix)) return text_util::ascii_lower(rest);
  // A non-drive path returns the original bytes, so "/home/a" keeps its forward slashes.
  return std::string(path);
}

bool is_extended_key_for(std::string_view key, std::string_view project_key) {
  if (!key.starts_with(kExtendedPrefix)) return false;
  // For example, key "\\?\C:\Proj" normalises to "c:\proj".
  if (normalize_project_path_key(key) == project_key) return true;
  std::string plain(key.substr(kExtendedPrefix.size()));
  std::replace(plain.begin(), plain.end(), '\\', '/');
  // Covers non-drive projects: the rest of the key, with backslashes turned into slashes, must
  // equal the key byte for byte.
  return plain == project_key;
}

bool codex_project_trusted(std::string_view project, const std::string& home) {
  // The project is first made valid UTF-8, because TOML keys are UTF-8 text.
  const std::string project_key = normalize_project_path_key(text_util::to_valid_utf8(project));
  std::string path = home;
  if (path.empty() || path.back() != '/') path += '/';
  path += ".codex/config.toml";
  // A missing, unreadable or oversized file gives no text and so no trust.
  const auto text = platform::read_file(path, kMaxConfigBytes);
  if (!text) return false;
  toml::parse_result parsed = toml::parse(std::string_view(*text), std::string_view(path));
  if (!parsed) return false;
  // Only `[projects."…"]` sections count: a `projects = { … }` inline table does not.
  const toml::table* projects = parsed.table()["projects"].as_table();
  if (projects == nullptr || projects->is_inline()) return false;
  for (const auto& [key, value] : *projects) {
    const toml::table* entry = value.as_table();
    if (entry == nullptr) continue;
    const auto* level = (*entry)["trust_level"].as_string();
    // A missing or non-string trust_level skips the entry; the word itself is compared ignoring
    // ASCII case.
    if (level == nullptr || !text_util::iequals_ascii(level->get(), "trusted")) continue;
    if (key.str() == project_key || is_extended_key_for(key.str(), project_key)) return true;
  }
  return false;
}

}  // namespace hook_health::codex_trust
