#pragma once
// Starts the stand-in daemon (tests/helpers/fake_daemon.cpp) for a state directory and
// waits until its daemon.json names it. The daemon ends with the object (its process
// group is killed and reaped), or by itself after its lifetime.

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "daemon/daemon_info.hpp"
#include "platform/io_error.hpp"
#include "platform/process.hpp"

namespace test_support {

inline const std::string kFakeDaemonExe = VREL_FAKE_DAEMON_EXE;

class FakeDaemon {
 public:
  // Started as `fake_daemon __daemon --state-dir <state_dir>`, followed by `args`.
  FakeDaemon(const std::string& state_dir, const std::vector<std::string>& args = {});

  [[nodiscard]] std::uint32_t pid() const { return static_cast<std::uint32_t>(child_.pid()); }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] platform::Child& child() { return child_; }

 private:
  platform::Child child_;
  std::uint16_t port_ = 0;
};

// `daemon.json` of the state directory at `state_dir`, as the client reads it.
tl::expected<vrel_daemon::DaemonInfo, platform::IoError> read_daemon_info_at(const std::string& state_dir);

// The lines the fake daemon recorded in `file` ("tcp <line>", "frame <hex>").
std::vector<std::string> recorded_requests(const std::string& file);

}  // namespace test_support
