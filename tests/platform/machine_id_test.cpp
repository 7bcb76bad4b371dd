/*
 * Checks parse_ioreg_platform_uuid on sample ioreg output and, off Apple platforms, that
 * platform_uuid returns the contents of /etc/machine-id.
 */
#include "platform/machine_id.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(IoregPlatformUuid, TakesTheFirstNonEmptyValue) {
  struct Case {
    const char* name;
    const char* output;
    std::optional<std::string> uuid;
  };
  // The key must begin its line, after leading spaces only, and an equals sign must follow it.
  // Quotes around the value are optional, and trailing spaces are dropped. An empty value is
  // skipped in favour of a later line.
  const Case cases[] = {
      {"usual", "+-o Root  <class IORegistryEntry>\n  {\n    \"IOPlatformSerialNumber\" = \"C02\"\n"
                "    \"IOPlatformUUID\" = \"0F7A8B2C-1111-2222-3333-444455556666\"\n  }\n",
       "0F7A8B2C-1111-2222-3333-444455556666"},
      {"empty value passed over", "\"IOPlatformUUID\" = \"\"\n  \"IOPlatformUUID\" = \"ABC\"\n", "ABC"},
      {"unquoted value", "\"IOPlatformUUID\"=ABC-1  \n", "ABC-1"},
      {"key not at the start", "x \"IOPlatformUUID\" = \"ABC\"\n", std::nullopt},
      {"no such line", "\"IOPlatformSerialNumber\" = \"C02\"\n", std::nullopt},
      {"no equals sign", "\"IOPlatformUUID\" \"ABC\"\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::parse_ioreg_platform_uuid(c.output), c.uuid) << c.name;
}

#if !defined(__APPLE__)
TEST(PlatformUuid, IsTheMachineIdOnLinux) {
  std::ifstream in("/etc/machine-id");
  std::string id;
  // Hosts without the file skip the test instead of failing. The id read from it stops at the
  // first whitespace.
  if (!(in >> id)) GTEST_SKIP() << "no /etc/machine-id";
  EXPECT_EQ(platform::platform_uuid(), id);
}
#endif

}  // namespace
