/*
 * Tests procvane's broker socket path. The path is "<folder>/.rp-<uid>/" followed by 16 lowercase
 * hex digits and ".sock", built from a uid, a machine uuid and a temp folder. The tests check the
 * path's layout, its hash, the removal of a trailing slash and the limit on its length. The
 * default endpoint takes the uid from getuid, the uuid from platform_uuid and the folder from
 * TMPDIR, falling back to /tmp.
 */
#include "procvane/endpoint.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/machine_id.hpp"
#include "procvane/blake3.hpp"
#include "support/scoped_env.hpp"

namespace {

// Also true for an empty string.
bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(BrokerEndpoint, PathIsPerUserFolderAndHashedName) {
  const auto path = procvane::broker_socket_path(501, "0F7A8B2C-1111-2222-3333-444455556666", "/tmp");
  ASSERT_TRUE(path);
  const std::string prefix = "/tmp/.rp-501/";
  ASSERT_EQ(path->substr(0, prefix.size()), prefix);
  const std::string name = path->substr(prefix.size());
  // 16 hex digits encode the 8 hash bytes, followed by the 5-byte ".sock".
  ASSERT_EQ(name.size(), 16u + 5u);
  EXPECT_TRUE(is_lower_hex(name.substr(0, 16)));
  EXPECT_EQ(name.substr(16), ".sock");
  // The name hashes the pipe name, which hashes "<uid>:<uuid>".
  const std::string user_hash = procvane::to_hex(procvane::blake3_bytes("501:0F7A8B2C-1111-2222-3333-444455556666", 8));
  EXPECT_EQ(name.substr(0, 16), procvane::to_hex(procvane::blake3_bytes("rpb-v1-" + user_hash + "-shared", 8)));
}

TEST(BrokerEndpoint, DiffersByUserAndMachine) {
  const auto a = procvane::broker_socket_path(501, "uuid-a", "/tmp");
  const auto b = procvane::broker_socket_path(502, "uuid-a", "/tmp");
  const auto c = procvane::broker_socket_path(501, "uuid-b", "/tmp");
  ASSERT_TRUE(a && b && c);
  // Only the trailing 21-byte names are compared, since the uid also appears in the folder part;
  // this shows the hash itself depends on the uid.
  EXPECT_NE(a->substr(a->size() - 21), b->substr(b->size() - 21));
  EXPECT_NE(*a, *c);
}

TEST(BrokerEndpoint, TrailingSlashOfTheFolderIsNotDoubled) {
  EXPECT_EQ(procvane::broker_socket_path(7, "u", "/var/folders/x/T/"), procvane::broker_socket_path(7, "u", "/var/folders/x/T"));
}

TEST(BrokerEndpoint, PathOf104BytesOrMoreIsUnusable) {
  // "/.rp-7/" (7 bytes) and the 21-byte name follow the folder.
  const std::string fits(103 - 7 - 21, 'd');
  const auto at_limit = procvane::broker_socket_path(7, "u", "/" + fits.substr(1));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), 103u);
  EXPECT_FALSE(procvane::broker_socket_path(7, "u", "/" + fits));
}

TEST(BrokerEndpoint, DefaultFollowsTmpdirAndTheMachineId) {
  const auto uuid = platform::platform_uuid();
  if (!uuid) GTEST_SKIP() << "this machine has no machine id";
  // ScopedEnv sets TMPDIR for its scope; passing nullptr below unsets it.
  test_support::ScopedEnv tmpdir("TMPDIR", "/some/where");
  const auto endpoint = procvane::default_broker_endpoint();
  ASSERT_TRUE(endpoint) << endpoint.error();
  EXPECT_EQ(*endpoint, procvane::broker_socket_path(::getuid(), *uuid, "/some/where"));
  test_support::ScopedEnv no_tmpdir("TMPDIR", nullptr);
  EXPECT_EQ(*procvane::default_broker_endpoint(), procvane::broker_socket_path(::getuid(), *uuid, "/tmp"));
}

}  // namespace
