/*
 * Derives a repository's extern locations from its path, and walks up from a folder to find the
 * extern checkout and repository that own it. sibling_for and known_roots build the candidate
 * roots from a repository path as plain string work. enclosing_checkout climbs the folder's path
 * and treats each ancestor's parent name as a possible location. It accepts the first candidate
 * whose repository holds `.git` and whose known roots contain the candidate.
 */
#include "extern_root/extern_root.hpp"

#include <utility>

#include "path_norm/path_norm.hpp"
#include "platform/files.hpp"
#include "platform/user.hpp"
#include "text_util/text_util.hpp"

namespace extern_root {

namespace {

// Appends `name` to `base` with one separator between them.
std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  // No separator is added to an empty base, so join("", "x") is "x"; a base that already ends in
  // '/' gets none either, so join("/", "x") is "/x".
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// An absolute, normalised path cut into its parent and its last component; none at the root.
std::optional<std::pair<std::string, std::string>> split_last(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // No slash, or a slash at the very end (the root "/" itself), leaves no last component to cut
  // off.
  if (slash == std::string::npos || slash + 1 >= path.size()) return std::nullopt;
  // A slash at index 0 keeps the parent as "/", so "/a" splits into "/" and "a" instead of "" and
  // "a".
  return std::pair{path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

}  // namespace

std::optional<std::string> sibling_for(std::string_view repo) {
  // Components as the path walker sees them: repeated separators and "." after the
  // first component vanish; a leading "." is kept as a component of its own.
  const bool absolute = !repo.empty() && repo.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < repo.size()) {
    while (i < repo.size() && repo[i] == '/') ++i;
    const std::size_t start = i;
    while (i < repo.size() && repo[i] != '/') ++i;
    // Reached only when trailing separators ran to the end of the string.
    if (i == start) break;
    const std::string_view part = repo.substr(start, i - start);
    // "./a" keeps its leading "." as a part, while "a/./b" and "/./a" drop it.
    if (part == "." && (absolute || !parts.empty() || start != 0)) continue;
    parts.push_back(part);
  }
  // An empty path or one made only of slashes has no last component.
  if (parts.empty()) return std::nullopt;
  const std::string_view name = parts.back();
  if (name == ".." || name == ".") return std::nullopt;
  if (name.empty() || !text_util::is_valid_utf8(name)) return std::nullopt;
  // For "/src/app" the parent is "/src" and the result is "/src/app-extern"; for "app" the parent
  // is "" and the result is "app-extern".
  std::string parent = absolute ? "/" : "";
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    if (k > 0) parent += '/';
    parent.append(parts[k]);
  }
  std::string sibling_name(name);
  sibling_name += "-extern";
  return join(parent, sibling_name);
}

std::vector<std::string> known_roots(std::string_view repo) {
  std::vector<std::string> roots;
  if (auto sibling = sibling_for(repo)) roots.push_back(std::move(*sibling));
  // The repository path is joined as given, so "/src/app/" yields "/src/app/.extern-repos" with no
  // doubled slash.
  roots.push_back(join(repo, ".extern-repos"));
  return roots;
}

bool is_within_any(std::string_view path, const std::vector<std::string>& roots) {
  if (roots.empty()) return false;
  // Both sides go through the same key normalisation, so paths that differ only in ASCII case or
  // separator form compare equal.
  const std::string key = path_norm::normalize_for_key(path);
  for (const std::string& root : roots) {
    if (path_norm::key_within(key, path_norm::normalize_for_key(root))) return true;
  }
  return false;
}

std::optional<ExternCheckout> enclosing_checkout(const std::string& folder) {
  std::string checkout = folder;
  // A relative folder is made absolute against the working folder; without one no checkout can be
  // found.
  if (checkout.empty() || checkout.front() != '/') {
    const auto current = platform::current_dir();
    if (!current) return std::nullopt;
    checkout = join(*current, checkout);
  }
  checkout = path_norm::normalize_dropping_leading_parents(checkout);
  constexpr std::string_view kSiblingSuffix = "-extern";
  for (;;) {
    // The candidate's parent is the possible location and the grandparent is the possible
    // repository's folder. For "/src/app-extern/lib/sub" the first pass reads location "lib" and
    // fails, and the next pass reads "app-extern", giving repository "/src/app" and checkout
    // "/src/app-extern/lib".
    const auto up = split_last(checkout);
    // Climbing past the root ends the search with nothing found.
    if (!up) return std::nullopt;
    const auto over = split_last(up->first);
    if (!over) return std::nullopt;
    const auto& [base, location_name] = *over;
    std::optional<std::string> repo;
    if (location_name == ".extern-repos") {
      repo = base;
    } else if (location_name.size() > kSiblingSuffix.size() && location_name.ends_with(kSiblingSuffix)) {
      repo = join(base, std::string_view(location_name).substr(0, location_name.size() - kSiblingSuffix.size()));
    }
    // The roots check confirms the candidate lies under a location that sibling_for really derives
    // from that repository.
    if (repo && platform::is_file_or_directory(join(*repo, ".git")) && is_within_any(checkout, known_roots(*repo))) {
      return ExternCheckout{std::move(*repo), std::move(checkout)};
    }
    // Moves one level up and tries again.
    checkout = up->first;
  }
}

}  // namespace extern_root
