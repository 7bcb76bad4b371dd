#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

tl::expected<AppendFile, OpenFileError> open_regular_for_append(const std::string& path, mode_t mode) {
  // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader; on a
  // regular file it changes nothing. O_NOCTTY: a terminal behind the path never becomes
  // the controlling one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    if (errno == ENOENT) return tl::unexpected(OpenFileError::Missing);
    if (errno == EISDIR) return tl::unexpected(OpenFileError::NotRegular);
    return tl::unexpected(OpenFileError::Other);
  }
  UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return tl::unexpected(OpenFileError::Other);
  if (!S_ISREG(st.st_mode)) return tl::unexpected(OpenFileError::NotRegular);
  return AppendFile{std::move(owned), static_cast<std::uintmax_t>(st.st_size)};
}

bool make_private_dirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_private_dirs(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool rename_file(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace platform
