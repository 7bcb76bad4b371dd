/*
 * Gives each test a fresh, uniquely named folder under the temporary directory, with links
 * resolved in its path, and removes it with all contents when the object ends. make_dir and
 * write_file create parents as needed. run_in runs a shell command inside a folder.
 */
#include "support/scratch_dir.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace test_support {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vrel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = std::filesystem::canonical(pattern).string();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::make_dir(const std::string& relative) const {
  const std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full);
  return full.string();
}

std::string ScratchDir::write_file(const std::string& relative, const std::string& text, bool executable) const {
  const std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full.parent_path());
  {
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Adds owner read, write and execute and keeps every other permission bit as it was.
  if (executable) {
    std::filesystem::permissions(full, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  }
  return full.string();
}

int run_in(const std::string& dir, const std::string& command) {
  // The folder is wrapped in single quotes. A signal death counts as -1, the same as a shell that
  // did not start.
  const std::string line = "cd '" + dir + "' && " + command;
  const int status = std::system(line.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace test_support
