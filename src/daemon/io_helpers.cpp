#include "daemon/io_helpers.hpp"

#include "daemon/paths.hpp"

namespace vrel_daemon::io_helpers {

tl::expected<DaemonInfo, platform::IoError> read_daemon_info(std::string_view state_dir) {
  return read_json_file(paths::state_file(state_dir, "daemon.json"), parse_daemon_info);
}

}  // namespace vrel_daemon::io_helpers
