/*
 * Tests reading the daemon's info record from JSON text and from a state folder. parse_daemon_info
 * accepts an object with its keys in any order, or an array in field order. It requires pid and
 * port, ignores unknown keys, and refuses duplicates, wrong types, out-of-range numbers and
 * trailing text. read_daemon_info reports a missing file as NotFound and a bad record as
 * InvalidData, carrying the parser's message.
 */
#include "daemon/daemon_info.hpp"

#include <gtest/gtest.h>

#include "daemon/io_helpers.hpp"
#include "support/scratch_dir.hpp"

namespace {

TEST(DaemonInfo, ReadsEveryKey) {
  const auto info = vrel_daemon::parse_daemon_info(
      R"({"pid":4321,"pid_start":1700000000,"port":50123,"dashboard_port":8080,"dashboard_token":"d",)"
      R"("api_token":"a","version":"2.8.5"})");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->pid, 4321u);
  EXPECT_EQ(info->pid_start, 1700000000u);
  EXPECT_EQ(info->port, 50123);
  EXPECT_EQ(info->dashboard_port, 8080);
  EXPECT_EQ(info->dashboard_token, "d");
  EXPECT_EQ(info->api_token, "a");
  EXPECT_EQ(info->version, "2.8.5");
}

TEST(DaemonInfo, AbsentOptionalKeysAndUnknownKeys) {
  const auto info = vrel_daemon::parse_daemon_info(R"({"port":1,"extra":{"x":[1,2]},"pid":2,"version":null})");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->pid_start, 0u);  // matches a process of that id whatever its start
  EXPECT_FALSE(info->version);
  EXPECT_FALSE(info->dashboard_port);
}

TEST(DaemonInfo, ArrayFormInDeclarationOrder) {
  // The array is positional: position 0 becomes pid, 2 becomes port and 6 becomes version, as
  // checked below, and null stands for an absent optional value.
  const auto info = vrel_daemon::parse_daemon_info(R"([9, 0, 7000, null, null, null, "2.8.4"])");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->pid, 9u);
  EXPECT_EQ(info->port, 7000);
  EXPECT_EQ(info->version, "2.8.4");
}

TEST(DaemonInfo, RefusedRecords) {
  // Each text is refused for one reason. The reasons are a port above 65535, a missing pid or
  // port, a repeated key, and a negative, fractional or 2^32 pid. The rest are a non-string
  // version, a null pid_start (absent is allowed, null is not), trailing text, a short array and a
  // bare string.
  const char* cases[] = {
      R"({"pid":1,"port":70000})",
      R"({"port":1})",
      R"({"pid":1})",
      R"({"pid":1,"port":1,"pid":1})",
      R"({"pid":-1,"port":1})",
      R"({"pid":1.5,"port":1})",
      R"({"pid":4294967296,"port":1})",
      R"({"pid":1,"port":1,"version":7})",
      R"({"pid":1,"port":1,"pid_start":null})",
      R"({"pid":1,"port":1} trailing)",
      R"([1])",
      R"("daemon")",
  };
  for (const char* text : cases) EXPECT_FALSE(vrel_daemon::parse_daemon_info(text)) << text;
}

TEST(DaemonInfo, FileErrorsKeepTheirKind) {
  test_support::ScratchDir dir;
  const auto folder = platform::Folder::open(dir.path());
  ASSERT_TRUE(folder);
  const auto missing = vrel_daemon::io_helpers::read_daemon_info(*folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, platform::IoErrorKind::NotFound);
  // The file is valid JSON but lacks port, so the failure turns from NotFound into InvalidData.
  dir.write_file("daemon.json", R"({"pid":1})");
  const auto broken = vrel_daemon::io_helpers::read_daemon_info(*folder);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, platform::IoErrorKind::InvalidData);
  EXPECT_EQ(broken.error().message, "missing field `port`");
}

}  // namespace
