#include "daemon/io_helpers.hpp"

#include "daemon/paths.hpp"

namespace vrel_daemon::io_helpers {

platform::IoError from_file_error(const platform::FileError& error) {
  if (error.sys_errno != 0) return platform::IoError::from_errno(error.sys_errno);
  return platform::IoError::make(platform::IoErrorKind::Other, error.message);
}

tl::expected<void, platform::IoError> write_json_file(const std::string& path, const types::SessionSnapshot& snapshot) {
  const auto slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
  if (path.empty() || path.find_first_not_of('/') == std::string::npos) {
    return tl::unexpected(platform::IoError::make(platform::IoErrorKind::Other, "missing parent"));
  }
  if (auto created = platform::create_directories(parent, 0777); !created) {
    return tl::unexpected(from_file_error(created.error()));
  }
  // The extension gives way to "tmp": sessions/abc.json is written as sessions/abc.tmp.
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string temp = path.substr(0, path.size() - name.size()) + stem + ".tmp";
  auto written = platform::replace_file(path, temp, types::to_pretty_json_text(snapshot));
  if (!written) return tl::unexpected(from_file_error(written.error()));
  return {};
}

tl::expected<DaemonInfo, platform::IoError> read_daemon_info(std::string_view state_dir) {
  return read_json_file(paths::state_file(state_dir, "daemon.json"), parse_daemon_info);
}

}  // namespace vrel_daemon::io_helpers
