#include "platform/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch_dir.hpp"

namespace {

TEST(ReadFile, RegularFilesOnlyUpToTheLimit) {
  test_support::ScratchDir dir;
  const std::string small = dir.write_file("small", "hello");
  EXPECT_EQ(platform::read_file(small, 5).value(), "hello");
  EXPECT_EQ(platform::read_file(dir.write_file("empty", ""), 5).value(), "");
  EXPECT_EQ(platform::read_file(small, 4).error().sys_errno, EFBIG);

  const auto missing = platform::read_file(dir.path() + "/missing", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().not_found());

  const auto folder = platform::read_file(dir.make_dir("folder"), 10);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, "Is a directory");
  EXPECT_FALSE(folder.error().not_found());

  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(platform::read_file(fifo, 10).error().message, "not a regular file");  // and it does not block
}

TEST(CreateDirectories, MakesMissingAncestors) {
  test_support::ScratchDir dir;
  EXPECT_TRUE(platform::create_directories(dir.path() + "/a/b/c", 0777).has_value());
  EXPECT_TRUE(platform::create_directories(dir.path() + "/a/b/c/", 0777).has_value());  // already there
  dir.write_file("f", "");
  EXPECT_FALSE(platform::create_directories(dir.path() + "/f", 0777).has_value());
  EXPECT_FALSE(platform::create_directories(dir.path() + "/f/x", 0777).has_value());
  EXPECT_TRUE(platform::is_file_or_directory(dir.path() + "/a/b/c"));
  EXPECT_TRUE(platform::is_regular_file(dir.path() + "/f"));
  EXPECT_FALSE(platform::is_regular_file(dir.path() + "/a"));
}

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

}  // namespace
