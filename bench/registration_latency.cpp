// Whole-process cost of registering a checkout: the release hook on a `git clone` that it
// registers with a running (stand-in) daemon, against the same text behind `echo`, which
// is allowed alike and registers nothing. Both commands name "clone", so both look for
// the main repository through git; the difference is the registration.
//   registration_latency [RUNS]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_run.hpp"
#include "stand_in_daemon.hpp"

namespace {

namespace fs = std::filesystem;
using bench_support::bash_payload;

// The release hook itself, on the payload in `input_file`; elapsed wall time in µs.
double run_hook(const std::string& input_file, const std::vector<std::string>& env) {
  static const std::vector<std::string> command = {VREL_CMD_SCAN_EXE, "--event", "PreToolUse"};
  return bench_support::run_once(command, input_file, env).wall_us;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  const fs::path root = fs::temp_directory_path() / ("vrel-reg-bench-" + std::to_string(::getpid()));
  const fs::path home = root / "home";
  const fs::path project = root / "project";
  fs::create_directories(home);
  fs::create_directories(project);

  struct Lane {
    const char* name;
    bool socket;
    const char* wire;
  };
  const Lane lanes[] = {{"TCP, JSON line", false, "json"},
                        {"TCP, frame line", false, "quelm"},
                        {"broker lane, direct", true, "quelm"}};
  const std::string cwd = project.string();
  const std::string registers = bash_payload("git clone https://example.invalid/tool.git /tmp/vrel-bench-tool", cwd);
  const std::string plain = bash_payload("echo git clone https://example.invalid/tool.git /tmp/vrel-bench-tool", cwd);

  std::printf("%-22s %14s %14s %10s\n", "lane", "registers µs", "echo µs", "added µs");
  for (const Lane& lane : lanes) {
    bench_support::StandInDaemon daemon(lane.socket);
    const std::vector<std::string> env = {"HOME=" + home.string(), bench_support::path_variable(),
                                          "VREL_DAEMON_STATE_DIR=" + daemon.state(),
                                          std::string("VREL_DAEMON_WIRE=") + lane.wire};
    const std::string with = (root / "registers.json").string();
    const std::string without = (root / "plain.json").string();
    std::ofstream(with, std::ios::trunc) << registers;
    std::ofstream(without, std::ios::trunc) << plain;
    for (int i = 0; i < 10; ++i) {  // warm the page cache
      run_hook(with, env);
      run_hook(without, env);
    }
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
      a.push_back(run_hook(with, env));
      b.push_back(run_hook(without, env));
    }
    const double ma = bench_support::median(a), mb = bench_support::median(b);
    std::printf("%-22s %14.0f %14.0f %10.0f\n", lane.name, ma, mb, ma - mb);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
