#pragma once
// Rule settings: the user's `~/.vrel/settings.json` and the repository's
// `.vrel/settings.local.json` over `.vrel/settings.json`, each read strictly as one
// layer, merged (repository over user) and resolved for one working directory.
// Nothing is cached: every call reads the files afresh and prints its notes again.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "repo_vrel_config/rules.hpp"

namespace repo_vrel_config {

// The `bash.block_cd` setting. Used like an enumeration (`BlockCd::Always`, switch,
// comparison); a class only so that it can carry `from_json`.
class BlockCd {
 public:
  enum Value : unsigned char { Auto, Always, Off };

  constexpr BlockCd() = default;
  constexpr BlockCd(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value_; }  // NOLINT(google-explicit-constructor)

  // true → Always, false → Off; a string, trimmed and ASCII-lowered: "auto" → Auto,
  // "true"/"always"/"strict" → Always, "false"/"off"/"never" → Off; anything else none.
  [[nodiscard]] static std::optional<BlockCd> from_json(const nlohmann::json& value);

 private:
  Value value_ = Auto;
};

struct RepoVrelConfig {
  std::vector<std::string> hook_root_children;
  std::vector<BadCommandRule> bad_commands;
  std::vector<BadPipelineRule> bad_pipelines;
  std::optional<std::string> kavna_version;
  bool use_kavna = true;
  bool install_kavna = true;
  BlockCd block_cd = BlockCd::Auto;
};

// One settings layer as read.
struct RawRustConfig {
  std::optional<bool> use_kavna;
  std::optional<bool> install;
  std::optional<std::string> version;
};

struct RawOptimizeRustConfig {
  std::optional<bool> use_kavna_shims;
  std::optional<bool> install_kavna;
  std::optional<std::string> kavna_version;
};

struct RawOptimizeConfig {
  RawOptimizeRustConfig rust;
};

struct RawBashConfig {
  std::optional<nlohmann::json> block_cd;  // a recognised value, kept as written
};

struct RawHookRootsConfig {
  std::optional<std::vector<std::string>> children;  // `[]` is present and empty
};

struct RawRepoVrelConfig {
  RawRustConfig rust;
  RawOptimizeConfig optimize;
  RawBashConfig bash;
  RawHookRootsConfig hook_roots;
  std::vector<BadCommandRule> bad_commands;
  std::vector<BadPipelineRule> bad_pipelines;
};

// A layer's toolchain keys with the older `optimize.rust` spellings folded in.
struct NormalizedRust {
  std::optional<std::string> version;
  std::optional<bool> use_kavna;
  std::optional<bool> install;
};

// Settings files larger than this are not read (the layer is ignored with a note).
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// A settings file a caller has already read whole, so that a call reads it once.
struct ReadSettingsFile {
  std::string path;
  std::string text;
};

// The effective settings for a working directory, or none (callers then use the defaults).
// `home`: the home folder as the caller read it (HOME); without one there is no user
// layer. `user_file`: the user's settings file as already read; it stands for the user
// layer when it is that file (the same path) and within the size limit, else the layer is
// read here.
[[nodiscard]] std::optional<RepoVrelConfig> discover_effective_vrel_config(const std::string& cwd,
                                                                          const std::optional<std::string>& home,
                                                                          const ReadSettingsFile* user_file = nullptr);

// The user layer (`<home>/.vrel/settings.json`), or none; `home` and `user_file` as above.
[[nodiscard]] std::optional<RawRepoVrelConfig> discover_user_vrel_config_raw(const std::optional<std::string>& home,
                                                                            const ReadSettingsFile* user_file = nullptr);

// The repository layer found by walking up from `cwd`, or none.
[[nodiscard]] std::optional<RawRepoVrelConfig> discover_repo_vrel_config_raw(const std::string& cwd);

// One settings file as a layer; failures are noted on standard error and give none.
// `label` is "repo-local", "repo-level" or "user-level".
[[nodiscard]] std::optional<RawRepoVrelConfig> read_and_parse_raw(const std::string& path, std::string_view label);

// The layer held by a file's text, or the reader's error text.
[[nodiscard]] tl::expected<RawRepoVrelConfig, std::string> parse_raw_repo_vrel_config(std::string_view text);

[[nodiscard]] NormalizedRust normalize_raw_rust(const RawRepoVrelConfig& layer);

// `top` merged over `base`; neither input changes.
[[nodiscard]] RawRepoVrelConfig merge(const RawRepoVrelConfig& top, const RawRepoVrelConfig& base);

[[nodiscard]] RepoVrelConfig resolve(RawRepoVrelConfig merged);

// Whether a layer sets nothing: no rules, no toolchain key, no hook-root children and
// no `bash.block_cd`.
[[nodiscard]] bool sets_nothing(const RawRepoVrelConfig& layer);

}  // namespace repo_vrel_config
