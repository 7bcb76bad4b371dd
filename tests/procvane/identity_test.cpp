/*
 * Tests procvane's daemon identity record. The parser takes a JSON object with pid, exe path, a
 * 32-byte sha256 written as an array of numbers, boot_id, an ipc_endpoint object, a start time and
 * an optional idle timeout. It refuses missing, duplicated, out-of-range or trailing content.
 * read_daemon_identity reads daemon-identity.json through an opened Folder and gives nothing when
 * the file is missing, broken or a link.
 */
#include "procvane/identity.hpp"

#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.hpp"

namespace {

// digest(3) gives "[7,7,7]".
std::string digest(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? ",7" : "7");
  return out + "]";
}

// The defaults build a valid record. extra goes just before the closing brace, so it must begin
// with a comma, and boot carries its own trailing comma so an empty string drops boot_id cleanly.
std::string identity(const std::string& sha = digest(32), const std::string& extra = "",
                     const std::string& boot = R"("boot_id":"b1",)") {
  return R"({"pid":42,"exe_path":"/usr/local/bin/vrel","exe_sha256":)" + sha + "," + boot +
         R"("ipc_endpoint":{"namespace_id":"vrel","path":"/tmp/d.sock"},"started_at_unix_ms":1700000000000)" + extra +
         "}";
}

TEST(DaemonIdentity, ReadsTheRecord) {
  // The unknown "extra" key is skipped.
  const auto parsed = procvane::parse_daemon_identity(identity(digest(32), R"(,"idle_timeout_secs":600,"extra":[1])"));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->pid, 42u);
  EXPECT_EQ(parsed->endpoint_path, "/tmp/d.sock");
  EXPECT_EQ(parsed->namespace_id, "vrel");
  EXPECT_EQ(parsed->exe_sha256[31], 7);
  EXPECT_EQ(parsed->started_at_unix_ms, 1700000000000u);
  EXPECT_EQ(parsed->idle_timeout_secs, 600u);
}

TEST(DaemonIdentity, MalformedRecordsAreRefused) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"no boot_id", identity(digest(32), "", "")},
      {"31 digest bytes", identity(digest(31))},
      {"33 digest bytes", identity(digest(33))},
      {"digest byte over 255", identity("[256" + digest(31).substr(1))},
      {"pid twice", identity(digest(32), R"(,"pid":43)")},
      {"endpoint without path", R"({"pid":1,"exe_path":"x","exe_sha256":)" + digest(32) +
                                    R"(,"boot_id":"b","ipc_endpoint":{"namespace_id":"n"},"started_at_unix_ms":1})"},
      {"negative pid", R"({"pid":-1})"},
      {"not an object", R"("identity")"},
      {"trailing text", identity() + " x"},
  };
  for (const Case& c : cases) EXPECT_FALSE(procvane::parse_daemon_identity(c.text)) << c.name;
}

TEST(DaemonIdentity, FileThatIsMissingBrokenOrNotRegularGivesNone) {
  test_support::ScratchDir dir;
  const std::string state = dir.make_dir("state");
  const auto folder = platform::Folder::open(state);
  ASSERT_TRUE(folder);
  // Folder::open succeeded, yet the file does not exist yet.
  EXPECT_FALSE(procvane::read_daemon_identity(*folder));  // missing
  dir.write_file("state/daemon-identity.json", "{");
  // A lone "{" is broken JSON.
  EXPECT_FALSE(procvane::read_daemon_identity(*folder));
  dir.write_file("state/daemon-identity.json", identity());
  EXPECT_TRUE(procvane::read_daemon_identity(*folder));
  // A link, even to a good identity, is not followed.
  ASSERT_EQ(::rename((state + "/daemon-identity.json").c_str(), (dir.path() + "/elsewhere.json").c_str()), 0);
  ASSERT_EQ(::symlink((dir.path() + "/elsewhere.json").c_str(), (state + "/daemon-identity.json").c_str()), 0);
  EXPECT_FALSE(procvane::read_daemon_identity(*folder));
}

}  // namespace
