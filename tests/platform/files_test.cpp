#include "platform/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch_dir.hpp"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReplaceFile, WritesThroughTheTemporaryAndRenames) {
  test_support::ScratchDir dir;
  const std::string target = dir.write_file("a.json", "old");
  ASSERT_TRUE(platform::replace_file(target, dir.path() + "/a.tmp", "new"));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_NE(::access((dir.path() + "/a.tmp").c_str(), F_OK), 0);
}

TEST(ReplaceFile, LeftoverTemporaryIsReplaced) {
  test_support::ScratchDir dir;
  dir.write_file("a.tmp", "half written");
  ASSERT_TRUE(platform::replace_file(dir.path() + "/a.json", dir.path() + "/a.tmp", "whole"));
  EXPECT_EQ(slurp(dir.path() + "/a.json"), "whole");
}

TEST(ReplaceFile, TemporaryThatIsALinkNeverWritesItsTarget) {
  test_support::ScratchDir dir;
  const std::string victim = dir.write_file("victim", "precious");
  ASSERT_EQ(::symlink(victim.c_str(), (dir.path() + "/a.tmp").c_str()), 0);
  ASSERT_TRUE(platform::replace_file(dir.path() + "/a.json", dir.path() + "/a.tmp", "state"));
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(dir.path() + "/a.json"), "state");
}

TEST(ReplaceFile, RenameOverAFolderFailsAndLeavesTheNewContentInTheTemporary) {
  test_support::ScratchDir dir;
  dir.make_dir("a.json/inside");
  const auto replaced = platform::replace_file(dir.path() + "/a.json", dir.path() + "/a.tmp", "state");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(slurp(dir.path() + "/a.tmp"), "state");
}

TEST(CreateDirAll, CreatesAncestorsAndAcceptsExistingFolders) {
  test_support::ScratchDir dir;
  const std::string deep = dir.path() + "/a/b/c/";
  ASSERT_TRUE(platform::create_dir_all(deep));
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_TRUE(platform::create_dir_all(deep));
  EXPECT_TRUE(platform::create_dir_all(""));
  const std::string file = dir.write_file("plain", "x");
  EXPECT_FALSE(platform::create_dir_all(file));
  EXPECT_FALSE(platform::create_dir_all(file + "/below"));
}

TEST(ReadFile, MissingFileIsNotFound) {
  test_support::ScratchDir dir;
  const auto read = platform::read_file(dir.path() + "/missing");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, platform::IoErrorKind::NotFound);
  EXPECT_EQ(*platform::read_file(dir.write_file("f", std::string(20000, 'z'))), std::string(20000, 'z'));
}

}  // namespace
