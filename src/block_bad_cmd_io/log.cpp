#include <unistd.h>

#include <optional>

#include "block_bad_cmd_io/io.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/user.hpp"
#include "platform/write_all.hpp"

namespace block_bad_cmd_io {

namespace {

using platform::AppendFile;
using platform::FileError;

// How long a run at the size edge waits for another run's rotation before it appends to
// the log as it stands.
constexpr std::chrono::milliseconds kRotationPatience{1000};

// The log holds whole commands, which can carry secrets: the file is private to the user.
tl::expected<AppendFile, FileError> open_log(const std::string& path) {
  return platform::open_regular_for_append(path, 0600);
}

// Under the rotation lock: the log as it stands now (another run may have moved it aside
// since this one first opened it), moved aside first when it is still at the size edge.
// None when no log can be opened; the one first opened then takes the entry.
std::optional<AppendFile> rotated_log(const std::string& path) {
  auto current = open_log(path);
  if (!current) return std::nullopt;
  if (current->size < kLogRotateBytes) return std::move(*current);
  current->fd.reset();
  const std::string previous = path + ".1";
  (void)platform::remove_file(previous);
  (void)platform::rename_file(path, previous);
  auto fresh = open_log(path);
  if (!fresh) return std::nullopt;
  return std::move(*fresh);
}

}  // namespace

std::string log_path_under(std::string_view home) {
  std::string path(home);
  if (path.empty() || path.back() != '/') path += '/';
  return path + ".vrel/tools/hooks/block-bad-cmd.log";
}

std::string log_lock_path_under(std::string_view home) { return log_path_under(home) + ".lock"; }

namespace {

// Entries held by the open batch, as whole lines, and the time they carry; the home folder
// the log lives under.
struct HeldEntries {
  std::optional<std::string> home;
  int batches = 0;
  std::string lines;
  std::int64_t seconds = 0;
};

HeldEntries& held() {
  static HeldEntries entries;
  return entries;
}

std::string line_for(std::string_view entry, std::int64_t seconds) {
  static const std::uint32_t pid = platform::current_process_id();  // the hook never forks without exec
  std::string line = "[" + std::to_string(seconds) + "] pid=" + std::to_string(pid) + " ";
  line.append(entry);
  line += '\n';
  return line;
}

// Appends whole lines to the log in one write, so concurrent runs rarely interleave.
void write_lines(std::string_view lines) {
  const std::optional<std::string>& home = held().home;
  if (!home || !platform::is_home_path(*home)) return;
  const std::string path = log_path_under(*home);

  // The log is examined through the open file; a log that is missing may lack its folder,
  // which is made then. What is not a regular file (a FIFO, a socket, a device such as
  // the terminal or standard output behind a link) gets no entry.
  auto log = open_log(path);
  if (!log && log.error().not_found()) {
    if (!platform::create_directories(path.substr(0, path.find_last_of('/')), 0700)) return;
    log = open_log(path);
  }
  if (!log) return;

  // Rotation is serialised between runs, and only a run that finds the log at the size
  // edge takes the lock. Under it the size is read again: when several runs reach the
  // edge together, the first moves the log aside and the others append to the fresh one,
  // so the previous log is never removed twice and no entry goes with it.
  std::optional<platform::FileLock> rotation;
  if (log->size >= kLogRotateBytes) {
    if (auto lock = platform::FileLock::acquire(log_lock_path_under(*home), kRotationPatience)) {
      rotation.emplace(std::move(*lock));
      if (auto current = rotated_log(path)) *log = std::move(*current);
    }
  }
  platform::write_all(log->fd.get(), lines);
}

}  // namespace

void set_log_home(std::optional<std::string> home) { held().home = std::move(home); }

void append_log(std::string_view entry) {
  HeldEntries& entries = held();
  if (entries.batches == 0) {
    write_lines(line_for(entry, platform::unix_seconds()));
    return;
  }
  // A batch lasts milliseconds (it is written before any child starts): its entries share
  // the second the first one was logged in.
  if (entries.lines.empty()) entries.seconds = platform::unix_seconds();
  entries.lines += line_for(entry, entries.seconds);
}

void flush_log() {
  HeldEntries& entries = held();
  if (entries.lines.empty()) return;
  const std::string lines = std::move(entries.lines);
  entries.lines.clear();
  write_lines(lines);
}

LogBatch::LogBatch() {
  if (held().batches++ == 0) platform::set_child_start_prelude(&flush_log);
}

LogBatch::~LogBatch() {
  if (--held().batches > 0) return;  // the outermost batch writes them
  platform::set_child_start_prelude(nullptr);
  try {
    flush_log();
  } catch (...) {
    // The log never ends a call, and this may run while an exception unwinds.
  }
}

}  // namespace block_bad_cmd_io
