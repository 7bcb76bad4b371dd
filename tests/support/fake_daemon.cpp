/*
 * Starts a fake daemon process for tests and waits until it has announced itself. start spawns the
 * fake executable in its daemon mode against a given state folder. The FakeDaemon constructor then
 * polls the daemon info in that folder until it carries the child's pid, and takes the port from
 * it. recorded_requests returns a file's lines, and a missing file gives an empty list.
 */
#include "support/fake_daemon.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "daemon/io_helpers.hpp"
#include "platform/clock.hpp"

namespace test_support {

namespace {

platform::Child start(const std::string& state_dir, const std::vector<std::string>& args) {
  // The command line a client starts a daemon with, so that it may be stopped as one.
  std::vector<std::string> argv = {kFakeDaemonExe, "__daemon", "--state-dir", state_dir};
  argv.insert(argv.end(), args.begin(), args.end());
  // Options of its own, so that FAKE_DAEMON_ARGS (meant for daemons a client starts) is not read.
  if (args.empty()) argv.insert(argv.end(), {"--lifetime-ms", "60000"});
  auto child = platform::spawn(argv, {});
  if (!child) {
    ADD_FAILURE() << "fake daemon did not start: " << child.error().message;
    // A member initializer cannot report failure to the constructor, so the process stops instead
    // of running on without a child.
    std::abort();
  }
  return std::move(*child);
}

}  // namespace

tl::expected<vrel_daemon::DaemonInfo, platform::IoError> read_daemon_info_at(const std::string& state_dir) {
  auto folder = platform::Folder::open(state_dir);
  if (!folder) return tl::unexpected(vrel_daemon::io_helpers::from_file_error(folder.error()));
  return vrel_daemon::io_helpers::read_daemon_info(*folder);
}

FakeDaemon::FakeDaemon(const std::string& state_dir, const std::vector<std::string>& args)
    : child_(start(state_dir, args)) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Matching the pid skips a daemon.json left in the folder by some other daemon.
    if (auto info = read_daemon_info_at(state_dir); info && info->pid == pid()) {
      port_ = info->port;
      return;
    }
    // A child that has already exited will never write the file, so waiting longer is pointless.
    if (auto exited = child_.try_wait(); exited && *exited) {
      ADD_FAILURE() << "fake daemon exited with " << **exited;
      return;
    }
    platform::sleep_for(5ms);
  }
  // Reached after ten seconds with no matching info, which leaves port_ unassigned here.
  ADD_FAILURE() << "fake daemon wrote no daemon.json";
}

std::vector<std::string> recorded_requests(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace test_support
