#include "daemon/io_helpers.hpp"

#include "daemon/paths.hpp"

namespace vrel_daemon::io_helpers {

platform::IoError from_file_error(const platform::FileError& error) {
  if (error.sys_errno != 0) return platform::IoError::from_errno(error.sys_errno);
  return platform::IoError::make(platform::IoErrorKind::Other, error.message);
}

tl::expected<DaemonInfo, platform::IoError> read_daemon_info(std::string_view state_dir) {
  return read_json_file(paths::state_file(state_dir, "daemon.json"), parse_daemon_info);
}

}  // namespace vrel_daemon::io_helpers
