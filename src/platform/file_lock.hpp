#pragma once
// Advisory exclusive locks on lock files, shared between processes.

#include <chrono>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace platform {

// An exclusive lock, held until the object goes (closing the descriptor releases it).
class FileLock {
 public:
  explicit FileLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() = default;

 private:
  UniqueFd fd_;
};

// Takes the exclusive lock on the regular file `path` (created 0600 when missing),
// waiting at most `patience` for a holder to let go; none when the file cannot be
// opened, is not a regular file, or stays locked. Opening never blocks.
[[nodiscard]] std::optional<FileLock> lock_exclusive(const std::string& path, std::chrono::milliseconds patience);

}  // namespace platform
