#include "platform/file_lock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;

TEST(FileLock, SecondHolderWaitsAndTimesOut) {
  test_support::ScratchDir dir;
  const std::string path = dir.path() + "/daemon.lock";
  auto first = platform::lock_file_exclusive(path, 1s);
  ASSERT_TRUE(first) << first.error().message;
  const auto began = std::chrono::steady_clock::now();
  auto second = platform::lock_file_exclusive(path, 150ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, platform::IoErrorKind::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 150ms);
  first->release();
  EXPECT_TRUE(platform::lock_file_exclusive(path, 150ms));
}

TEST(FileLock, CreatesTheFileWithoutTruncatingIt) {
  test_support::ScratchDir dir;
  const std::string path = dir.write_file("daemon.lock", "kept");
  ASSERT_TRUE(platform::lock_file_exclusive(path, 1s));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  ASSERT_TRUE(platform::lock_file_exclusive(dir.path() + "/new.lock", 1s));
  EXPECT_EQ(::access((dir.path() + "/new.lock").c_str(), F_OK), 0);
}

TEST(FileLock, LinkInPlaceOfTheLockFileIsRefused) {
  test_support::ScratchDir dir;
  ASSERT_EQ(::symlink((dir.path() + "/elsewhere").c_str(), (dir.path() + "/daemon.lock").c_str()), 0);
  EXPECT_FALSE(platform::lock_file_exclusive(dir.path() + "/daemon.lock", 100ms));
  EXPECT_NE(::access((dir.path() + "/elsewhere").c_str(), F_OK), 0);
}

}  // namespace
