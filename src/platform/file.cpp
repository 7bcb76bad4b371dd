/*
 * Answers what a path names, when it changed, what a folder holds and its canonical form through
 * stat, lstat, opendir and realpath, and reads a regular file whole. read_regular_file opens
 * without blocking and checks the open descriptor with fstat. It then passes the descriptor, its
 * size and the limit to read_open_regular_file, and turns each failure into a FileReadError.
 * Closer closes the descriptor on every return.
 */
#include "platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/read_open.hpp"

namespace platform {

namespace {

FileReadError system_error(int error) {
  return {FileReadError::Kind::System, std::system_category().message(error)};
}

}  // namespace

FileKind file_kind(const std::string& path, bool follow_links) {
  struct stat info {};
  // Only lstat, used when links are not followed, can report a link.
  if ((follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return FileKind::Missing;
  if (S_ISREG(info.st_mode)) return FileKind::Regular;
  if (S_ISDIR(info.st_mode)) return FileKind::Directory;
  if (S_ISLNK(info.st_mode)) return FileKind::Link;
  return FileKind::Other;
}

std::optional<std::chrono::system_clock::time_point> modified_time(const std::string& path, bool follow_links) {
  struct stat info {};
  if ((follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return std::nullopt;
#if defined(__APPLE__)
  const timespec modified = info.st_mtimespec;
#else
  const timespec modified = info.st_mtim;
#endif
  // Seconds and nanoseconds are summed, then cast to the system clock's tick: 5 s and 250 ns give
  // 5'000'000'250 ns.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(modified.tv_sec) + std::chrono::nanoseconds(modified.tv_nsec)));
}

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<std::string> canonical_path(const std::string& path) {
  // With a null buffer realpath allocates the result, which is freed here once it is copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc)
  return out;
}

tl::expected<std::string, FileReadError> read_regular_file(const std::string& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return tl::unexpected(system_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat info {};
  // The checks use the open descriptor, so they describe the very file that is read.
  if (::fstat(fd, &info) != 0) return tl::unexpected(system_error(errno));
  if (!S_ISREG(info.st_mode)) return tl::unexpected(FileReadError{FileReadError::Kind::NotRegular, {}});
  const FileReadError too_large{FileReadError::Kind::TooLarge, {}};
  // A file over the limit is refused before any of it is read.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return tl::unexpected(too_large);

  auto text = read_open_regular_file(fd, static_cast<std::size_t>(info.st_size), max_bytes);
  if (!text) return tl::unexpected(text.error().too_large ? too_large : system_error(text.error().sys_errno));
  return std::move(*text);
}

}  // namespace platform
