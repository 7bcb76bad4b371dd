#pragma once
// An exclusive advisory lock (flock) on a file, held for as long as its object lives.

#include <chrono>
#include <string>

#include <tl/expected.hpp>

#include "platform/io_error.hpp"
#include "platform/process.hpp"

namespace platform {

class FileLock {
 public:
  FileLock() noexcept = default;
  explicit FileLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  [[nodiscard]] bool held() const noexcept { return fd_.valid(); }
  // Closing the descriptor releases the lock.
  void release() noexcept { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// Opens `path` for reading and writing (created with mode 0666 before the umask when
// missing, never truncated, never through a symbolic link) and takes an exclusive lock,
// waiting while another holder keeps it. Gives up after `timeout` with kind `TimedOut`.
[[nodiscard]] tl::expected<FileLock, IoError> lock_file_exclusive(const std::string& path,
                                                                  std::chrono::milliseconds timeout);

}  // namespace platform
