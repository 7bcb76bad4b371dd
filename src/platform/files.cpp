#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

// Closes a descriptor on every path out of a function.
class FdCloser {
 public:
  explicit FdCloser(int fd) noexcept : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Closes now and reports the result (a failed close can mean lost data on write).
  int close_now() noexcept {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int open_exclusive(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

tl::expected<std::string, IoError> read_file(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(IoError::from_errno(errno));
  FdCloser closer(fd);
  std::string content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(IoError::from_errno(errno));
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

tl::expected<void, IoError> create_dir_all(const std::string& path) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return tl::unexpected(IoError::from_errno(EEXIST));
  }
  // Create the ancestors first, then this folder; a folder that another process creates
  // meanwhile is success.
  std::string::size_type end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};  // only slashes: the root
  const std::string trimmed = path.substr(0, end + 1);
  const std::string::size_type slash = trimmed.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto parent = create_dir_all(trimmed.substr(0, slash)); !parent) return parent;
  }
  if (::mkdir(trimmed.c_str(), 0777) == 0) return {};
  const int err = errno;
  if (err == EEXIST && ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return tl::unexpected(IoError::from_errno(err));
}

tl::expected<void, IoError> replace_file(const std::string& target, const std::string& temp_path,
                                         std::string_view content) {
  int fd = open_exclusive(temp_path);
  if (fd < 0 && errno == EEXIST) {
    // A leftover of an earlier failed write (or something planted there): unlink removes
    // the entry itself, never what a link points to.
    if (::unlink(temp_path.c_str()) != 0 && errno != ENOENT) return tl::unexpected(IoError::from_errno(errno));
    fd = open_exclusive(temp_path);
  }
  if (fd < 0) return tl::unexpected(IoError::from_errno(errno));
  FdCloser closer(fd);
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(IoError::from_errno(errno));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (closer.close_now() != 0 && errno != EINTR) return tl::unexpected(IoError::from_errno(errno));
  if (std::rename(temp_path.c_str(), target.c_str()) == 0) return {};
  (void)::unlink(target.c_str());
  if (std::rename(temp_path.c_str(), target.c_str()) == 0) return {};
  return tl::unexpected(IoError::from_errno(errno));
}

}  // namespace platform
