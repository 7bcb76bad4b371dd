#pragma once
// Trust of extern checkouts: the list kept under "hook_trust"."extern" in a project's
// `.vrel/settings.local.json`, and the origin URL a checkout's git configuration names.
// Only reads; the list is written by other tools.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "worktrees/worktrees.hpp"

namespace hook_trust {

// Settings and git configuration files are small: a larger one is not read, as if it could
// not be read at all (no trust entries, no origin).
inline constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;
// Only the first line of a `.git` file or of a worktree's `commondir` matters.
inline constexpr std::size_t kMaxGitFileBytes = worktrees::kMaxGitFileBytes;

// One trusted extern checkout: its folder name and git origin, both trimmed, never empty.
struct TrustEntry {
  std::string name;
  std::string origin;

  friend bool operator==(const TrustEntry&, const TrustEntry&) = default;
};

// The trusted extern checkouts of one project, without duplicates, sorted by name and
// then origin (byte order). An empty store trusts nothing.
struct TrustStore {
  std::vector<TrustEntry> entries;

  // Whether a checkout named `name` is trusted: some entry has that name and, when the
  // checkout has an origin, that origin too. Without an origin the name alone decides.
  [[nodiscard]] bool trusts(std::string_view name, const std::optional<std::string>& origin) const;
};

inline constexpr std::string_view kNotAnObjectNote = "vrel: ignoring hook_trust: must be an object";
inline constexpr std::string_view kNotAnArrayNote = "vrel: ignoring hook_trust.extern: must be an array";

// The trust list of `<project>/.vrel/settings.local.json`. Never fails: an unreadable
// file gives an empty store silently, a malformed one an empty store and a note.
[[nodiscard]] TrustStore load(const std::string& project);

// The trust list in the text of a settings.local.json. The wrong shape of "hook_trust"
// or of its "extern" is noted on standard error and gives an empty store, not an error.
[[nodiscard]] tl::expected<TrustStore, std::string> parse(std::string_view text);

// The URL of the remote named origin in the checkout's git configuration, found through
// `<checkout>/.git` (a folder, or a file whose first line is "gitdir: <folder>").
[[nodiscard]] std::optional<std::string> origin_of(const std::string& checkout);

// The origin URL in the text of a git configuration file.
[[nodiscard]] std::optional<std::string> origin_in_config(std::string_view config);

}  // namespace hook_trust
