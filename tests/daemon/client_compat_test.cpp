/*
 * Checks compare_versions and parse_version on major.minor.patch versions that may carry
 * pre-release and build parts. Build metadata after `+` is ignored, and leading zeros in numbers
 * are accepted. A version with a pre-release ranks below the same version without one. Text that
 * does not parse makes the comparison Unparseable, whichever side it is on.
 */
#include "daemon/client_compat.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vrel_daemon::client_compat {
namespace {

TEST(CompareVersions, AgainstTheClientVersion) {
  struct Case {
    const char* version;
    VersionOrder order;
  };
  // Compared with 2.8.5, numeric parts compare as numbers, so 2.8.10 is above 2.8.5. Anything but
  // exactly three dot-separated unsigned numbers is Unparseable, including a leading `v`, sign or
  // space, an empty part, or a value above the largest u64.
  const Case cases[] = {
      {"2.8.5", VersionOrder::Equal},        {"2.8.5+build.9", VersionOrder::Equal},
      {"02.08.05", VersionOrder::Equal},     {"2.8.4", VersionOrder::Less},
      {"2.8.5-rc.1", VersionOrder::Less},    {"2.8.5-0", VersionOrder::Less},
      {"1.99.99", VersionOrder::Less},       {"2.8.10", VersionOrder::Greater},
      {"3.0.0", VersionOrder::Greater},      {"2.9.0-alpha", VersionOrder::Greater},
      {"", VersionOrder::Unparseable},       {"2.8", VersionOrder::Unparseable},
      {"2.8.5.1", VersionOrder::Unparseable}, {"v2.8.5", VersionOrder::Unparseable},
      {"2.8.x", VersionOrder::Unparseable},  {"2.8.5-", VersionOrder::Unparseable},
      {" 2.8.5", VersionOrder::Unparseable}, {"+2.8.5", VersionOrder::Unparseable},
      {"2.8.-5", VersionOrder::Unparseable}, {"2..5", VersionOrder::Unparseable},
      {"18446744073709551616.0.0", VersionOrder::Unparseable},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.version, "2.8.5"), c.order) << c.version;
  EXPECT_EQ(compare_versions("2.8.5", "2.8.x"), VersionOrder::Unparseable);
  // Build metadata is dropped even when it follows a pre-release.
  EXPECT_EQ(compare_versions("2.8.5-rc.1+x", "2.8.5-rc.1"), VersionOrder::Equal);
}

TEST(CompareVersions, PreReleasePrecedence) {
  // Listed in ascending precedence, and every pair is compared both ways, so the order must be
  // strict and consistent. Numeric identifiers compare as numbers (2 below 11). A list of
  // identifiers ranks below a longer one that shares its prefix. alpha.1 ranks below alpha.beta
  // because numeric identifiers rank below alphanumeric ones.
  const std::vector<const char*> ascending{"2.8.5-alpha",  "2.8.5-alpha.1", "2.8.5-alpha.beta", "2.8.5-beta",
                                           "2.8.5-beta.2", "2.8.5-beta.11", "2.8.5-rc.1",       "2.8.5"};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const VersionOrder expected = i < j ? VersionOrder::Less : (i > j ? VersionOrder::Greater : VersionOrder::Equal);
      EXPECT_EQ(compare_versions(ascending[i], ascending[j]), expected) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Numeric identifiers rank below alphanumeric ones, and leading zeros are allowed in them, so
  // 010 equals 10.
  EXPECT_EQ(compare_versions("2.8.5-1", "2.8.5-a"), VersionOrder::Less);
  EXPECT_EQ(compare_versions("2.8.5-010", "2.8.5-10"), VersionOrder::Equal);
  EXPECT_EQ(compare_versions("2.8.5-18446744073709551616", "2.8.5-9"), VersionOrder::Greater);  // too long: alphanumeric
  // A trailing hyphen with nothing after it cannot be parsed, unlike an empty identifier between
  // or after dots.
  EXPECT_EQ(compare_versions("2.8.5-", "2.8.5"), VersionOrder::Unparseable);
  EXPECT_EQ(compare_versions("2.8.5-a.", "2.8.5-a"), VersionOrder::Greater);  // an empty identifier still counts
  EXPECT_EQ(compare_versions("2.8.5-\xc3\xa9", "2.8.5-z"), VersionOrder::Greater);  // bytes compare unsigned
}

TEST(ParseVersion, KeepsPreReleaseIdentifiers) {
  // `-.` gives two empty identifiers, and a doubled dot keeps an empty one between its neighbours.
  // A version with no hyphen has no pre_release at all, not an empty list.
  const auto dots = parse_version("2.8.5-.");
  ASSERT_TRUE(dots);
  EXPECT_EQ(dots->pre_release, (std::vector<std::string>{"", ""}));
  const auto gaps = parse_version("1.2.3-a..b+meta-data");
  ASSERT_TRUE(gaps);
  EXPECT_EQ(gaps->pre_release, (std::vector<std::string>{"a", "", "b"}));
  const auto plain = parse_version("1.2.3");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->pre_release);
  EXPECT_EQ(plain->patch, 3U);
}

}  // namespace
}  // namespace vrel_daemon::client_compat
