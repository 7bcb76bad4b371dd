/*
 * Loads a project's list of trusted extern checkouts from its settings file, and finds a
 * checkout's origin URL in its git configuration. load reads and parses the settings into a
 * sorted, de-duplicated TrustStore, which trusts() then searches. origin_of goes from the checkout
 * to its git folder, then to that folder's config or its common folder's config, and scans it with
 * a small line reader. No problem is fatal: the result falls back to an empty store or no origin,
 * at most with a note on standard error.
 */
#include "hook_trust/hook_trust.hpp"

#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "block_bad_cmd_io/json.hpp"
#include "path_norm/path_norm.hpp"
#include "platform/files.hpp"
#include "platform/write_all.hpp"
#include "text_util/text_util.hpp"
#include "worktrees/worktrees.hpp"

namespace hook_trust {

namespace {


// Each note becomes one line on standard error.
void note(std::string_view text) {
  std::string line(text);
  line += '\n';
  platform::write_all(STDERR_FILENO, line);
}

// The file as UTF-8 text; none when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_text(const std::string& path, std::size_t max_bytes) {
  auto bytes = platform::read_file(path, max_bytes);
  // Text that is not UTF-8 is treated the same as a file that cannot be read.
  if (!bytes || !text_util::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

using path_norm::join;

// Strips every leading and trailing quote, not just one matching pair: `""a"` gives `a`.
std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// The configuration of a git folder. A worktree's own git folder holds no `config`:
// git reads the one of the common folder that its `commondir` file names.
std::optional<std::string> config_text_of(const std::string& git_folder) {
  // The common folder is consulted only when the git folder's own config cannot be read.
  if (auto text = read_text(join(git_folder, "config"), kMaxFileBytes)) return text;
  const auto common_dir = worktrees::commondir_of(git_folder);
  if (!common_dir) return std::nullopt;
  return read_text(join(*common_dir, "config"), kMaxFileBytes);
}

// Whether a section header (without its brackets) opens the section of the remote named
// origin: `remote "origin"` or `remote.origin`, in any letter case.
bool opens_origin_section(std::string_view header) {
  // `remote "origin"` splits into "remote" and `"origin"`, and `remote.origin` into "remote" and
  // "origin"; `remote.origin.x` leaves "origin.x", which does not match.
  const std::size_t cut = header.find_first_of(". ");
  if (cut == std::string_view::npos) return false;
  if (!text_util::iequals_ascii(header.substr(0, cut), "remote")) return false;
  return text_util::iequals_ascii(trim_quotes(text_util::trim(header.substr(cut + 1))), "origin");
}

}  // namespace

bool TrustStore::trusts(std::string_view name, const std::optional<std::string>& origin) const {
  return std::any_of(entries.begin(), entries.end(), [&](const TrustEntry& entry) {
    // Without an origin the name alone decides; with one, both fields must be equal byte for byte.
    return entry.name == name && (!origin || entry.origin == *origin);
  });
}

tl::expected<TrustStore, std::string> parse(std::string_view text) {
  TrustStore store;
  const std::string_view trimmed = text_util::trim(text);
  // An empty or whitespace-only file is an empty store, not a JSON error.
  if (trimmed.empty()) return store;
  auto parsed = block_bad_cmd_io::parse_json_text(trimmed);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  // A top-level value that is not an object is an error, which load turns into a note and an empty
  // store.
  if (!parsed->is_object()) return tl::unexpected(std::string("settings.local.json must contain a JSON object"));
  const auto trust = parsed->find("hook_trust");
  if (trust == parsed->end()) return store;
  if (!trust->is_object()) {
    note(kNotAnObjectNote);
    return store;
  }
  const auto externs = trust->find("extern");
  if (externs == trust->end()) return store;
  if (!externs->is_array()) {
    note(kNotAnArrayNote);
    return store;
  }
  for (const block_bad_cmd_io::Json& element : *externs) {
    if (!element.is_object()) continue;
    const auto name = element.find("name");
    const auto origin = element.find("origin");
    // Elements lacking either string key are skipped without a note.
    if (name == element.end() || origin == element.end() || !name->is_string() || !origin->is_string()) continue;
    TrustEntry entry{std::string(text_util::trim(name->get_ref<const std::string&>())),
                     std::string(text_util::trim(origin->get_ref<const std::string&>()))};
    // Entries that are empty after trimming are dropped, so every stored name and origin is
    // non-empty.
    if (entry.name.empty() || entry.origin.empty()) continue;
    store.entries.push_back(std::move(entry));
  }
  auto order = [](const TrustEntry& a, const TrustEntry& b) {
    return std::tie(a.name, a.origin) < std::tie(b.name, b.origin);
  };
  // Sorting first lets std::unique, using the defaulted ==, remove every duplicate and not just
  // adjacent ones.
  std::sort(store.entries.begin(), store.entries.end(), order);
  store.entries.erase(std::unique(store.entries.begin(), store.entries.end()), store.entries.end());
  return store;
}

TrustStore load(const std::string& project) {
  const std::string path = join(join(project, ".vrel"), "settings.local.json");
  const auto text = read_text(path, kMaxFileBytes);
  // An unreadable or non-UTF-8 file gives an empty store with no note.
  if (!text) return {};
  auto store = parse(*text);
  if (!store) {
    note("vrel: failed to parse trust entries in " + path + ": " + store.error() + "; ignoring them");
    return {};
  }
  return std::move(*store);
}

std::optional<std::string> origin_in_config(std::string_view config) {
  bool in_origin = false;
  while (!config.empty()) {
    const std::size_t end = config.find('\n');
    std::string_view line = config.substr(0, end);
    // A last line without a newline is consumed whole, which ends the loop.
    config.remove_prefix(end == std::string_view::npos ? config.size() : end + 1);
    line = text_util::trim(line);
    // Whole-line comments start with '#' or ';'; a comment after a value is not removed.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      std::string_view header = line;
      while (!header.empty() && header.front() == '[') header.remove_prefix(1);
      while (!header.empty() && header.back() == ']') header.remove_suffix(1);
      // Every header resets the flag, so a url key in any later, non-origin section is ignored.
      in_origin = opens_origin_section(text_util::trim(header));
      continue;
    }
    if (!in_origin) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;  // a value-less key: passed over
    if (!text_util::iequals_ascii(text_util::trim(line.substr(0, eq)), "url")) continue;
    const std::string_view url = trim_quotes(text_util::trim(line.substr(eq + 1)));
    // The first non-empty url wins; an empty one is passed over and the scan continues.
    if (!url.empty()) return std::string(url);
  }
  return std::nullopt;
}

std::optional<std::string> origin_of(const std::string& checkout) {
  const auto git_folder = worktrees::git_folder_of(checkout);
  if (!git_folder) return std::nullopt;
  const auto config = config_text_of(*git_folder);
  if (!config) return std::nullopt;
  return origin_in_config(*config);
}

}  // namespace hook_trust
