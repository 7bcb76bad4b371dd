#pragma once
// Version texts ordered by Semantic Versioning precedence: build metadata ignored,
// pre-releases below their release, pre-release identifiers compared numerically or
// bytewise.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrel_daemon::client_compat {

struct ParsedVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // None without a "-"; a list (possibly of empty texts) with one.
  std::optional<std::vector<std::string>> pre_release;

  friend bool operator==(const ParsedVersion&, const ParsedVersion&) = default;
};

enum class VersionOrder : std::uint8_t { Less, Equal, Greater, Unparseable };

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", digits only in the three numbers (leading zeros
// allowed, each within 64 bits); none for anything else.
[[nodiscard]] std::optional<ParsedVersion> parse_version(std::string_view text);

// The first version against the second; Unparseable when either does not parse.
[[nodiscard]] VersionOrder compare_versions(std::string_view first, std::string_view second);

}  // namespace vrel_daemon::client_compat
