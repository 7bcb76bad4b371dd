/*
 * Reads the vrel settings layers (a user file under the home folder and the repository files in
 * the nearest folder holding them), decodes each into a raw layer, merges them and resolves the
 * result. Decoding walks the StrictJson tree with one visitor per nested record, normalizes
 * version strings and drops an unrecognized block_cd with a note. A file that can't be read or
 * parsed is reported with a note and skipped, never failing the run. Merging lets the upper layer
 * (repo-local over repo-level, repo over user) win field by field, joins rule lists by id, and
 * resolve fills the defaults.
 */
#include "repo_vrel_config/config.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "block_bad_cmd_io/decision.hpp"
#include "block_bad_cmd_io/json.hpp"
#include "path_norm/path_norm.hpp"
#include "platform/files.hpp"
#include "platform/user.hpp"
#include "repo_vrel_config/strict_json.hpp"
#include "text_util/text_util.hpp"

namespace repo_vrel_config {

namespace {

using Json = nlohmann::json;
using Fields = std::span<const std::string_view>;

// Positions here are the indices decode_layer switches on: rust 0 through bad_pipelines 5.
constexpr std::array<std::string_view, 6> kRootFields = {"rust",       "optimize",     "bash",
                                                         "hook_roots", "bad_commands", "bad_pipelines"};
constexpr std::array<std::string_view, 3> kRustFields = {"use_kavna", "install", "version"};
constexpr std::array<std::string_view, 1> kOptimizeFields = {"rust"};
constexpr std::array<std::string_view, 3> kOptimizeRustFields = {"use_kavna_shims", "install_kavna",
                                                                 "kavna_version"};
constexpr std::array<std::string_view, 1> kBashFields = {"block_cd"};
constexpr std::array<std::string_view, 1> kHookRootsFields = {"children"};

// Stores a decoded leaf, or passes its error on.
template <typename T>
tl::expected<void, std::string> assign(std::optional<T>& target, tl::expected<std::optional<T>, std::string> read) {
  // An error leaves the target as it was. A successful read replaces it, and a read that yields no
  // value resets it.
  if (!read) return tl::unexpected(std::move(read.error()));
  target = std::move(*read);
  return {};
}

// Indices follow kRustFields; the default branch is index 2, version.
tl::expected<void, std::string> decode_rust(const StrictJson& value, RawRustConfig& out) {
  return visit_record(value, "RawRustConfig", Fields(kRustFields),
                      [&](std::size_t field, const StrictJson& v) -> tl::expected<void, std::string> {
                        switch (field) {
                          case 0:
                            return assign(out.use_kavna, read_optional_bool(v));
                          case 1:
                            return assign(out.install, read_optional_bool(v));
                          default:
                            return assign(out.version, read_optional_string(v));
                        }
                      });
}

// Same layout as decode_rust, under the old names: the default branch is index 2, kavna_version.
tl::expected<void, std::string> decode_optimize_rust(const StrictJson& value, RawOptimizeRustConfig& out) {
  return visit_record(value, "RawOptimizeRustConfig", Fields(kOptimizeRustFields),
                      [&](std::size_t field, const StrictJson& v) -> tl::expected<void, std::string> {
                        switch (field) {
                          case 0:
                            return assign(out.use_kavna_shims, read_optional_bool(v));
                          case 1:
                            return assign(out.install_kavna, read_optional_bool(v));
                          default:
                            return assign(out.kavna_version, read_optional_string(v));
                        }
                      });
}

// Only one field, rust, can be seen, so its index is ignored.
tl::expected<void, std::string> decode_optimize(const StrictJson& value, RawOptimizeConfig& out) {
  return visit_record(value, "RawOptimizeConfig", Fields(kOptimizeFields),
                      [&](std::size_t, const StrictJson& v) { return decode_optimize_rust(v, out.rust); });
}

tl::expected<void, std::string> decode_bash(const StrictJson& value, RawBashConfig& out) {
  return visit_record(value, "RawBashConfig", Fields(kBashFields),
                      [&](std::size_t, const StrictJson& v) -> tl::expected<void, std::string> {
                        // Null clears block_cd. Any other value is kept as plain JSON and judged
                        // later in parse_raw_repo_vrel_config, so an unknown word gives a note
                        // instead of failing the file.
                        if (v.is_null()) {
                          out.block_cd.reset();
                        } else {
                          out.block_cd = to_plain_json(v);
                        }
                        return {};
                      });
}

// The single field is children, so the index is ignored here too.
tl::expected<void, std::string> decode_hook_roots(const StrictJson& value, RawHookRootsConfig& out) {
  return visit_record(value, "RawHookRootsConfig", Fields(kHookRootsFields),
                      [&](std::size_t, const StrictJson& v) { return assign(out.children, read_optional_string_list(v)); });
}

template <typename Rule>
tl::expected<void, std::string> decode_rules(
    const StrictJson& value, std::vector<Rule>& out,
    tl::expected<std::vector<Rule>, std::string> (*deserialize)(const Json&)) {
  // Checked on the strict tree first, so a non-list gets an error carrying its position.
  if (!value.is_array()) return tl::unexpected(invalid_type(value, "a sequence"));
  // The plain Json has no positions, so a rule error is reported at the position of the whole
  // list.
  auto rules = deserialize(to_plain_json(value));
  if (!rules) return tl::unexpected(error_at(rules.error(), value.position));
  out = std::move(*rules);
  return {};
}

tl::expected<void, std::string> decode_layer(const StrictJson& root, RawRepoVrelConfig& out) {
  return visit_record(root, "RawRepoVrelConfig", Fields(kRootFields),
                      [&](std::size_t field, const StrictJson& v) -> tl::expected<void, std::string> {
                        switch (field) {
                          case 0:
                            return decode_rust(v, out.rust);
                          case 1:
                            return decode_optimize(v, out.optimize);
                          case 2:
                            return decode_bash(v, out.bash);
                          case 3:
                            return decode_hook_roots(v, out.hook_roots);
                          case 4:
                            return decode_rules(v, out.bad_commands, &deserialize_bad_commands);
                          default:
                            return decode_rules(v, out.bad_pipelines, &deserialize_bad_pipelines);
                        }
                      });
}

// The length is compared first, so only six-character text is compared by case: "Latest" and
// "LATEST" match, " latest" does not.
bool is_latest(std::string_view text) { return text.size() == 6 && text_util::iequals_ascii(text, "latest"); }

// A blank version is no version; "latest" in any ASCII case is "latest"; anything else
// stays exactly as written.
void normalize_version(std::optional<std::string>& version) {
  // An absent version stays absent; e.g. "  " becomes none, "LaTeSt" becomes "latest", " 1.2 " is
  // kept with its blanks.
  if (!version) return;
  if (text_util::is_blank(*version)) {
    version.reset();
  } else if (is_latest(*version)) {
    version = "latest";
  }
}

bool touches_toolchain(const RawRepoVrelConfig& layer) {
  // True when any of the six toolchain fields is set, under either the rust or the optimize.rust
  // names; merge and sets_nothing depend on this.
  return layer.rust.use_kavna || layer.rust.install || layer.rust.version || layer.optimize.rust.use_kavna_shims ||
         layer.optimize.rust.install_kavna || layer.optimize.rust.kavna_version;
}

template <typename Rule>
std::vector<Rule> merge_rules(const std::vector<Rule>& top, const std::vector<Rule>& base) {
  // Base rules without an id are always kept; ids repeated within top are all kept too.
  std::unordered_set<std::string> top_ids;
  for (const Rule& rule : top) {
    if (rule.id) top_ids.insert(*rule.id);
  }
  std::vector<Rule> merged;
  merged.reserve(top.size() + base.size());
  // Example: top {A, x(no id)} and base {A', B} give {B, A, x}, so base rules come first and top
  // rules last.
  for (const Rule& rule : base) {
    if (!rule.id || top_ids.count(*rule.id) == 0) merged.push_back(rule);
  }
  merged.insert(merged.end(), top.begin(), top.end());
  return merged;
}

// Reads a whole settings file. The file is opened without blocking and must be a regular
// file no larger than kMaxSettingsFileBytes holding valid UTF-8.
tl::expected<std::string, std::string> read_settings_file(const std::string& path) {
  // The size limit goes to the reader, so an oversized file fails there with TooLarge rather than
  // being read in full.
  auto text = platform::read_file(path, kMaxSettingsFileBytes);
  if (!text) {
    switch (text.error().kind) {
      case platform::FileError::Kind::NotRegular:
        return tl::unexpected(std::string("not a regular file"));
      case platform::FileError::Kind::TooLarge:
        return tl::unexpected("file is larger than the settings limit of " + std::to_string(kMaxSettingsFileBytes) +
                              " bytes");
      case platform::FileError::Kind::System:
        break;
    }
    // System failures pass on the platform's own message.
    return tl::unexpected(text.error().message);
  }
  // Checked before parsing, so a file with invalid bytes is refused as a whole.
  if (!text_util::is_valid_utf8(*text)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

// The path with every link, "." and ".." resolved; none when that fails.
std::optional<std::string> canonical(const std::string& path) { return platform::canonical_path(path); }

bool is_regular_file(const std::string& path) {
  return platform::file_kind(path, /*follow_links=*/true) == platform::FileKind::Regular;
}

// A candidate settings file: whether it is a regular file (symbolic links followed), and
// whether the name itself is one (no link at its last step).
struct Candidate {
  bool regular = false;
  bool plain = false;
};

// The name is examined without following links, so a link can be told apart. Only then is its
// target checked: a link to a regular file gives {true, false}.
Candidate examine(const std::string& path) {
  switch (platform::file_kind(path, /*follow_links=*/false)) {
    case platform::FileKind::Regular:
      return {true, true};
    case platform::FileKind::Link:
      return {is_regular_file(path), false};
    default:
      return {};
  }
}

bool is_plain_directory(const std::string& path) {
  // Not following links, so a folder reached through a link is not counted as plain.
  return platform::file_kind(path, /*follow_links=*/false) == platform::FileKind::Directory;
}

bool exists(const std::string& path) {
  // Follows links, so a dangling link counts as missing.
  return platform::file_kind(path, /*follow_links=*/true) != platform::FileKind::Missing;
}

using path_norm::join;

// The lexical parent of an absolute path; none at the root.
std::optional<std::string> parent_dir(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are stripped first: "/a/b/" gives "/a", "/a" gives "/", and "/" or "" give
  // none.
  if (path == "/" || path.empty()) return std::nullopt;
  const auto slash = path.rfind('/');
  // Text with no slash, e.g. "a", has no parent here.
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  path.resize(slash);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<BlockCd> BlockCd::from_json(const Json& value) {
  // A JSON boolean maps directly: true is Always, false is Off.
  if (value.is_boolean()) return value.get<bool>() ? BlockCd(Always) : BlockCd(Off);
  if (!value.is_string()) return std::nullopt;
  // Words are trimmed and lowercased, so " Strict " gives Always.
  const std::string word = text_util::ascii_lower(text_util::trim(value.get_ref<const std::string&>()));
  if (word == "auto") return BlockCd(Auto);
  if (word == "true" || word == "always" || word == "strict") return BlockCd(Always);
  if (word == "false" || word == "off" || word == "never") return BlockCd(Off);
  return std::nullopt;
}

tl::expected<RawRepoVrelConfig, std::string> parse_raw_repo_vrel_config(std::string_view text) {
  RawRepoVrelConfig layer;
  // Blank text is an empty layer, not a parse error.
  if (text_util::is_blank(text)) return layer;
  auto root = parse_strict_json(text);
  if (!root) return tl::unexpected(std::move(root.error()));
  if (auto decoded = decode_layer(*root, layer); !decoded) return tl::unexpected(std::move(decoded.error()));

  // Both spellings of the version are normalized before any merge compares them.
  normalize_version(layer.rust.version);
  normalize_version(layer.optimize.rust.kavna_version);

  // A block_cd that maps to no setting is dropped with a note, so the rest of the file still
  // applies.
  if (layer.bash.block_cd && !BlockCd::from_json(*layer.bash.block_cd)) {
    block_bad_cmd_io::note("vrel: ignoring unrecognized bash.block_cd value " +
                        block_bad_cmd_io::compact_json(*layer.bash.block_cd) +
                        "; expected true, false, or \"auto\"");
    layer.bash.block_cd.reset();
  }
  return layer;
}

namespace {

// The layer held by the text of the settings file at `path`.
// `path_is_canonical`: the path holds no symbolic link, so it names the file as it is.
std::optional<RawRepoVrelConfig> parse_layer(const std::string& path, std::string_view text, std::string_view label,
                                             bool path_is_canonical) {
  auto layer = parse_raw_repo_vrel_config(text);
  if (!layer) {
    block_bad_cmd_io::note("vrel: " + std::string(label) + " settings file at " + path + " is malformed: " +
                        layer.error() + "; ignoring");
    return std::nullopt;
  }
  // Only command rules name their file, so a file without them is never resolved.
  if (!layer->bad_commands.empty()) {
    RuleSource source;
    // Canonicalization runs only when the path may hold a link; if it fails, the path is kept as
    // given.
    source.file = path_is_canonical ? path : canonical(path).value_or(path);
    // The label decides the layer name: "repo-local" stays, "repo-level" becomes "repo", and any
    // other label becomes "user".
    source.layer = label == "repo-local" ? "repo-local" : label == "repo-level" ? "repo" : "user";
    for (BadCommandRule& rule : layer->bad_commands) rule.source = source;
  }
  return std::move(*layer);
}

std::optional<RawRepoVrelConfig> read_layer(const std::string& path, std::string_view label, bool path_is_canonical) {
  auto text = read_settings_file(path);
  if (!text) {
    block_bad_cmd_io::note("vrel: failed to read " + path + " (" + std::string(label) + "): " + text.error() +
                        "; ignoring");
    return std::nullopt;
  }
  return parse_layer(path, *text, label, path_is_canonical);
}

}  // namespace

std::optional<RawRepoVrelConfig> read_and_parse_raw(const std::string& path, std::string_view label) {
  // Passes false, so a file that gets command rules has its path canonicalized.
  return read_layer(path, label, false);
}

std::optional<RawRepoVrelConfig> discover_user_vrel_config_raw(const std::optional<std::string>& home,
                                                                const ReadSettingsFile* user_file) {
  // No home, or an empty one, means no user layer.
  if (!home || home->empty()) return std::nullopt;
  const std::string path = join(join(*home, ".vrel"), "settings.json");
  // Preloaded text is used only for the same path and under the same size and UTF-8 rules as a
  // disk read; otherwise the file is read from disk.
  if (user_file != nullptr && user_file->path == path && user_file->text.size() <= kMaxSettingsFileBytes &&
      text_util::is_valid_utf8(user_file->text)) {
    return parse_layer(path, user_file->text, "user-level", false);
  }
  if (!is_regular_file(path)) return std::nullopt;
  return read_and_parse_raw(path, "user-level");
}

std::optional<RawRepoVrelConfig> discover_repo_vrel_config_raw(const std::string& cwd) {
  std::string start;
  // A relative cwd is taken against the current folder, and an empty cwd is the current folder
  // itself.
  if (!cwd.empty() && cwd.front() == '/') {
    start = cwd;
  } else {
    const auto current = platform::current_dir();
    if (!current) return std::nullopt;
    start = cwd.empty() ? *current : join(*current, cwd);
  }
  // If canonicalization fails the walk uses the lexical path, and no path found along it is
  // treated as canonical.
  std::optional<std::string> dir = canonical(start);
  // The lexical parents of a canonical folder are canonical too.
  const bool dir_is_canonical = dir.has_value();
  if (!dir) dir = start;
  while (dir) {
    const std::string settings_dir = join(*dir, ".vrel");
    const std::string local_path = join(settings_dir, "settings.local.json");
    const std::string level_path = join(settings_dir, "settings.json");
    const Candidate local_file = examine(local_path);
    const Candidate level_file = examine(level_path);
    // The first folder holding either file ends the search. If both of its files fail to read or
    // parse, the result is none, and parent folders are not tried.
    if (local_file.regular || level_file.regular) {
      // A path with no symbolic link in it is its own canonical form; any other is resolved
      // when a rule needs it.
      const bool folder_is_canonical = dir_is_canonical && is_plain_directory(settings_dir);
      std::optional<RawRepoVrelConfig> local;
      std::optional<RawRepoVrelConfig> level;
      if (local_file.regular) {
        local = read_layer(local_path, "repo-local", folder_is_canonical && local_file.plain);
      }
      if (level_file.regular) {
        level = read_layer(level_path, "repo-level", folder_is_canonical && level_file.plain);
      }
      // repo-local is the top layer over repo-level.
      if (local && level) return merge(*local, *level);
      if (local) return local;
      return level;
    }
    // A .git entry (file or folder) marks the repository root, and the search stops there.
    if (exists(join(*dir, ".git"))) return std::nullopt;
    // Climbs lexically until parent_dir gives none at "/".
    dir = parent_dir(*dir);
  }
  return std::nullopt;
}

NormalizedRust normalize_raw_rust(const RawRepoVrelConfig& layer) {
  NormalizedRust out;
  // Each field on its own: a rust name wins over its optimize.rust name, e.g. rust.install false
  // with optimize.rust.install_kavna true gives false.
  out.use_kavna = layer.rust.use_kavna ? layer.rust.use_kavna : layer.optimize.rust.use_kavna_shims;
  out.install = layer.rust.install ? layer.rust.install : layer.optimize.rust.install_kavna;
  out.version = layer.rust.version ? layer.rust.version : layer.optimize.rust.kavna_version;
  return out;
}

RawRepoVrelConfig merge(const RawRepoVrelConfig& top, const RawRepoVrelConfig& base) {
  RawRepoVrelConfig merged;
  // Rule lists combine by id, while the other fields take top's value when set, else base's.
  merged.bad_commands = merge_rules(top.bad_commands, base.bad_commands);
  merged.bad_pipelines = merge_rules(top.bad_pipelines, base.bad_pipelines);
  merged.hook_roots.children = top.hook_roots.children ? top.hook_roots.children : base.hook_roots.children;
  merged.bash.block_cd = top.bash.block_cd ? top.bash.block_cd : base.bash.block_cd;

  const NormalizedRust top_rust = normalize_raw_rust(top);
  const NormalizedRust base_rust = normalize_raw_rust(base);
  merged.rust.use_kavna = top_rust.use_kavna ? top_rust.use_kavna : base_rust.use_kavna;
  merged.rust.install = top_rust.install ? top_rust.install : base_rust.install;
  // When top sets any toolchain field but no version, the version becomes "latest" instead of
  // base's. For example, top with only use_kavna false over base version "1.2" gives "latest".
  if (touches_toolchain(top)) {
    merged.rust.version = top_rust.version ? top_rust.version : std::optional<std::string>("latest");
  } else {
    merged.rust.version = base_rust.version;
  }
  return merged;
}

RepoVrelConfig resolve(RawRepoVrelConfig merged) {
  RepoVrelConfig config;
  const NormalizedRust rust = normalize_raw_rust(merged);
  // Both default to true when no layer sets them.
  config.use_kavna = rust.use_kavna.value_or(true);
  config.install_kavna = rust.install.value_or(true);
  // "latest" means no pinned version.
  if (rust.version && !is_latest(*rust.version)) config.kavna_version = rust.version;
  // An unrecognized value falls back to Auto; an unset one leaves config.block_cd at its own
  // default.
  if (merged.bash.block_cd) config.block_cd = BlockCd::from_json(*merged.bash.block_cd).value_or(BlockCd::Auto);
  if (merged.hook_roots.children) config.hook_root_children = std::move(*merged.hook_roots.children);
  config.bad_commands = std::move(merged.bad_commands);
  config.bad_pipelines = std::move(merged.bad_pipelines);
  return config;
}

bool sets_nothing(const RawRepoVrelConfig& layer) {
  // True only when no field that merge or resolve reads is set.
  return layer.bad_commands.empty() && layer.bad_pipelines.empty() && !touches_toolchain(layer) &&
         !layer.hook_roots.children && !layer.bash.block_cd;
}

namespace {

std::optional<RepoVrelConfig> discover_effective(const std::string& cwd, const std::optional<std::string>& home,
                                                 const ReadSettingsFile* user_file) {
  std::optional<RawRepoVrelConfig> user = discover_user_vrel_config_raw(home, user_file);
  std::optional<RawRepoVrelConfig> repo = discover_repo_vrel_config_raw(cwd);
  // A user layer with nothing set is dropped, so without a repo layer the result is none rather
  // than defaults.
  if (user && sets_nothing(*user)) user.reset();
  const RawRepoVrelConfig empty;
  if (!repo) {
    if (!user) return std::nullopt;
    // A lone user layer still goes through merge, so the toolchain version rule applies to it as
    // well.
    return resolve(merge(*user, empty));
  }
  // The repo layer is top over the user layer.
  return resolve(merge(*repo, user ? *user : empty));
}

}  // namespace

std::optional<RepoVrelConfig> discover_effective_vrel_config(const std::string& cwd,
                                                             const std::optional<std::string>& home,
                                                             const ReadSettingsFile* user_file) {
  // Settings never stop a run: should memory run out on a hostile file, the defaults hold.
  try {
    return discover_effective(cwd, home, user_file);
  } catch (const std::exception&) {
    // Any standard exception during discovery gives none, the same result as finding no settings.
    return std::nullopt;
  }
}

}  // namespace repo_vrel_config
