/*
 * Builds the ordered list of hook roots for a project and answers which root holds a given path.
 * `resolve` gathers the project as the parent root, the directories found in each extern location,
 * the child folders resolved against the project and the entries parsed from the variable text. It
 * then sorts them deepest first and drops any root whose path key equals the last kept one.
 * `containing` walks that order, so its first hit is the deepest match. `tool_input_paths` and
 * `containment_paths` pick the paths a tool call is judged by: tool input, else directory-change
 * targets, else the working directory.
 */
#include "vrel_hook_roots/vrel_hook_roots.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "extern_root/extern_root.hpp"
#include "path_norm/path_norm.hpp"
#include "platform/files.hpp"
#include "platform/write_all.hpp"
#include "text_util/text_util.hpp"

namespace vrel_hook_roots {

namespace {

// Components of a path for ordering: a leading root counts as the component "/".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // Repeated and trailing slashes yield no empty components, e.g. "/a//b/" gives {"/", "a", "b"}
  // and "a/b" gives {"a", "b"}.
  if (!path.empty() && path.front() == '/') {
    parts.push_back(path.substr(0, 1));
    while (i < path.size() && path[i] == '/') ++i;
  }
  while (i < path.size()) {
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) parts.push_back(path.substr(start, i - start));
    while (i < path.size() && path[i] == '/') ++i;
  }
  return parts;
}

// Component-wise byte order; a path whose components prefix the other's sorts first.
bool path_less(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // Components compare as whole strings, so {"/","a"} sorts before {"/","a","b"}, and "a" before
  // "b" by bytes.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

void sort_by_path_order(std::vector<std::string>& paths) {
  // The views point into the strings of `paths`, so the sort works on them while `paths` is
  // untouched; they must not be read once the strings are moved out below.
  std::vector<std::pair<std::vector<std::string_view>, std::size_t>> decorated;
  decorated.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) decorated.emplace_back(components(paths[i]), i);
  std::stable_sort(decorated.begin(), decorated.end(),
                   [](const auto& x, const auto& y) { return path_less(x.first, y.first); });
  std::vector<std::string> sorted;
  sorted.reserve(paths.size());
  for (const auto& d : decorated) sorted.push_back(std::move(paths[d.second]));
  paths = std::move(sorted);
}

// Deepest first; equal depth in path order; stable.
void sort_deepest_first(std::vector<HookRoot>& roots) {
  std::vector<std::pair<std::vector<std::string_view>, std::size_t>> decorated;
  decorated.reserve(roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) decorated.emplace_back(components(roots[i].path), i);
  std::stable_sort(decorated.begin(), decorated.end(), [](const auto& x, const auto& y) {
    // Depth is the component count: "/a/b" (3) comes before "/a" (2). The sort is stable, so roots
    // with identical components keep their insertion order.
    if (x.first.size() != y.first.size()) return x.first.size() > y.first.size();
    return path_less(x.first, y.first);
  });
  std::vector<HookRoot> sorted;
  sorted.reserve(roots.size());
  for (const auto& d : decorated) sorted.push_back(std::move(roots[d.second]));
  roots = std::move(sorted);
}

// The folders inside one extern location; nothing when it cannot be listed.
void list_extern_folders(const std::string& location, std::vector<std::string>& out) {
  const auto names = platform::list_directory(location);
  if (!names) return;
  // A location that already ends with '/' is used as it is, so no double slash is formed.
  const std::string prefix = location.ends_with('/') ? location : location + "/";
  for (const std::string& name : *names) {
    const std::string path = prefix + name;
    // Links are followed, so a symbolic link to a directory counts as a folder.
    if (platform::file_kind(path, /*follow_links=*/true) == platform::FileKind::Directory) {
      out.push_back(lexical_normalize(path));
    }
  }
}

std::optional<HookRootKind> kind_from_name(std::string_view name) {
  if (name == "parent") return HookRootKind::Parent;
  if (name == "extern") return HookRootKind::Extern;
  if (name == "child") return HookRootKind::Child;
  return std::nullopt;
}

void print_note(std::string_view note) {
  std::string line(note);
  line += '\n';
  platform::write_all(STDERR_FILENO, line);
}

