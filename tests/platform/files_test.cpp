#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

class OpenFilePath : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vrel-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    fs::create_directories(root_ / "real");
    std::ofstream(root_ / "real" / "settings.json") << "{}";
    fs::create_directory_symlink(root_ / "real", root_ / "linked");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(OpenFilePath, NamesTheFileWithLinksResolved) {
  for (const char* relative : {"real/settings.json", "linked/settings.json", "linked/../real/settings.json"}) {
    const int fd = ::open((root_ / relative).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << relative;
    const auto path = path_of_open_file(fd);
    ::close(fd);
#if defined(__linux__) || defined(F_GETPATH)
    ASSERT_TRUE(path.has_value()) << relative;
    EXPECT_EQ(*path, (root_ / "real" / "settings.json").string()) << relative;
#endif
  }
}

TEST_F(OpenFilePath, NothingForARemovedFileOrABadDescriptor) {
  const int fd = ::open((root_ / "real" / "settings.json").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::remove(root_ / "real" / "settings.json");
  EXPECT_FALSE(path_of_open_file(fd).has_value());
  ::close(fd);
  EXPECT_FALSE(path_of_open_file(-1).has_value());
  EXPECT_FALSE(path_of_open_file(fd).has_value());  // closed by now
}

}  // namespace
}  // namespace platform
