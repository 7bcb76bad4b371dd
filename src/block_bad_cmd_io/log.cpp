#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>

#include "block_bad_cmd_io/io.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/folder.hpp"
#include "platform/process.hpp"
#include "platform/user.hpp"
#include "platform/write_all.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_io {

namespace {

using platform::AppendFile;
using platform::FileKind;
using platform::Folder;

// The log's folder below the home folder, and its name in it.
constexpr std::string_view kLogDirUnderHome = kLogUnderHome.substr(0, kLogUnderHome.rfind('/'));
constexpr std::string_view kLogName = kLogUnderHome.substr(kLogUnderHome.rfind('/') + 1);
constexpr std::string_view kPreviousLogName = "block-bad-cmd.log.1";
constexpr std::string_view kRotationLockName = "block-bad-cmd.log.lock";

// How long a run at the size edge waits for another run's rotation before it appends to
// the log as it stands.
constexpr std::chrono::milliseconds kRotationPatience{1000};

// Entries held by the open batch, as whole lines, and the time they carry; the home folder
// the log lives under, and whether this call already said why it writes no log.
struct HeldEntries {
  std::optional<std::string> home;
  int batches = 0;
  std::string lines;
  std::int64_t seconds = 0;
  bool refusal_noted = false;
};

HeldEntries& held() {
  static HeldEntries entries;
  return entries;
}

// The log is not written where others could read or redirect it; the call's first
// refusal says where and why, in its one note. Written straight to standard error: a
// reading whose notes are recorded and given again must not repeat this one.
void refuse(const std::string& what) {
  HeldEntries& entries = held();
  if (entries.refusal_noted) return;
  entries.refusal_noted = true;
  platform::write_all(STDERR_FILENO, "[vrel] hook log not written: " + what + "\n");
}

std::string not_owned(std::uint32_t uid, std::uint32_t user) {
  return " is owned by uid " + std::to_string(uid) + ", not by this user (uid " + std::to_string(user) + ")";
}

// The log's folder, made private to the user when missing. Only a folder of this user's
// that group and others cannot write to is used: nobody else can then add, swap or link
// an entry in it, whatever its ancestors are, and everything below goes through the open
// folder. A link in its place is refused rather than followed.
std::optional<Folder> open_log_folder(const std::string& home) {
  const std::string dir = log_dir_under(home);
  auto folder = Folder::open(dir, false);
  if (!folder && folder.error().not_found()) {
    if (!platform::create_private_directories(dir)) return std::nullopt;
    folder = Folder::open(dir, false);
  }
  const std::string named = "its folder " + text_util::quoted_path_form(dir);
  if (!folder) {
    const FileKind kind = platform::file_kind(dir, false);
    if (kind == FileKind::Link) refuse(named + " is a link");
    if (kind == FileKind::Regular || kind == FileKind::Other) refuse(named + " is not a folder");
    return std::nullopt;
  }
  const auto owner = folder->owner();
  if (!owner) return std::nullopt;
  const std::uint32_t user = platform::effective_user_id();
  if (owner->uid != user) {
    refuse(named + not_owned(owner->uid, user));
    return std::nullopt;
  }
  if ((owner->mode & 022) != 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(owner->mode));
    refuse(named + " is writable by group or others (mode " + mode + ")");
    return std::nullopt;
  }
  return std::move(*folder);
}

// The log in its folder: a regular file of this user's, never reached through a link,
// made 0600 when missing whatever the file-creation mask, as it holds whole commands,
// which can carry secrets. `path` names it in the note. What is not a regular file (a
// FIFO, a socket, a device behind a link) gets no entry.
std::optional<AppendFile> open_log(const Folder& folder, const std::string& path) {
  auto log = folder.open_append(kLogName, 0600);
  if (!log) {
    const FileKind kind = folder.kind_of(kLogName);
    if (kind == FileKind::Link) refuse(text_util::quoted_path_form(path) + " is a link");
    if (kind == FileKind::Directory || kind == FileKind::Other) {
      refuse(text_util::quoted_path_form(path) + " is not a regular file");
    }
    return std::nullopt;
  }
  const std::uint32_t user = platform::effective_user_id();
  if (log->uid != user) {
    refuse(text_util::quoted_path_form(path) + not_owned(log->uid, user));
    return std::nullopt;
  }
  return std::move(*log);
}

// Under the rotation lock: the log as it stands now (another run may have moved it aside
// since this one first opened it), moved aside first when it is still at the size edge.
// None when no log can be opened; the one first opened then takes the entry.
std::optional<AppendFile> rotated_log(const Folder& folder, const std::string& path) {
  auto current = open_log(folder, path);
  if (!current) return std::nullopt;
  if (current->size < kLogRotateBytes) return current;
  current->fd.reset();
  (void)folder.remove_regular(kPreviousLogName);
  (void)folder.rename(kLogName, kPreviousLogName);
  return open_log(folder, path);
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
  auto folder = open_log_folder(*home);
  if (!folder) return;
  const std::string path = log_path_under(*home);
  auto log = open_log(*folder, path);
  if (!log) return;

  // Rotation is serialised between runs, and only a run that finds the log at the size
  // edge takes the lock. Under it the size is read again: when several runs reach the
  // edge together, the first moves the log aside and the others append to the fresh one,
  // so the previous log is never removed twice and no entry goes with it.
  std::optional<platform::FileLock> rotation;
  if (log->size >= kLogRotateBytes) {
    auto lock_file = folder->open_lock_file(kRotationLockName, 0600, platform::ModeRule::Exact);
    if (lock_file) {
      if (auto lock = platform::FileLock::lock(std::move(*lock_file), kRotationPatience)) {
        rotation.emplace(std::move(*lock));
        if (auto current = rotated_log(*folder, path)) *log = std::move(*current);
      }
    }
  }
  platform::write_all(log->fd.get(), lines);
}

}  // namespace

std::string log_dir_under(std::string_view home) {
  std::string path(home);
  if (path.empty() || path.back() != '/') path += '/';
  return path.append(kLogDirUnderHome);
}

std::string log_path_under(std::string_view home) { return log_dir_under(home) + "/" + std::string(kLogName); }

std::string log_lock_path_under(std::string_view home) {
  return log_dir_under(home) + "/" + std::string(kRotationLockName);
}

void set_log_home(std::optional<std::string> home) {
  held().home = std::move(home);
  held().refusal_noted = false;  // a new call
}

const std::optional<std::string>& log_home() noexcept { return held().home; }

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
