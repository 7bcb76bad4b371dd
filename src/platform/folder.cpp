/*
 * Implements Folder, which holds an open descriptor on one folder and works on single entries in
 * it through the *at calls, so each name is looked up in that folder alone. Every entry name
 * passes plain_name, and open_at adds O_NOFOLLOW, so the calls on entries never follow a link at
 * the name. Reads, replacement and appends follow the path-based versions: non-blocking opens, a
 * temporary file renamed over the target, and regular_file_of refusing anything but a regular
 * file.
 */
#include "platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/exact_mode.hpp"
#include "platform/read_open.hpp"

namespace platform {

namespace {


// Names are single entries of the folder: no slashes, never "." or "..".
bool plain_name(std::string_view name) {
  // A NUL byte would cut the name short at c_str and name another entry, so it is refused as a
  // slash is: "a/b" and "a\0b" both fail.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

int open_at(int dir, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    // O_NOFOLLOW makes every open here fail on a link at the name.
    fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

tl::expected<Folder, FileError> Folder::open(const std::string& path, bool follow_links) {
  // This open alone may follow a link, when asked; O_DIRECTORY makes anything but a folder fail.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(FileError::from_errno(errno));
  return Folder(UniqueFd(fd));
}

tl::expected<Folder, FileError> Folder::open_folder(std::string_view name) const {
  // A name that is not plain is reported as EINVAL.
  if (!plain_name(name)) return tl::unexpected(FileError::from_errno(EINVAL));
  const int fd = open_at(fd_.get(), std::string(name), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return tl::unexpected(FileError::from_errno(errno));
  return Folder(UniqueFd(fd));
}

tl::expected<Folder, FileError> Folder::make_folder(std::string_view name, mode_t mode) const {
  if (!plain_name(name)) return tl::unexpected(FileError::from_errno(EINVAL));
  // An existing entry is no error: open_folder then opens it, and that fails unless it is a folder
  // and not a link. The mode is narrowed by the file-creation mask.
  if (::mkdirat(fd_.get(), std::string(name).c_str(), mode) != 0 && errno != EEXIST) {
    return tl::unexpected(FileError::from_errno(errno));
  }
  return open_folder(name);
}

tl::expected<FolderOwner, FileError> Folder::owner() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return tl::unexpected(FileError::from_errno(errno));
  // Only the permission, set-id and sticky bits are kept: st_mode 040755 gives 0755.
  return FolderOwner{static_cast<std::uint32_t>(info.st_uid), static_cast<mode_t>(info.st_mode & 07777)};
}

std::optional<std::vector<std::string>> Folder::names() const {
  // The listing consumes its own descriptor, opened afresh so this one keeps its place.
  const int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // On success fdopendir takes over fd and closedir closes it, so fd is closed by hand only on
  // failure.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

FileKind Folder::kind_of(std::string_view name) const {
  // A name that is not plain gives Missing, as a failed fstatat does.
  if (!plain_name(name)) return FileKind::Missing;
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW reports a link as Link, not as what it points to.
  if (::fstatat(fd_.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return FileKind::Missing;
  if (S_ISREG(info.st_mode)) return FileKind::Regular;
  if (S_ISDIR(info.st_mode)) return FileKind::Directory;
  if (S_ISLNK(info.st_mode)) return FileKind::Link;
  return FileKind::Other;
}

std::optional<std::chrono::system_clock::time_point> Folder::modified_time(std::string_view name) const {
  if (!plain_name(name)) return std::nullopt;
  struct stat info {};
  // A link's own time is given, not its target's.
  if (::fstatat(fd_.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
#if defined(__APPLE__)
  const timespec at = info.st_mtimespec;
#else
  const timespec at = info.st_mtim;
#endif
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec)));
}

tl::expected<std::string, FileError> Folder::read_regular(std::string_view name, std::size_t max_bytes) const {
  if (!plain_name(name)) return tl::unexpected(FileError::from_errno(EINVAL));
  // O_NONBLOCK: opening a pipe must not wait for a writer; regular files ignore it.
  UniqueFd fd(open_at(fd_.get(), std::string(name), O_RDONLY | O_NONBLOCK));
  if (!fd.valid()) return tl::unexpected(FileError::from_errno(errno));
  // The open descriptor and the limit go to read_open_regular_file, whose result is returned as it
  // stands.
  return read_open_regular_file(fd.get(), max_bytes);
}

bool Folder::remove_regular(std::string_view name) const {
  // Anything but a regular entry, a missing name included, gives false before any unlink is tried.
  if (kind_of(name) != FileKind::Regular) return false;
  // Swapped for a link meanwhile, the link itself would go, never what it points to; a
  // folder cannot be unlinked this way.
  return ::unlinkat(fd_.get(), std::string(name).c_str(), 0) == 0;
}

tl::expected<void, FileError> Folder::replace(std::string_view name, std::string_view temp_name,
                                              std::string_view content) const {
  // Both names must be plain, so the temporary file and the target sit in this folder and renameat
  // never leaves it.
  if (!plain_name(name) || !plain_name(temp_name)) return tl::unexpected(FileError::from_errno(EINVAL));
  const std::string target(name);
  const std::string temp(temp_name);
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL;
  UniqueFd fd(open_at(fd_.get(), temp, kFlags, 0666));
  // An entry at the temporary name is unlinked, never followed, and the exclusive create is tried
  // once more.
  if (!fd.valid() && errno == EEXIST) {
    if (::unlinkat(fd_.get(), temp.c_str(), 0) != 0 && errno != ENOENT) return tl::unexpected(FileError::from_errno(errno));
    fd.reset(open_at(fd_.get(), temp, kFlags, 0666));
  }
  if (!fd.valid()) return tl::unexpected(FileError::from_errno(errno));
  // A partial write drops what was written and sends the rest; an interrupted write is repeated.
  while (!content.empty()) {
    const ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(FileError::from_errno(errno));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd.release()) != 0 && errno != EINTR) return tl::unexpected(FileError::from_errno(errno));
  // If the rename fails, the target is unlinked and the rename tried once more; a second failure
  // returns its error and leaves the temporary file in place.
  if (::renameat(fd_.get(), temp.c_str(), fd_.get(), target.c_str()) == 0) return {};
  (void)::unlinkat(fd_.get(), target.c_str(), 0);
  if (::renameat(fd_.get(), temp.c_str(), fd_.get(), target.c_str()) == 0) return {};
  return tl::unexpected(FileError::from_errno(errno));
}

bool Folder::rename(std::string_view from, std::string_view to) const {
  // A name that is not plain gives false, as a failed rename does.
  if (!plain_name(from) || !plain_name(to)) return false;
  return ::renameat(fd_.get(), std::string(from).c_str(), fd_.get(), std::string(to).c_str()) == 0;
}

namespace {

// The regular file open on `fd`, with its size and owner; anything else is refused.
tl::expected<AppendFile, FileError> regular_file_of(UniqueFd fd) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return tl::unexpected(FileError::from_errno(errno));
  // sys_errno 0 marks a condition of our own rather than a failed call.
  if (!S_ISREG(info.st_mode)) return tl::unexpected(FileError{0, "not a regular file", FileError::Kind::NotRegular});
  return AppendFile{std::move(fd), static_cast<std::uintmax_t>(info.st_size), static_cast<std::uint32_t>(info.st_uid)};
}

}  // namespace

tl::expected<UniqueFd, FileError> Folder::open_lock_file(std::string_view name, mode_t mode, ModeRule rule) const {
  if (!plain_name(name)) return tl::unexpected(FileError::from_errno(EINVAL));
  // O_NONBLOCK: a FIFO planted at the name is not waited on.
  const std::string entry(name);
  // Exact creates a missing file with exactly `mode` whatever the mask; otherwise O_CREAT applies
  // the masked mode. Either way an existing file is opened as it stands, never through a link.
  UniqueFd fd(rule == ModeRule::Exact ? open_or_create_exact(fd_.get(), entry.c_str(), O_RDWR | O_NONBLOCK, mode)
                                      : open_at(fd_.get(), entry, O_RDWR | O_CREAT | O_NONBLOCK, mode));
  if (!fd.valid()) return tl::unexpected(FileError::from_errno(errno));
  // Anything but a regular file is refused; only the descriptor is kept.
  auto file = regular_file_of(std::move(fd));
  if (!file) return tl::unexpected(std::move(file.error()));
  return std::move(file->fd);
}

tl::expected<AppendFile, FileError> Folder::open_append(std::string_view name, mode_t mode) const {
  if (!plain_name(name)) return tl::unexpected(FileError::from_errno(EINVAL));
  // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader; on a regular
  // file it changes nothing.
  UniqueFd fd(open_or_create_exact(fd_.get(), std::string(name).c_str(), O_WRONLY | O_APPEND | O_NONBLOCK, mode));
  if (!fd.valid()) return tl::unexpected(FileError::from_errno(errno));
  // The returned size is the file's size when it was opened; O_APPEND puts each write at the end,
  // whatever the size is by then.
  return regular_file_of(std::move(fd));
}

}  // namespace platform
