#pragma once
// A fresh folder under the temporary directory, removed with everything in it.

#include <string>

namespace test_support {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The folder with symbolic links resolved (as git reports it).
  [[nodiscard]] const std::string& path() const { return path_; }
  // Creates `relative` (and its parents) inside the folder; gives its full path.
  std::string make_dir(const std::string& relative) const;
  // Writes `text` to `relative`; gives its full path.
  std::string write_file(const std::string& relative, const std::string& text, bool executable = false) const;

 private:
  std::string path_;
};

// Runs `command` through /bin/sh in `dir`; gives its exit status (-1 when it did not run).
int run_in(const std::string& dir, const std::string& command);

}  // namespace test_support
