/*
 * Tests platform::append_to_private_file, which takes a folder path, a file name and the text to
 * append. Each case builds a layout in a fresh scratch folder, makes the call and ignores any
 * result. It then judges by what is on disk: the text must sit in a regular file at that path,
 * never in a link's target. The root-only test hands the file to another uid and checks it stays
 * untouched.
 */
#include "platform/write_all.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch_dir.hpp"

namespace {

// Reads the whole file in binary; a missing file gives an empty string, since the stream fails.
std::string appended_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The failure path's append reaches only a private folder of this user's and a regular file
// of this user's in it, never through a link.
TEST(AppendToPrivateFile, WritesOnlyIntoAPrivateFolderAndARegularFileOfTheUsers) {
  struct Case {
    const char* what;
    void (*arrange)(const test_support::ScratchDir& dir);  // makes "logs/" and maybe "logs/x.log"
    bool written;
  };
  const Case cases[] = {
      {"a private folder, the file made", [](const test_support::ScratchDir& dir) {
         std::filesystem::create_directory(dir.path() + "/logs");
         ::chmod((dir.path() + "/logs").c_str(), 0700);
       }, true},
      {"a private folder, the file there", [](const test_support::ScratchDir& dir) {
         // 0755 still counts as private; of these layouts only the 0777 folder, writable by
         // others, is refused.
         std::filesystem::create_directory(dir.path() + "/logs");
         ::chmod((dir.path() + "/logs").c_str(), 0755);
         dir.write_file("logs/x.log", "");
       }, true},
      {"a folder others can write to", [](const test_support::ScratchDir& dir) {
         std::filesystem::create_directory(dir.path() + "/logs");
         ::chmod((dir.path() + "/logs").c_str(), 0777);
       }, false},
      {"the folder is a link", [](const test_support::ScratchDir& dir) {
         std::filesystem::create_directory(dir.path() + "/real");
         ::chmod((dir.path() + "/real").c_str(), 0700);
         // The link points at a folder that would itself be accepted, so only the link is the
         // reason for refusal.
         std::filesystem::create_directory_symlink(dir.path() + "/real", dir.path() + "/logs");
       }, false},
      {"the file is a link", [](const test_support::ScratchDir& dir) {
         std::filesystem::create_directory(dir.path() + "/logs");
         ::chmod((dir.path() + "/logs").c_str(), 0700);
         dir.write_file("elsewhere", "");
         // The check after the call shows that nothing went through the link into "elsewhere".
         std::filesystem::create_symlink(dir.path() + "/elsewhere", dir.path() + "/logs/x.log");
       }, false},
      {"the file is a folder", [](const test_support::ScratchDir& dir) {
         std::filesystem::create_directories(dir.path() + "/logs/x.log");
         ::chmod((dir.path() + "/logs").c_str(), 0700);
       }, false},
      {"no folder", [](const test_support::ScratchDir&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new scratch folder, so no layout carries over.
    test_support::ScratchDir dir;
    c.arrange(dir);
    const std::string folder = dir.path() + "/logs";
    platform::append_to_private_file(folder.c_str(), "x.log", "line\n");
    const std::string file = folder + "/x.log";
    // symlink_status does not follow a link, so a link at x.log never counts as a regular file,
    // whatever its target holds.
    EXPECT_EQ(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)) && appended_text(file) == "line\n",
              c.written);
    if (std::filesystem::exists(dir.path() + "/elsewhere")) {
      EXPECT_EQ(appended_text(dir.path() + "/elsewhere"), "");
    }
  }
}

TEST(AppendToPrivateFile, LeavesAFileOfAnotherUserAlone) {
  // Changing a file's owner needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  test_support::ScratchDir dir;
  const std::string folder = dir.make_dir("logs");
  ::chmod(folder.c_str(), 0700);
  const std::string file = dir.write_file("logs/x.log", "");
  // Gives the file to another uid and gid while the folder stays the caller's.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  platform::append_to_private_file(folder.c_str(), "x.log", "line\n");
  EXPECT_EQ(appended_text(file), "");
}

}  // namespace
