#pragma once
// An exclusive advisory lock (flock) on a lock file, held until the object goes away.

#include <chrono>
#include <string>

#include <tl/expected.hpp>

#include "platform/process.hpp"

namespace platform {

enum class LockErrorKind {
  CreateFolder,  // the lock file's folder could not be made
  Open,          // the lock file could not be opened or created
  Lock,          // flock failed
  TimedOut,      // another process held the lock for the whole wait
};

struct LockError {
  LockErrorKind kind = LockErrorKind::Lock;
  int sys_errno = 0;
  std::string message;  // the system's error text, or ours for a time-out
};

class [[nodiscard]] FileLock {
 public:
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() = default;  // closing the file releases the lock

  // Opens `path` for reading and writing (never truncated; when missing, created with mode
  // 0600 and its missing folders with 0700, exactly, whatever the file-creation mask) and
  // takes an exclusive lock on it, waiting while another process holds it, at most
  // `max_wait`. A lock released within the wait is taken within a few milliseconds.
  // A link at the path is refused (never followed).
  static tl::expected<FileLock, LockError> acquire(const std::string& path, std::chrono::milliseconds max_wait);

  // Takes the lock on a file the caller opened, waiting as `acquire` does.
  static tl::expected<FileLock, LockError> lock(UniqueFd fd, std::chrono::milliseconds max_wait);

  // Releases the lock now rather than when the object goes away.
  void release() noexcept { fd_.reset(); }

 private:
  explicit FileLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace platform
