/*
 * Opens and checks the state directory and reads daemon.json from it, turning every failure into a
 * platform::IoError. open_state_dir refuses relative paths, creates the folder when asked, and
 * opens it. It then refuses the folder unless the effective user owns it and neither group nor
 * others may write to it. read_daemon_info reads through the open folder under the size cap and
 * parses the text.
 */
#include "daemon/io_helpers.hpp"

#include <cstdio>

#include "platform/user.hpp"
#include "text_util/text_util.hpp"

namespace vrel_daemon::io_helpers {

platform::IoError from_file_error(const platform::FileError& error) {
  // A system error number wins; without one the kind is Other and the file error's message is
  // kept.
  if (error.sys_errno != 0) return platform::IoError::from_errno(error.sys_errno);
  return platform::IoError::make(platform::IoErrorKind::Other, error.message);
}

tl::expected<DaemonInfo, platform::IoError> read_daemon_info(const platform::Folder& state) {
  auto text = state.read_regular("daemon.json", kMaxStateFileBytes);
  if (!text) return tl::unexpected(from_file_error(text.error()));
  auto record = parse_daemon_info(std::string_view(*text));
  // Text that does not decode becomes InvalidData, carrying the parser's message.
  if (!record) return tl::unexpected(platform::IoError::make(platform::IoErrorKind::InvalidData, record.error()));
  return std::move(*record);
}

tl::expected<StateDir, platform::IoError> open_state_dir(std::string_view state_dir, bool create) {
  const std::string path(state_dir);
  const std::string refusing = "refusing state directory " + text_util::quoted_path_form(path) + ": ";
  if (!path.starts_with('/')) {
    return tl::unexpected(
        platform::IoError::make(platform::IoErrorKind::InvalidInput, refusing + "not an absolute path"));
  }
  if (create) {
    // Creation comes before the open, so the ownership and mode checks below apply to a folder
    // just made as to one found.
    if (auto created = platform::create_private_directories(path); !created) {
      return tl::unexpected(from_file_error(created.error()));
    }
  }
  auto folder = platform::Folder::open(path);
  if (!folder) return tl::unexpected(from_file_error(folder.error()));
  auto owner = folder->owner();
  if (!owner) return tl::unexpected(from_file_error(owner.error()));
  const std::uint32_t user = platform::effective_user_id();
  if (owner->uid != user) {
    return tl::unexpected(platform::IoError::make(
        platform::IoErrorKind::PermissionDenied, refusing + "owned by uid " + std::to_string(owner->uid) +
                                                     ", not by this user (uid " + std::to_string(user) + ")"));
  }
  // 022 are the group-write and other-write bits: mode 0775 is refused, 0755 passes.
  if ((owner->mode & 022) != 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(owner->mode));
    return tl::unexpected(platform::IoError::make(platform::IoErrorKind::PermissionDenied,
                                                  refusing + "writable by group or others (mode " + mode + ")"));
  }
  return StateDir{path, std::move(*folder)};
}

}  // namespace vrel_daemon::io_helpers
