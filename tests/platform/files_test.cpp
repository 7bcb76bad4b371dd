#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/file_lock.hpp"
#include "support/scratch_dir.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(PlatformFiles, OpensRegularFilesForAppendingAndRefusesTheRest) {
  test_support::ScratchDir dir;
  const std::string log = dir.path() + "/a.log";

  auto created = open_regular_for_append(log, 0600);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->size, 0U);
  ASSERT_EQ(::write(created->fd.get(), "abc", 3), 3);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  auto again = open_regular_for_append(log, 0600);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->size, 3U);
  // Opened without waiting, but appending stays blocking-free for a regular file.
  EXPECT_EQ(::write(again->fd.get(), "d", 1), 1);

  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(open_regular_for_append(fifo, 0600).error(), OpenFileError::Other);  // no reader: not waited for
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(open_regular_for_append(fifo, 0600).error(), OpenFileError::NotRegular);
  ::close(reader);

  const std::string device_link = dir.path() + "/null";
  std::filesystem::create_symlink("/dev/null", device_link);
  EXPECT_EQ(open_regular_for_append(device_link, 0600).error(), OpenFileError::NotRegular);
  EXPECT_EQ(open_regular_for_append(dir.path(), 0600).error(), OpenFileError::NotRegular);
  EXPECT_EQ(open_regular_for_append(dir.path() + "/missing/a.log", 0600).error(), OpenFileError::Missing);

  const std::string file_link = dir.path() + "/link.log";
  std::filesystem::create_symlink(log, file_link);
  auto through_link = open_regular_for_append(file_link, 0600);
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(through_link->size, 4U);
}

TEST(PlatformFiles, MakesPrivateFoldersAndMovesFiles) {
  test_support::ScratchDir dir;
  const std::string deep = dir.path() + "/a/b/c";
  ASSERT_TRUE(make_private_dirs(deep));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  EXPECT_TRUE(make_private_dirs(deep));
  const std::string file = dir.write_file("a/f", "x");
  EXPECT_FALSE(make_private_dirs(file));

  EXPECT_TRUE(rename_file(file, deep + "/g"));
  EXPECT_FALSE(rename_file(file, deep + "/h"));
  EXPECT_TRUE(remove_file(deep + "/g"));
  EXPECT_FALSE(remove_file(deep + "/g"));
}

TEST(PlatformFileLock, OneHolderAtATimeAndOthersWaitOnlySoLong) {
  test_support::ScratchDir dir;
  const std::string path = dir.path() + "/x.lock";
  auto first = lock_exclusive(path, 0ms);
  ASSERT_TRUE(first.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);

  // Another open of the lock file conflicts, also within one process.
  EXPECT_FALSE(lock_exclusive(path, 50ms).has_value());
  FileLock moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(lock_exclusive(path, 0ms).has_value());
  { FileLock gone = std::move(moved); }
  EXPECT_TRUE(lock_exclusive(path, 0ms).has_value());

  // Only a regular file serves as a lock file; opening never waits.
  const std::string fifo = dir.path() + "/fifo.lock";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(lock_exclusive(fifo, 0ms).has_value());
  EXPECT_FALSE(lock_exclusive(dir.path(), 0ms).has_value());
}

}  // namespace
}  // namespace platform
