#include "platform/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_umask.hpp"
#include "support/scratch_dir.hpp"

namespace {

using platform::Folder;

// Permission bits of what `path` names, a link not followed.
mode_t entry_mode(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FolderOpenAppend, RegularFilesOnlyNeverThroughALinkAndNeverWaits) {
  test_support::ScratchDir dir;
  auto folder = Folder::open(dir.path());
  ASSERT_TRUE(folder.has_value());

  auto created = folder->open_append("a.log", 0600);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ(created->size, 0U);
  EXPECT_EQ(created->uid, ::geteuid());
  ASSERT_EQ(::write(created->fd.get(), "abc", 3), 3);
  auto again = folder->open_append("a.log", 0600);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->size, 3U);
  ASSERT_EQ(::write(again->fd.get(), "d", 1), 1);
  EXPECT_EQ(whole_file(dir.path() + "/a.log"), "abcd");

  // A FIFO: without a reader the open fails at once, with one it is opened and refused.
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(folder->open_append("fifo", 0600).error().sys_errno, ENXIO);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto to_fifo = folder->open_append("fifo", 0600);
  ASSERT_FALSE(to_fifo.has_value());
  EXPECT_EQ(to_fifo.error().kind, platform::FileError::Kind::NotRegular);
  EXPECT_EQ(to_fifo.error().message, "not a regular file");
  ::close(reader);

  dir.make_dir("sub");
  EXPECT_EQ(folder->open_append("sub", 0600).error().message, "Is a directory");
  EXPECT_EQ(folder->open_append("../a.log", 0600).error().sys_errno, EINVAL);

  // Links are refused, whatever they lead to; what they lead to is neither written nor made.
  std::filesystem::create_symlink("/dev/null", dir.path() + "/null");
  std::filesystem::create_symlink(dir.path() + "/a.log", dir.path() + "/link.log");
  std::filesystem::create_symlink(dir.path() + "/made-through-a-link", dir.path() + "/dangling.log");
  for (const char* name : {"null", "link.log", "dangling.log"}) {
    EXPECT_EQ(folder->open_append(name, 0600).error().sys_errno, ELOOP) << name;
  }
  EXPECT_EQ(whole_file(dir.path() + "/a.log"), "abcd");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/made-through-a-link"));
}

// A file made is exactly 0600 whatever the mask (under 0277 it could not even be written
// again otherwise); a file that stood there keeps the mode its owner gave it.
TEST(FolderOpenAppend, MakesTheModeAskedForWhateverTheMask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    test_support::ScratchDir dir;
    const std::string kept = dir.write_file("kept.log", "");
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder.has_value());
    const test_support::ScopedUmask umask(mask);
    ASSERT_TRUE(folder->open_append("new.log", 0600).has_value());
    ASSERT_TRUE(folder->open_append("kept.log", 0600).has_value());
    EXPECT_EQ(entry_mode(dir.path() + "/new.log"), 0600U);
    EXPECT_EQ(entry_mode(kept), 0644U);
  }
}

TEST(FolderOpenLockFile, TheRuleSaysWhetherTheMaskApplies) {
  test_support::ScratchDir dir;
  auto folder = Folder::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  {
    const test_support::ScopedUmask umask(0);
    ASSERT_TRUE(folder->open_lock_file("exact.lock", 0600, platform::ModeRule::Exact).has_value());
  }
  {
    const test_support::ScopedUmask umask(022);
    ASSERT_TRUE(folder->open_lock_file("masked.lock", 0666).has_value());
  }
  EXPECT_EQ(entry_mode(dir.path() + "/exact.lock"), 0600U);
  EXPECT_EQ(entry_mode(dir.path() + "/masked.lock"), 0644U);
  std::filesystem::create_symlink(dir.path() + "/exact.lock", dir.path() + "/link.lock");
  EXPECT_FALSE(folder->open_lock_file("link.lock", 0600, platform::ModeRule::Exact).has_value());
}

// Without following links, a link at the last step is refused; one at an earlier step
// still leads on (the caller checks the folder it got).
TEST(FolderOpen, WithoutFollowingLinksRefusesALinkAtTheLastStep) {
  test_support::ScratchDir dir;
  dir.make_dir("real/inner");
  std::filesystem::create_directory_symlink(dir.path() + "/real", dir.path() + "/link");
  EXPECT_TRUE(Folder::open(dir.path() + "/link", true).has_value());
  EXPECT_FALSE(Folder::open(dir.path() + "/link", false).has_value());
  EXPECT_TRUE(Folder::open(dir.path() + "/link/inner", false).has_value());
  EXPECT_TRUE(Folder::open(dir.path() + "/real", false).has_value());
}

TEST(FolderRename, ReplacesTheTargetInsideTheFolder) {
  test_support::ScratchDir dir;
  dir.write_file("a", "new");
  dir.write_file("b", "old");
  auto folder = Folder::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->rename("a", "b"));
  EXPECT_EQ(whole_file(dir.path() + "/b"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/a"));
  EXPECT_FALSE(folder->rename("a", "b"));
  EXPECT_FALSE(folder->rename("b", "../c"));
}

}  // namespace
