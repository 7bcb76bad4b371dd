#pragma once
// An open folder and the files in it, reached through the open handle (openat and its
// kin) and never through a symbolic link inside it: a folder that another program can
// change under a path keeps its files where the caller found them.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/files.hpp"
#include "platform/process.hpp"

namespace platform {

// Who owns an open folder and its permission bits.
struct FolderOwner {
  std::uint32_t uid = 0;
  mode_t mode = 0;  // permission bits only (07777)
};

// How a file made in a folder gets its permission bits: the mode asked for less the
// file-creation mask (as open gives them), or exactly the mode asked for, whatever the mask
// (for files that must stay private to the user, and usable by them).
enum class ModeRule : unsigned char { LessMask, Exact };

class Folder {
 public:
  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) noexcept = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder at `path`: a link at any step followed, or, without `follow_links`,
  // refused at the last step (the caller checks what it got with `owner`).
  static tl::expected<Folder, FileError> open(const std::string& path, bool follow_links = true);

  // Opens the folder `name` inside this one, never through a link.
  [[nodiscard]] tl::expected<Folder, FileError> open_folder(std::string_view name) const;

  // Creates the folder `name` inside this one with `mode` (before the file-creation
  // mask) unless it exists, then opens it, never through a link.
  [[nodiscard]] tl::expected<Folder, FileError> make_folder(std::string_view name, mode_t mode) const;

  [[nodiscard]] tl::expected<FolderOwner, FileError> owner() const;

  // The names in the folder ("." and ".." left out); none when it cannot be read.
  [[nodiscard]] std::optional<std::vector<std::string>> names() const;

  // The kind of the entry `name`, a link not followed.
  [[nodiscard]] FileKind kind_of(std::string_view name) const;

  // When the entry `name` was last modified, a link not followed.
  [[nodiscard]] std::optional<std::chrono::system_clock::time_point> modified_time(std::string_view name) const;

  // Reads the regular file `name` whole (at most `max_bytes`); a link, a folder or a
  // special file is an error, and a FIFO is not waited on.
  [[nodiscard]] tl::expected<std::string, FileError> read_regular(std::string_view name, std::size_t max_bytes) const;

  // Removes the entry `name` when it is a regular file; false otherwise (also when it
  // is a link, which stays, as does what it points to).
  bool remove_regular(std::string_view name) const;

  // Writes `content` to `temp_name` (created exclusively, never through a link; a
  // leftover entry of that name is removed first) and renames it over `name`; when that
  // rename fails, `name` is removed and the rename tried once more.
  [[nodiscard]] tl::expected<void, FileError> replace(std::string_view name, std::string_view temp_name,
                                                      std::string_view content) const;

  // Renames the entry `from` to `to`, replacing what stands at `to`; false on failure.
  bool rename(std::string_view from, std::string_view to) const;

  // Opens the regular file `name` for reading and writing, creating it with `mode` (under
  // `rule`) when missing, never truncating it and never through a link.
  [[nodiscard]] tl::expected<UniqueFd, FileError> open_lock_file(std::string_view name, mode_t mode,
                                                                 ModeRule rule = ModeRule::LessMask) const;

  // Opens the regular file `name` for appending, creating it with exactly `mode` when
  // missing, never through a link (ELOOP) and never waiting: a FIFO without a reader fails
  // at once (ENXIO), and whatever is not a regular file once opened (a FIFO, a device) is
  // closed again and refused (NotRegular, "not a regular file").
  [[nodiscard]] tl::expected<AppendFile, FileError> open_append(std::string_view name, mode_t mode) const;

  [[nodiscard]] int fd() const noexcept { return fd_.get(); }

 private:
  explicit Folder(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace platform
