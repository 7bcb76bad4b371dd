/*
 * Tests the platform files layer: read_file with a byte limit and typed errors, file_kind and
 * canonical_path, and folder trees made by create_directories and create_private_directories. It
 * also covers replace_file writing through a temporary and renaming, and the success flags of
 * rename_file and remove_file. Tests that depend on permission bits set the process umask through
 * ScopedUmask inside a block, so the mask is restored before any mode is checked.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scoped_umask.hpp"
#include "support/scratch_dir.hpp"

namespace {

TEST(ReadFile, RegularFilesOnlyUpToTheLimit) {
  test_support::ScratchDir dir;
  const std::string small = dir.write_file("small", "hello");
  // A size exactly at the limit is accepted; one byte over yields the EFBIG errno.
  EXPECT_EQ(platform::read_file(small, 5).value(), "hello");
  EXPECT_EQ(platform::read_file(dir.write_file("empty", ""), 5).value(), "");
  EXPECT_EQ(platform::read_file(small, 4).error().sys_errno, EFBIG);

  const auto missing = platform::read_file(dir.path() + "/missing", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().not_found());

  // A folder is refused with the system's "Is a directory" text, and not_found stays false because
  // the path exists.
  const auto folder = platform::read_file(dir.make_dir("folder"), 10);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, "Is a directory");
  EXPECT_FALSE(folder.error().not_found());

  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(platform::read_file(fifo, 10).error().message, "not a regular file");  // and it does not block
}

TEST(ReadFile, ReadsWholeAndSaysWhyItDidNot) {
  test_support::ScratchDir dir;
  const std::string text(5000, 'a');
  const std::string file = dir.write_file("f", text);
  EXPECT_EQ(platform::read_file(file, 5000), text);

  // Each failure kind carries its own message. TooLarge names the limit in bytes, while NotRegular
  // for a folder and System for a missing path reuse the system error text.
  const struct {
    std::string path;
    platform::FileError::Kind kind;
    std::string message;
  } failures[] = {
      {file, platform::FileError::Kind::TooLarge, "file is larger than 4999 bytes"},
      {dir.make_dir("folder"), platform::FileError::Kind::NotRegular, "Is a directory"},
      {dir.path() + "/none", platform::FileError::Kind::System, "No such file or directory"},
  };
  for (const auto& c : failures) {
    const auto read = platform::read_file(c.path, 4999);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().kind, c.kind) << c.path;
    EXPECT_EQ(read.error().message, c.message) << c.path;
  }

  // A FIFO nobody writes to is refused at once instead of blocking the reader.
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto from_fifo = platform::read_file(fifo, 10);
  ASSERT_FALSE(from_fifo);
  EXPECT_EQ(from_fifo.error().kind, platform::FileError::Kind::NotRegular);
}

TEST(FileKind, WithAndWithoutFollowingLinks) {
  test_support::ScratchDir dir;
  const std::string file = dir.write_file("f", "x");
  const std::string folder = dir.make_dir("d");
  const std::string to_file = dir.path() + "/to-file";
  const std::string dangling = dir.path() + "/dangling";
  ASSERT_EQ(::symlink(file.c_str(), to_file.c_str()), 0);
  ASSERT_EQ(::symlink((dir.path() + "/none").c_str(), dangling.c_str()), 0);
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const struct {
    std::string path;
    platform::FileKind followed;
    platform::FileKind not_followed;
  } cases[] = {
      {file, platform::FileKind::Regular, platform::FileKind::Regular},
      {folder, platform::FileKind::Directory, platform::FileKind::Directory},
      {to_file, platform::FileKind::Regular, platform::FileKind::Link},
      {dangling, platform::FileKind::Missing, platform::FileKind::Link},
      {fifo, platform::FileKind::Other, platform::FileKind::Other},
      {dir.path() + "/none", platform::FileKind::Missing, platform::FileKind::Missing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::file_kind(c.path, true), c.followed) << c.path;
    EXPECT_EQ(platform::file_kind(c.path, false), c.not_followed) << c.path;
  }
  EXPECT_EQ(platform::canonical_path(to_file), file);
  EXPECT_EQ(platform::canonical_path(dangling), std::nullopt);
}

TEST(CreateDirectories, MakesMissingAncestors) {
  test_support::ScratchDir dir;
  // Succeeds when the tree is already present, a trailing slash included. Fails when a step is a
  // regular file, whether that is the last step or an ancestor.
  EXPECT_TRUE(platform::create_directories(dir.path() + "/a/b/c", 0777).has_value());
  EXPECT_TRUE(platform::create_directories(dir.path() + "/a/b/c/", 0777).has_value());  // already there
  dir.write_file("f", "");
  EXPECT_FALSE(platform::create_directories(dir.path() + "/f", 0777).has_value());
  EXPECT_FALSE(platform::create_directories(dir.path() + "/f/x", 0777).has_value());
  // A folder is not a regular file.
  EXPECT_TRUE(platform::is_file_or_directory(dir.path() + "/a/b/c"));
  EXPECT_TRUE(platform::is_regular_file(dir.path() + "/f"));
  EXPECT_FALSE(platform::is_regular_file(dir.path() + "/a"));
}

// Permission bits of what `path` names, a link not followed.
mode_t mode_bits(const std::string& path) {
  struct stat info {};
  // A path that cannot be examined yields 0, which no expected mode matches.
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every folder made is 0700 whatever the mask, even one that would close it to its owner;
// a folder that already stood there keeps its mode.
TEST(CreatePrivateDirectories, MakesEveryMissingFolder0700WhateverTheMask) {
  // The masks run from none to 0777, which would strip even the owner's bits under a plain mkdir.
  // The second call on the same path must also succeed.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    test_support::ScratchDir dir;
    const std::string kept = dir.make_dir("kept");
    ASSERT_EQ(::chmod(kept.c_str(), 0755), 0);
    {
      const test_support::ScopedUmask umask(mask);
      ASSERT_TRUE(platform::create_private_directories(kept + "/a/b").has_value());
      ASSERT_TRUE(platform::create_private_directories(kept + "/a/b").has_value());  // already there
    }
    // The existing ancestor keeps 0755: only folders the call creates are set to 0700.
    EXPECT_EQ(mode_bits(kept), 0755U);
    EXPECT_EQ(mode_bits(kept + "/a"), 0700U);
    EXPECT_EQ(mode_bits(kept + "/a/b"), 0700U);
  }
  test_support::ScratchDir dir;
  dir.write_file("f", "");
  // A regular file where a folder is wanted, at the last step or above it, is a failure.
  EXPECT_FALSE(platform::create_private_directories(dir.path() + "/f").has_value());
  EXPECT_FALSE(platform::create_private_directories(dir.path() + "/f/x").has_value());
}

// Reads a whole file as text; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReplaceFile, WritesThroughTheTemporaryAndRenames) {
  test_support::ScratchDir dir;
  const std::string target = dir.write_file("a.json", "old");
  // Afterwards the target holds the new content, and the temporary name no longer exists because
  // it was renamed onto the target.
  ASSERT_TRUE(platform::replace_file(target, dir.path() + "/a.tmp", "new"));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_NE(::access((dir.path() + "/a.tmp").c_str(), F_OK), 0);
}

TEST(ReplaceFile, LeftoverTemporaryIsReplaced) {
  test_support::ScratchDir dir;
  dir.write_file("a.tmp", "half written");
  // A stale temporary from an earlier run is overwritten rather than appended to, and the target
  // need not exist beforehand.
  ASSERT_TRUE(platform::replace_file(dir.path() + "/a.json", dir.path() + "/a.tmp", "whole"));
  EXPECT_EQ(slurp(dir.path() + "/a.json"), "whole");
}

TEST(ReplaceFile, TemporaryThatIsALinkNeverWritesItsTarget) {
  test_support::ScratchDir dir;
  const std::string victim = dir.write_file("victim", "precious");
  // The temporary name is a link to another file. The write must not go through it, so that file
  // keeps its content while the target still gets the new state.
  ASSERT_EQ(::symlink(victim.c_str(), (dir.path() + "/a.tmp").c_str()), 0);
  ASSERT_TRUE(platform::replace_file(dir.path() + "/a.json", dir.path() + "/a.tmp", "state"));
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(dir.path() + "/a.json"), "state");
}

TEST(ReplaceFile, RenameOverAFolderFailsAndLeavesTheNewContentInTheTemporary) {
  test_support::ScratchDir dir;
  // The target is a non-empty folder, so renaming onto it fails and the written content stays in
  // the temporary file.
  dir.make_dir("a.json/inside");
  const auto replaced = platform::replace_file(dir.path() + "/a.json", dir.path() + "/a.tmp", "state");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(slurp(dir.path() + "/a.tmp"), "state");
}

}  // namespace

namespace {

TEST(RemoveAndRenameFile, ReportWhetherTheyDidIt) {
  test_support::ScratchDir dir;
  const std::string file = dir.write_file("f", "x");
  // Both return false when the source is already gone: the second rename and the second remove
  // each find no file.
  EXPECT_TRUE(platform::rename_file(file, dir.path() + "/g"));
  EXPECT_FALSE(platform::rename_file(file, dir.path() + "/h"));
  EXPECT_TRUE(platform::remove_file(dir.path() + "/g"));
  EXPECT_FALSE(platform::remove_file(dir.path() + "/g"));
}

}  // namespace
