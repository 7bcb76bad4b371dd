#pragma once
// Temporary folders with real files, and a scoped HOME, for tests that read settings.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include "support/scoped_env.hpp"

namespace test_support {

// A fresh folder under the system temp folder, removed with everything in it.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vrel-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    root_ = std::filesystem::canonical(made != nullptr ? std::string(made) : pattern).string();
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Writes `content` to `relative`, creating the folders on the way.
  std::string write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path target = path(relative);
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    return target.string();
  }
  std::string mkdir(const std::string& relative) const {
    std::filesystem::create_directories(path(relative));
    return path(relative);
  }

 private:
  std::string root_;
};


}  // namespace test_support
