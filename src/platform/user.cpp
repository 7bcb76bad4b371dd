/*
 * Answers questions about the running process and its user from the operating system: the home
 * folder from the account entry, process and user ids, signalling, the executable's path and the
 * current directory. The functions share no state, and a failure becomes an empty optional or
 * false rather than an error. The home folder comes from the system account lookup, or, in a
 * static non-Apple build, from parsing the local account database line by line.
 */
#include "platform/user.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <pwd.h>
#elif !defined(VREL_STATIC_BUILD)
#include <pwd.h>
#endif

namespace platform {

#if !defined(__APPLE__) && defined(VREL_STATIC_BUILD)
namespace {
// Far beyond any local account database; a larger one is not read.
constexpr std::size_t kMaxAccountDatabaseBytes = std::size_t{64} * 1024 * 1024;
}  // namespace
#endif

// Only a leading slash is checked. An empty view fails too, because starts_with is false on an
// empty view.
bool is_home_path(std::string_view path) noexcept { return path.starts_with('/'); }

std::optional<std::string> account_home_dir() {
#if defined(__APPLE__) || !defined(VREL_STATIC_BUILD)
  // 16384 bytes must hold all the strings of one account entry. When it is too small, getpwuid_r
  // returns ERANGE and the home folder counts as unknown.
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* result = nullptr;
  // getpwuid_r returns 0 with a null result when no entry exists, so both the return value and the
  // result pointer are checked.
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr || !is_home_path(result->pw_dir)) {
    return std::nullopt;
  }
  return std::string(result->pw_dir);
#else
  // A static glibc binary cannot load the name-service modules, so read the local
  // account database directly.
  const auto database = read_file("/etc/passwd", kMaxAccountDatabaseBytes);
  if (!database) return std::nullopt;
  // The uid is compared as decimal text against the third field, so "501" matches uid 501.
  const std::string uid = std::to_string(getuid());
  std::string_view lines = *database;
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    // Consumes the line and its newline. A last line without a newline consumes the rest, which
    // ends the loop.
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    // Splits on every colon: "a::b" gives three fields with an empty middle one, and a line
    // without a colon gives one field.
    for (;;) {
      const auto colon = rest.find(':');
      fields.push_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // An entry has at least seven fields, with the uid at index 2 and the home at index 5. The
    // first matching line wins, and shorter lines are passed over.
    if (fields.size() >= 7 && fields[2] == uid && is_home_path(fields[5])) return std::string(fields[5]);
  }
  return std::nullopt;
#endif
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }
std::uint32_t parent_process_id() { return static_cast<std::uint32_t>(::getppid()); }
std::uint32_t real_user_id() { return static_cast<std::uint32_t>(::getuid()); }
std::uint32_t effective_user_id() { return static_cast<std::uint32_t>(::geteuid()); }

bool signal_process(std::uint32_t pid, int signal) { return ::kill(static_cast<pid_t>(pid), signal) == 0; }

std::optional<std::string> current_executable_path() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // With a size of 0, the call fails and stores the needed size, terminator included, in `size`.
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
  // Cuts the string at the first NUL, which drops the terminator and any unused bytes.
  path.resize(std::char_traits<char>::length(path.c_str()));
  return path;
#else
  std::string buf(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink adds no terminator and truncates without saying so. A result that fills the whole
  // 4096 bytes may be cut, so it counts as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
#endif
}

std::optional<std::string> current_dir() {
  std::string buf(4096, '\0');
  // The buffer grows 4096, 16384, 65536, then 262144 bytes. After the fourth ERANGE the function
  // gives up, and any other error stops it at once.
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) return std::nullopt;
    buf.assign(buf.size() * 4, '\0');
  }
  return std::nullopt;
}

}  // namespace platform
