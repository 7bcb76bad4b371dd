/*
 * Implements the path and file operations, each failure a FileError made from errno. read_file
 * opens without blocking and hands the descriptor and the limit to read_open_regular_file,
 * returning its result as it stands. replace_file writes a temporary file it created exclusively,
 * then renames it over the target. make_directories makes one folder and, when an ancestor is
 * missing, first recurses on the parent, using plain mkdir or, for private folders,
 * make_folder_exact.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/exact_mode.hpp"
#include "platform/process.hpp"
#include "platform/read_open.hpp"

namespace platform {

namespace {


int open_exclusive(const std::string& path) {
  int fd;
  do {
    // O_EXCL fails when any entry stands at the name, even a link, and the open is repeated after
    // a signal; the mode 0666 is narrowed by the file-creation mask.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// For ENOENT this gives sys_errno ENOENT with the system's text, and not_found is then true.
FileError FileError::from_errno(int error) { return FileError{error, std::system_category().message(error)}; }

bool FileError::not_found() const noexcept { return sys_errno == ENOENT; }

FileKind file_kind(const std::string& path, bool follow_links) {
  struct stat info {};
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
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc)
  return out;
}

tl::expected<std::string, FileError> read_file(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a pipe must not wait for a writer; regular files ignore it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return tl::unexpected(FileError::from_errno(errno));
  return read_open_regular_file(fd.get(), max_bytes);
}

// stat follows links: a link to a regular file counts, and a dangling one gives false.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_file_or_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

tl::expected<void, FileError> replace_file(const std::string& target, const std::string& temp_path,
                                           std::string_view content) {
  UniqueFd fd(open_exclusive(temp_path));
  if (!fd.valid() && errno == EEXIST) {
    // A leftover of an earlier failed write (or something planted there): unlink removes
    // the entry itself, never what a link points to.
    if (::unlink(temp_path.c_str()) != 0 && errno != ENOENT) return tl::unexpected(FileError::from_errno(errno));
    // Tried once more only: an entry that reappears before this open makes it fail with EEXIST.
    fd.reset(open_exclusive(temp_path));
  }
  if (!fd.valid()) return tl::unexpected(FileError::from_errno(errno));
  // write may take only part of the content; the written prefix is dropped and the rest sent
  // again, and an interrupted write is repeated.
  while (!content.empty()) {
    const ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(FileError::from_errno(errno));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // A close that fails for any reason but EINTR fails the whole replacement, before the rename.
  if (::close(fd.release()) != 0 && errno != EINTR) return tl::unexpected(FileError::from_errno(errno));
  // When the first rename fails, the target is unlinked and the rename tried once more; if that
  // fails too, the temporary file stays and the rename's error is returned.
  if (::rename(temp_path.c_str(), target.c_str()) == 0) return {};
  (void)::unlink(target.c_str());
  if (::rename(temp_path.c_str(), target.c_str()) == 0) return {};
  return tl::unexpected(FileError::from_errno(errno));
}

namespace {

// mkdir, or make_folder_exact for a private folder.
int make_one_folder(const std::string& path, mode_t mode, bool exact) {
  return exact ? make_folder_exact(AT_FDCWD, path.c_str(), mode) : ::mkdir(path.c_str(), mode);
}

tl::expected<void, FileError> make_directories(const std::string& path, mode_t mode, bool exact) {
  // An empty path asks for nothing and succeeds.
  if (path.empty()) return {};
  if (make_one_folder(path, mode, exact) == 0) return {};
  int error = errno;
  if (error == EEXIST) {
    struct stat info {};
    // EEXIST counts as success only when a folder stands there, links followed; a file there is an
    // error.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return tl::unexpected(FileError::from_errno(EEXIST));
  }
  // Any error other than a missing ancestor is returned as it is.
  if (error != ENOENT) return tl::unexpected(FileError::from_errno(error));
  // A missing ancestor: make it first, then this folder.
  std::string parent = path;
  while (!parent.empty() && parent.back() == '/') parent.pop_back();
  // Trailing slashes are trimmed first: for "a/b/c/" the slash after "a/b" is found and the parent
  // is "a/b".
  const std::size_t slash = parent.find_last_of('/');
  // With no slash, or only a leading one as in "/x", there is no parent to make, so the ENOENT
  // stands.
  if (slash == std::string::npos || slash == 0) return tl::unexpected(FileError::from_errno(error));
  parent.resize(slash);
  if (auto made = make_directories(parent, mode, exact); !made) return made;
  if (make_one_folder(path, mode, exact) == 0) return {};
  error = errno;
  if (error == EEXIST) return {};  // made meanwhile by another process
  return tl::unexpected(FileError::from_errno(error));
}

}  // namespace

tl::expected<void, FileError> create_directories(const std::string& path, mode_t mode) {
  return make_directories(path, mode, false);
}

// 0700 with exact set, so each folder made is private whatever the mask.
tl::expected<void, FileError> create_private_directories(const std::string& path) {
  return make_directories(path, 0700, true);
}

// unlink removes the entry itself, so a link goes and its target stays.
bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool rename_file(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace platform
