/*
 * Rewrites paths purely as text. normalize_components rebuilds the components, and its two entry
 * points differ only in what an unmatched ".." does. display_slash and normalize_for_key produce
 * the display form and the case-folded key form that key_within compares. already_normal serves as
 * a fast path, returning the input as it stands when normalising would change nothing. Stems are
 * cut from the last piece after splitting at either kind of slash.
 */
#include "path_norm/path_norm.hpp"

#include <algorithm>
#include <vector>

#include "text_util/text_util.hpp"

namespace path_norm {

namespace {

enum class LeadingParents { Keep, Drop };

// Whether `path` is written as normalize_components writes it: no empty, "." or ".."
// component and no slash at the end (the root alone aside).
bool already_normal(std::string_view path) {
  // E.g. "", "/" and "a/b" pass, while "a//b", "a/", "./a" and "a/../b" fail.
  std::size_t i = !path.empty() && path.front() == '/' ? 1 : 0;
  if (i == path.size()) return true;
  for (;;) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    i = end + 1;
  }
}

// Written straight into the result: a ".." takes back the last component written, so
// no list of components is kept.
std::string normalize_components(std::string_view path, LeadingParents leading) {
  // E.g. "/a/./b/../c/": "/a" then "/a/b", the ".." cuts back to "/a", then "c" gives "/a/c"; the
  // trailing slash yields no component.
  if (already_normal(path)) return std::string(path);
  const bool absolute = !path.empty() && path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (absolute) out.push_back('/');
  const std::size_t base = out.size();  // where the first component starts
  std::size_t named = 0;                // components written that are not ".."
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i == start) break;
    const std::string_view part = path.substr(start, i - start);
    if (part == ".") continue;
    if (part == "..") {
      if (named > 0) {
        const std::size_t slash = out.rfind('/');
        // The first relative component has no slash before it, and before the first absolute one
        // stands the root, so both cut back to base: "a/.." gives "" and "/a/.." gives "/".
        out.resize(slash == std::string::npos || slash < base ? base : slash);
        --named;
        continue;
      }
      // With Keep the ".." is written without being counted, so "../x" stays "../x" and no later
      // ".." removes it; with Drop it becomes "x".
      if (leading == LeadingParents::Drop) continue;
    } else {
      ++named;
    }
    if (out.size() > base) out.push_back('/');
    out.append(part);
  }
  return out;
}

}  // namespace

std::string normalize(std::string_view path) { return normalize_components(path, LeadingParents::Keep); }

std::string normalize_dropping_leading_parents(std::string_view path) {
  return normalize_components(path, LeadingParents::Drop);
}

std::string backslashes_to_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string display_slash(std::string_view path) {
  std::string text = text_util::to_valid_utf8(path);
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kExtended = "\\\\?\\";
  if (text.starts_with(kUnc)) {
    // E.g. \\?\UNC\host\share\x becomes \\host\share\x and then //host/share/x.
    text = "\\\\" + text.substr(kUnc.size());
  } else if (text.starts_with(kExtended)) {
    text.erase(0, kExtended.size());
  }
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string normalize_for_key(std::string_view path) {
  // ASCII without backslashes, already in normal form, is its own display form.
  const bool plain = std::none_of(path.begin(), path.end(),
                                  [](char c) { return c == '\\' || static_cast<unsigned char>(c) >= 0x80; });
  std::string key = plain && already_normal(path) ? std::string(path) : display_slash(normalize(path));
  // Only ASCII letters are lowered: "/Src/A.TXT" becomes "/src/a.txt".
  for (char& c : key) c = text_util::ascii_lower(c);
  return key;
}

// With root "a/b", "a/b/c" lies within and "a/bc" does not; a root ending in '/', such as "/",
// matches by prefix alone, and an empty root matches only an empty key.
bool key_within(std::string_view key, std::string_view root_key) {
  if (key == root_key) return true;
  if (root_key.empty()) return false;
  if (root_key.back() == '/') return key.starts_with(root_key);
  return key.size() > root_key.size() && key.starts_with(root_key) && key[root_key.size()] == '/';
}

// Trailing separators are stripped first, and the piece starts after the later of the last '/' and
// the last '\'. E.g. "dir\\file.tar.gz/" gives "file.tar", ".bashrc" keeps its leading dot, and
// ".." or only separators give none.
std::optional<std::string_view> file_stem_view_any_separator(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '/' || text[end - 1] == '\\')) --end;
  if (end == 0) return std::nullopt;
  const std::size_t slash = text_util::last_of(text, '/', end);
  const std::size_t backslash = text_util::last_of(text, '\\', end);
  std::size_t start = 0;
  if (slash != std::string_view::npos) start = slash + 1;
  if (backslash != std::string_view::npos) start = std::max(start, backslash + 1);
  const std::string_view piece = text.substr(start, end - start);
  if (piece == "." || piece == "..") return std::nullopt;
  const std::size_t dot = text_util::last_of(piece, '.', piece.size());
  if (dot != std::string_view::npos && dot != 0) return piece.substr(0, dot);
  return piece;
}

std::optional<std::string> file_stem_any_separator(std::string_view text) {
  const std::optional<std::string_view> stem = file_stem_view_any_separator(text);
  if (!stem) return std::nullopt;
  return text_util::to_valid_utf8(*stem);
}

std::string lexically_normalize(std::string_view path) { return normalize_dropping_leading_parents(path); }

// An absolute `path` ignores `base`. E.g. base "/srv/x" and "../y" join to "/srv/x/../y", which
// normalises to "/srv/y".
std::string resolve_against(std::string_view base, std::string_view path) {
  if (!path.empty() && path.front() == '/') return lexically_normalize(path);
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(path);
  if (already_normal(joined)) return joined;
  return lexically_normalize(joined);
}

std::string join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace path_norm
