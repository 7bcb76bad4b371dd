/*
 * Lists live processes with their parent, start time in Unix seconds and real and effective user
 * ids, and reads one process's argument list. On Linux it walks the numeric entries of /proc,
 * takes state, parent and start ticks from each stat file and the uids from each status file, and
 * turns start ticks into seconds using the boot time from /proc/stat and the clock-tick rate. On
 * macOS it reads kinfo_proc records through sysctl. Ended but unreaped processes are left out on
 * both, and anything unreadable gives a shorter table or no value rather than an error.
 */
#include "platform/process_table.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#if defined(__APPLE__)
#include <sys/proc.h>
#include <sys/sysctl.h>
#include <sys/types.h>
#else
#include <dirent.h>
#endif

namespace platform {

namespace {

#if !defined(__APPLE__)

// Reads a small /proc file whole (at most `limit` bytes).
std::optional<std::string> read_proc_file(const char* path, std::size_t limit) {
  // Only EINTR is retried; any other failure, such as a process that vanished or a denied path,
  // gives no value.
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buf[4096];
  // The limit is checked before each read, so the content can pass it by less than one buffer; a
  // read error after some data still returns what was read.
  while (content.size() < limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Seconds since 1970 at which the system booted ("btime" of /proc/stat); 0 when unknown.
std::uint64_t boot_time_unix() {
  // The "intr" line before "btime" can be long on large machines.
  const auto stat = read_proc_file("/proc/stat", std::size_t{1} << 20);
  if (!stat) return 0;
  const std::string_view text = *stat;
  const auto at = text.find("\nbtime ");
  if (at == std::string_view::npos) return 0;
  // 7 is the length of "\nbtime ", so the value starts right after the key.
  std::string_view value = text.substr(at + 7);
  value = value.substr(0, value.find('\n'));
  std::uint64_t seconds = 0;
  return parse_number(value, seconds) ? seconds : 0;
}

// The entry of a live process from its /proc/<pid>/stat line.
std::optional<ProcessEntry> parse_stat(std::uint32_t pid, std::string_view stat, std::uint64_t boot_unix,
                                       long ticks_per_second) {
  const std::optional<ProcStat> parsed = parse_proc_stat(stat);
  if (!parsed || parsed->ended) return std::nullopt;  // ended, not reaped
  ProcessEntry entry;
  entry.pid = pid;
  entry.parent = parsed->parent.value_or(0);
  // Start ticks count from boot: 12345 ticks at 100 per second add 123 seconds to the boot time,
  // the fraction dropped by integer division. Without a boot time, tick rate or tick count the
  // field is left as constructed.
  if (boot_unix != 0 && ticks_per_second > 0 && parsed->start_ticks) {
    entry.start_unix = boot_unix + *parsed->start_ticks / static_cast<std::uint64_t>(ticks_per_second);
  }
  return entry;
}

// The real and effective user ids from the "Uid:" line of /proc/<pid>/status.
void parse_status_uids(std::string_view status, ProcessEntry& entry) {
  const auto at = status.find("\nUid:");
  if (at == std::string_view::npos) return;
  // 5 skips "\nUid:"; the line lists real, effective, saved and filesystem ids, and only the first
  // two are taken.
  std::string_view line = status.substr(at + 5);
  line = line.substr(0, line.find('\n'));
  std::uint32_t ids[2] = {0, 0};
  std::size_t count = 0;
  while (count < 2 && !line.empty()) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = line.find_first_of(" \t");
    // A field that is not a number abandons the line and leaves both uid fields untouched.
    if (!parse_number(line.substr(0, end), ids[count])) return;
    ++count;
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  if (count < 2) return;
  entry.real_uid = ids[0];
  entry.effective_uid = ids[1];
}

std::optional<ProcessEntry> read_linux_process(std::uint32_t pid, std::uint64_t boot_unix, long ticks) {
  char path[48];
  // A 32-bit pid has at most 10 digits, well within 30 chars; the "/proc/<pid>" prefix length is
  // kept so the same string is reused for the status path.
  const auto written = std::to_chars(path, path + 30, pid);
  std::string p = "/proc/";
  p.append(path, written.ptr);
  const std::size_t folder_length = p.size();
  p += "/stat";
  const auto stat = read_proc_file(p.c_str(), 8192);
  if (!stat) return std::nullopt;
  auto entry = parse_stat(pid, *stat, boot_unix, ticks);
  if (!entry) return entry;
  p.resize(folder_length);
  p += "/status";
  // An unreadable status file still returns the entry, just without uids.
  if (const auto status = read_proc_file(p.c_str(), 16384)) parse_status_uids(*status, *entry);
  return entry;
}

#else

std::optional<ProcessEntry> entry_of(const kinfo_proc& info) {
  if (info.kp_proc.p_stat == SZOMB) return std::nullopt;
  ProcessEntry entry;
  entry.pid = static_cast<std::uint32_t>(info.kp_proc.p_pid);
  entry.parent = static_cast<std::uint32_t>(info.kp_eproc.e_ppid);
  const auto seconds = info.kp_proc.p_starttime.tv_sec;
  entry.start_unix = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  entry.real_uid = static_cast<std::uint32_t>(info.kp_eproc.e_pcred.p_ruid);
  entry.effective_uid = static_cast<std::uint32_t>(info.kp_eproc.e_ucred.cr_uid);
  return entry;
}

#endif

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  // The command name in parentheses may itself hold spaces or ')', so the last ')' marks its end;
  // +2 skips ") " to the state field.
  const auto close = line.rfind(')');
  if (close == std::string_view::npos || close + 2 > line.size()) return std::nullopt;
  std::string_view rest = line.substr(close + 2);
  // Fields from the state (field 3) on; the parent is field 4, the start time field 22.
  std::string_view fields[20];
  std::size_t count = 0;
  // Fields split on single spaces: fields[0] is the state, fields[1] the parent, fields[19] the
  // start time. A line with fewer than 20 fields is rejected.
  while (count < 20 && !rest.empty()) {
    const auto blank = rest.find(' ');
    fields[count++] = rest.substr(0, blank);
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  if (count < 20) return std::nullopt;
  ProcStat stat;
  stat.ended = fields[0] == "Z" || fields[0] == "X" || fields[0] == "x";
  std::uint32_t parent = 0;
  // An unparsable parent or start time leaves that optional empty instead of failing the line.
  if (parse_number(fields[1], parent)) stat.parent = parent;
  std::uint64_t start_ticks = 0;
  if (parse_number(fields[19], start_ticks)) stat.start_ticks = start_ticks;
  return stat;
}

std::vector<ProcessEntry> read_process_table() {
  std::vector<ProcessEntry> table;
#if !defined(__APPLE__)
  const std::uint64_t boot_unix = boot_time_unix();
  const long ticks = ::sysconf(_SC_CLK_TCK);
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return table;
  while (const dirent* item = ::readdir(dir)) {
    std::uint32_t pid = 0;
    // Skips non-numeric entries such as "self" and any name that does not parse as a pid.
    if (!parse_number(std::string_view(item->d_name), pid) || pid == 0) continue;
    // A process that ends between readdir and the reads is simply absent.
    if (auto entry = read_linux_process(pid, boot_unix, ticks)) table.push_back(*entry);
  }
  ::closedir(dir);
#else
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0};
  // The table can grow between sizing and reading it: leave room and retry.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::size_t size = 0;
    if (::sysctl(mib, 4, nullptr, &size, nullptr, 0) != 0) return table;
    // Headroom of an eighth plus 16 records: 800 reported records give room for 916.
    size += size / 8 + sizeof(kinfo_proc) * 16;
    std::vector<kinfo_proc> procs(size / sizeof(kinfo_proc));
    size = procs.size() * sizeof(kinfo_proc);
    if (::sysctl(mib, 4, procs.data(), &size, nullptr, 0) != 0) {
      // ENOMEM means the table outgrew the buffer; after four such attempts the table is returned
      // empty.
      if (errno == ENOMEM) continue;
      return table;
    }
    procs.resize(size / sizeof(kinfo_proc));
    for (const kinfo_proc& info : procs) {
      if (auto entry = entry_of(info)) table.push_back(*entry);
    }
    break;
  }
#endif
  return table;
}

std::optional<ProcessEntry> read_process(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
#if !defined(__APPLE__)
  return read_linux_process(pid, boot_time_unix(), ::sysconf(_SC_CLK_TCK));
#else
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  kinfo_proc info{};
  std::size_t size = sizeof info;
  // A size of 0 means no process has that pid.
  if (::sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return std::nullopt;
  return entry_of(info);
#endif
}

std::optional<std::vector<std::string>> read_process_arguments(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::vector<std::string> arguments;
#if !defined(__APPLE__)
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  const auto content = read_proc_file(path.c_str(), std::size_t{1} << 20);
  if (!content) return std::nullopt;
  std::string_view rest = *content;
  // Arguments are NUL-separated with a trailing NUL: "a\0b\0" gives {"a", "b"}, because the loop
  // stops when nothing follows the last NUL. Empty content gives an empty list, not no value.
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    arguments.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
#else
  // KERN_PROCARGS2: argc (int), the executable path, padding NULs, then argc arguments.
  int max_mib[2] = {CTL_KERN, KERN_ARGMAX};
  int arg_max = 0;
  std::size_t arg_max_size = sizeof arg_max;
  if (::sysctl(max_mib, 2, &arg_max, &arg_max_size, nullptr, 0) != 0 || arg_max <= 0) return std::nullopt;
  // The buffer is sized by the system's argument-space maximum so one call can return everything.
  std::string buffer(static_cast<std::size_t>(arg_max), '\0');
  int mib[3] = {CTL_KERN, KERN_PROCARGS2, static_cast<int>(pid)};
  std::size_t size = buffer.size();
  if (::sysctl(mib, 3, buffer.data(), &size, nullptr, 0) != 0 || size < sizeof(int)) return std::nullopt;
  int argc = 0;
  std::memcpy(&argc, buffer.data(), sizeof argc);
  std::string_view rest(buffer.data() + sizeof argc, size - sizeof argc);
  const auto path_end = rest.find('\0');
  if (path_end == std::string_view::npos) return std::nullopt;
  // This leaves the path's terminating NUL in front, which the next loop strips together with the
  // padding.
  rest.remove_prefix(path_end);
  while (!rest.empty() && rest.front() == '\0') rest.remove_prefix(1);
  // argc bounds the loop because the environment strings follow the arguments in the same buffer.
  for (int i = 0; i < argc && !rest.empty(); ++i) {
    const auto nul = rest.find('\0');
    arguments.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
#endif
  return arguments;
}

}  // namespace platform