// Entries of VREL_HOOK_ROOTS; a text that is not a JSON array prints the note.
void append_variable_roots(const std::string& text, std::vector<HookRoot>& roots) {
  auto parsed = block_bad_cmd_io::parse_json_text(text);
  if (!parsed || !parsed->is_array()) {
    print_note(kUnparsableNote);
    return;
  }
  // Elements that are not objects, lack a string "path" or "kind", or name an unknown kind are
  // skipped without a note; only a top level that is not an array prints one. A relative path is
  // normalised but not made absolute here.
  for (const block_bad_cmd_io::Json& element : *parsed) {
    if (!element.is_object()) continue;
    const auto path = element.find("path");
    const auto kind = element.find("kind");
    if (path == element.end() || kind == element.end() || !path->is_string() || !kind->is_string()) continue;
    const auto parsed_kind = kind_from_name(kind->get_ref<const std::string&>());
    if (!parsed_kind) continue;
    roots.push_back(HookRoot{lexical_normalize(path->get_ref<const std::string&>()), *parsed_kind});
  }
}

bool looks_absolute(std::string_view text) {
  if (text.empty()) return false;
  // Only the first two characters are checked, so "C:foo" and "\x" both count as absolute.
  if (text.front() == '/' || text.front() == '\\') return true;
  const char c = text[0];
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return text.size() >= 2 && letter && text[1] == ':';
}

}  // namespace

std::string_view kind_name(HookRootKind kind) {
  switch (kind) {
    case HookRootKind::Parent:
      return "parent";
    case HookRootKind::Extern:
      return "extern";
    case HookRootKind::Child:
      return "child";
  }
  // Reached only for a value outside the three enumerators.
  return "parent";
}

std::string lexical_normalize(std::string_view path) { return path_norm::normalize_dropping_leading_parents(path); }

// Example: base "/p" and text "src/../lib" join to "/p/src/../lib", which normalises to "/p/lib".
std::string resolve_relative(std::string_view base, std::string_view text) {
  if (looks_absolute(text)) return lexical_normalize(text);
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined.append(text);
  return lexical_normalize(joined);
}

HookRoots HookRoots::resolve(std::string_view project, const std::vector<std::string>& children,
                             const std::optional<std::string>& roots_variable) {
  std::vector<HookRoot> roots;
  // The project is inserted first, so after the stable sort it precedes any other root with
  // identical components and is the one kept.
  roots.push_back(HookRoot{lexical_normalize(project), HookRootKind::Parent});

  std::vector<std::string> externs;
  for (const std::string& location : extern_root::known_roots(project)) list_extern_folders(location, externs);
  // Sorted before being appended, so the insertion order of extern roots does not depend on the
  // order the directories were listed in.
  sort_by_path_order(externs);
  for (std::string& path : externs) roots.push_back(HookRoot{std::move(path), HookRootKind::Extern});

  for (const std::string& child : children) {
    roots.push_back(HookRoot{resolve_relative(project, child), HookRootKind::Child});
  }

  if (roots_variable) append_variable_roots(*roots_variable, roots);

  sort_deepest_first(roots);
  std::vector<HookRoot> kept;
  std::vector<std::string> keys;
  kept.reserve(roots.size());
  keys.reserve(roots.size());
  for (HookRoot& root : roots) {
    std::string key = path_norm::normalize_for_key(root.path);
    // Only the last kept key is compared, so a duplicate is dropped when the sort has placed it
    // right after its twin; the earlier one stays.
    if (!kept.empty() && key == keys.back()) continue;
    keys.push_back(std::move(key));
    kept.push_back(std::move(root));
  }
  return HookRoots(std::move(kept), std::move(keys));
}

const HookRoot* HookRoots::containing(std::string_view path) const {
  // The path is normalised and keyed the same way as the roots, so keys compare like for like.
  // Roots are deepest first, so the first accepted one is the deepest.
  const std::string key = path_norm::normalize_for_key(lexical_normalize(path));
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    if (path_norm::key_within(key, keys_[i])) return &roots_[i];
  }
  return nullptr;
}

std::vector<std::string> tool_input_paths(const std::optional<block_bad_cmd_io::Json>& tool_input, std::string_view cwd) {
  std::vector<std::string> paths;
  if (!tool_input || !tool_input->is_object()) return paths;
  // All three names are read, so one input can give up to three paths, in this order.
  for (const char* name : {"file_path", "notebook_path", "path"}) {
    const auto member = tool_input->find(name);
    if (member == tool_input->end() || !member->is_string()) continue;
    const std::string_view trimmed = text_util::trim(member->get_ref<const std::string&>());
    if (!trimmed.empty()) paths.push_back(resolve_relative(cwd, trimmed));
  }
  return paths;
}

std::vector<std::string> containment_paths(const std::vector<std::string>& tool_paths,
                                           const std::vector<std::string>& cd_paths, std::string_view cwd) {
  // Tool-input paths take precedence over directory-change targets, which take precedence over the
  // working directory.
  if (!tool_paths.empty()) return tool_paths;
  if (!cd_paths.empty()) return cd_paths;
  return {lexical_normalize(cwd)};
}

}  // namespace vrel_hook_roots
