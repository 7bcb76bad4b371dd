#include "platform/file_lock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/scoped_umask.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using platform::FileLock;

TEST(FileLock, CreatesFolderAndFileThenLocks) {
  test_support::ScratchDir dir;
  const std::string path = dir.path() + "/a/b/settings.lock";
  auto lock = FileLock::acquire(path, 100ms);
  ASSERT_TRUE(lock.has_value()) << lock.error().message;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 0);
}

// Under umask 000 a lock file of 0666 could be held by anyone: what the lock makes is
// private whatever the mask, and what stood there already keeps its mode.
TEST(FileLock, WhatItMakesIsPrivateWhateverTheMask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    test_support::ScratchDir dir;
    const std::string kept = dir.write_file("kept.lock", "");
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    {
      const test_support::ScopedUmask umask(mask);
      ASSERT_TRUE(FileLock::acquire(dir.path() + "/a/b/settings.lock", 100ms).has_value());
      ASSERT_TRUE(FileLock::acquire(kept, 100ms).has_value());
    }
    struct stat info {};
    for (const char* folder : {"/a", "/a/b"}) {
      ASSERT_EQ(::stat((dir.path() + folder).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0700U) << folder;
    }
    ASSERT_EQ(::stat((dir.path() + "/a/b/settings.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644U);
  }
}

TEST(FileLock, WaitsForAHolderAndGivesUpAtTheDeadline) {
  test_support::ScratchDir dir;
  const std::string path = dir.path() + "/x.lock";
  std::optional<FileLock> held;
  held.emplace(*FileLock::acquire(path, 100ms));

  // Each acquisition opens the file anew, so the lock conflicts within one process too.
  const auto start = std::chrono::steady_clock::now();
  auto second = FileLock::acquire(path, 150ms);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, platform::LockErrorKind::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);

  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    held.reset();
  });
  auto third = FileLock::acquire(path, 5s);
  releaser.join();
  EXPECT_TRUE(third.has_value());
}

TEST(FileLock, FolderThatCannotBeMade) {
  test_support::ScratchDir dir;
  dir.write_file("file", "");
  auto lock = FileLock::acquire(dir.path() + "/file/sub/x.lock", 10ms);
  ASSERT_FALSE(lock.has_value());
  EXPECT_NE(lock.error().kind, platform::LockErrorKind::TimedOut);
  EXPECT_EQ(lock.error().message, "Not a directory");
}

TEST(FileLock, FifoAtThePathIsNotWaitedOn) {
  test_support::ScratchDir dir;
  const std::string path = dir.path() + "/fifo.lock";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Whatever the answer, it comes without a writer or reader at the other end.
  (void)FileLock::acquire(path, 10ms);
}

}  // namespace

namespace {

TEST(FileLock, LinkAtThePathIsNeverFollowed) {
  // A link to a missing file, and one to an existing file: neither is created nor locked.
  test_support::ScratchDir dir;
  const std::string missing = dir.path() + "/elsewhere/created-by-the-lock";
  dir.make_dir("elsewhere");
  const std::string existing = dir.write_file("elsewhere/existing", "keep");
  for (const std::string& target : {missing, existing}) {
    const std::string path = dir.path() + "/settings.lock";
    (void)::unlink(path.c_str());
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    const auto lock = FileLock::acquire(path, 100ms);
    ASSERT_FALSE(lock.has_value()) << target;
    EXPECT_EQ(lock.error().kind, platform::LockErrorKind::Open) << target;
  }
  struct stat info {};
  EXPECT_NE(::stat(missing.c_str(), &info), 0);
  EXPECT_EQ(::stat(existing.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 4);
}

}  // namespace
