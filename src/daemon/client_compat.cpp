/*
 * Parses version texts of the form MAJOR.MINOR.PATCH, with an optional pre-release part, and
 * orders two of them. parse_version drops build metadata and splits off the pre-release
 * identifiers at the first hyphen. It then demands exactly three decimal numbers. compare_versions
 * parses both texts and compares the three numbers in turn; only on a tie does it look at the
 * pre-release lists, identifier by identifier, through compare_identifiers.
 */
#include "daemon/client_compat.hpp"

#include <algorithm>
#include <charconv>

namespace vrel_daemon::client_compat {

namespace {

// One or more decimal digits within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Only ASCII digits pass, so empty text, signs and spaces are refused before from_chars runs;
  // from_chars then refuses any value beyond 64 bits, such as 18446744073709551616.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and empty text gives one empty piece, which
// parse_number later refuses.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

template <class T>
VersionOrder order_of(const T& a, const T& b) {
  if (a < b) return VersionOrder::Less;
  if (b < a) return VersionOrder::Greater;
  return VersionOrder::Equal;
}

// Numeric identifiers by value and below alphanumeric ones; alphanumeric ones bytewise.
VersionOrder compare_identifiers(const std::string& a, const std::string& b) {
  const auto na = parse_number(a);
  const auto nb = parse_number(b);
  if (na && nb) return order_of(*na, *nb);
  if (na) return VersionOrder::Less;
  if (nb) return VersionOrder::Greater;
  // std::string compares chars through char_traits<char>, which orders them as unsigned.
  const int c = a.compare(b);
  return c < 0 ? VersionOrder::Less : (c > 0 ? VersionOrder::Greater : VersionOrder::Equal);
}

}  // namespace

std::optional<ParsedVersion> parse_version(std::string_view text) {
  // Build metadata is cut first, so a hyphen inside it, as in "1.0.0+a-b", is not read as the
  // start of a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  ParsedVersion version;
  std::string_view numbers = text;
  // Only the first hyphen splits, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (const auto hyphen = text.find('-'); hyphen != std::string_view::npos) {
    if (hyphen + 1 == text.size()) return std::nullopt;
    version.pre_release = split(text.substr(hyphen + 1), '.');
    numbers = text.substr(0, hyphen);
  }
  const auto parts = split(numbers, '.');
  if (parts.size() != 3) return std::nullopt;
  const auto major = parse_number(parts[0]);
  const auto minor = parse_number(parts[1]);
  const auto patch = parse_number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

VersionOrder compare_versions(std::string_view first, std::string_view second) {
  const auto a = parse_version(first);
  const auto b = parse_version(second);
  if (!a || !b) return VersionOrder::Unparseable;
  // For 1.2.3 against 1.10.0 the majors tie and minor 2 < 10 gives Less; the pre-release lists are
  // only reached when all three numbers are equal.
  for (const auto& [x, y] : {std::pair{a->major, b->major}, std::pair{a->minor, b->minor}, std::pair{a->patch, b->patch}}) {
    if (x != y) return order_of(x, y);
  }
  if (!a->pre_release && !b->pre_release) return VersionOrder::Equal;
  if (!a->pre_release) return VersionOrder::Greater;  // a release outranks its pre-releases
  if (!b->pre_release) return VersionOrder::Less;
  const auto& pa = *a->pre_release;
  const auto& pb = *b->pre_release;
  const std::size_t common = std::min(pa.size(), pb.size());
  for (std::size_t i = 0; i < common; ++i) {
    const VersionOrder order = compare_identifiers(pa[i], pb[i]);
    if (order != VersionOrder::Equal) return order;
  }
  // When one list is a prefix of the other, the longer one ranks higher: "alpha" is Less than
  // "alpha.1".
  return order_of(pa.size(), pb.size());
}

}  // namespace vrel_daemon::client_compat
