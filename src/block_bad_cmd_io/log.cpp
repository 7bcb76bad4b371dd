#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "block_bad_cmd_io/io.hpp"
#include "platform/clock.hpp"
#include "platform/user.hpp"
#include "platform/write_all.hpp"

namespace block_bad_cmd_io {

namespace {

// Creates `dir` and its missing ancestors. The log holds whole commands, which can
// carry secrets, so folders we create are private to the user.
bool make_private_dirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_private_dirs(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

int open_log(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

std::string log_path_under(std::string_view home) {
  std::string path(home);
  if (path.empty() || path.back() != '/') path += '/';
  return path + ".vrel/tools/hooks/block-bad-cmd.log";
}

void append_log(std::string_view entry) {
  const auto home = platform::home_dir();
  if (!home) return;
  const std::string path = log_path_under(*home);

  // The log is examined through the open file; a log that cannot be opened may lack its
  // folder, which is made then.
  int fd = open_log(path);
  if (fd < 0) {
    if (!make_private_dirs(path.substr(0, path.find_last_of('/')))) return;
    fd = open_log(path);
    if (fd < 0) return;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) >= kLogRotateBytes) {
    ::close(fd);
    const std::string previous = path + ".1";
    (void)::unlink(previous.c_str());
    (void)::rename(path.c_str(), previous.c_str());
    fd = open_log(path);
    if (fd < 0) return;
  }
  static const pid_t pid = ::getpid();  // the hook never forks without exec
  std::string line = "[" + std::to_string(platform::unix_seconds()) + "] pid=" +
                     std::to_string(pid) + " ";
  line.append(entry);
  line += '\n';
  platform::write_all(fd, line);  // one write, so concurrent runs rarely interleave
  ::close(fd);
}

}  // namespace block_bad_cmd_io
