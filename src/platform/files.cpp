#include "platform/files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string_view>

namespace platform {

std::optional<std::string> path_of_open_file(int fd) {
  if (fd < 0) return std::nullopt;
  char buffer[PATH_MAX];
#if defined(__linux__)
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  const std::string_view path(buffer, static_cast<std::size_t>(n));
#elif defined(F_GETPATH)
  if (::fcntl(fd, F_GETPATH, buffer) == -1) return std::nullopt;
  const std::string_view path(buffer);
#else
  return std::nullopt;
#endif
  // Only an absolute path names the file; a removed file's link ends in " (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (path.size() >= kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted) return std::nullopt;
  return std::string(path);
}

}  // namespace platform
