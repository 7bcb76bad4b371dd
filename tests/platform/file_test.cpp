/*
 * Exercises file_kind, with and without following symbolic links, along with canonical_path
 * resolution and read_regular_file with its size limit and error kinds. Each test builds its own
 * entries in a scratch folder: a regular file, a folder, a link to the file, a dangling link and a
 * FIFO.
 */
#include "platform/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/scratch_dir.hpp"

namespace platform {
namespace {

TEST(PlatformFile, KindsWithAndWithoutFollowingLinks) {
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
    FileKind followed;
    FileKind not_followed;
  } cases[] = {
      {file, FileKind::Regular, FileKind::Regular},
      {folder, FileKind::Directory, FileKind::Directory},
      {to_file, FileKind::Regular, FileKind::Link},
      {dangling, FileKind::Missing, FileKind::Link},
      {fifo, FileKind::Other, FileKind::Other},
      {dir.path() + "/none", FileKind::Missing, FileKind::Missing},
  };
  // Following a link reports what it points at, so a dangling one reads as Missing. Not following
  // reports Link for both kinds of link, and a FIFO is Other either way.
  for (const auto& c : cases) {
    EXPECT_EQ(file_kind(c.path, true), c.followed) << c.path;
    EXPECT_EQ(file_kind(c.path, false), c.not_followed) << c.path;
  }
  EXPECT_EQ(canonical_path(to_file), file);
  // canonical_path needs the target to exist, so a dangling link has no canonical form.
  EXPECT_EQ(canonical_path(dangling), std::nullopt);
}

TEST(PlatformFile, ReadsARegularFileWholeUpToItsLimit) {
  test_support::ScratchDir dir;
  const std::string text(5000, 'a');
  const std::string file = dir.write_file("f", text);
  // The limit is inclusive: 5000 bytes are read whole with a limit of 5000 and refused as TooLarge
  // with 4999.
  EXPECT_EQ(read_regular_file(file, 5000), text);
  EXPECT_EQ(read_regular_file(dir.write_file("empty", ""), 10), "");

  const auto too_large = read_regular_file(file, 4999);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, FileReadError::Kind::TooLarge);

  // A FIFO nobody writes to is refused at once instead of blocking the reader.
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto from_fifo = read_regular_file(fifo, 10);
  ASSERT_FALSE(from_fifo);
  EXPECT_EQ(from_fifo.error().kind, FileReadError::Kind::NotRegular);

  const auto missing = read_regular_file(dir.path() + "/none", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FileReadError::Kind::System);
  // A missing file surfaces as a System error carrying the system's message text.
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

}  // namespace
}  // namespace platform
