// Whole-process cost of registering a checkout: the release hook on a `git clone` that it
// registers with a running (stand-in) daemon, against the same text behind `echo`, which
// is allowed alike and registers nothing. Both commands name "clone", so both look for
// the main repository through git; the difference is the registration.
//   registration_latency [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stand_in_daemon.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string bash(const std::string& command, const std::string& cwd) {
  return R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":")" + command +
         R"(","description":"bench"},"cwd":")" + cwd + "\"}";
}

double run_once(const char* exe, const std::string& input_file, char** env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(exe), const_cast<char*>("--event"), const_cast<char*>("PreToolUse"), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, exe, &actions, nullptr, argv, env) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  const std::string registers = bash("git clone https://example.invalid/tool.git /tmp/vrel-bench-tool", cwd);
  const std::string plain = bash("echo git clone https://example.invalid/tool.git /tmp/vrel-bench-tool", cwd);

  std::printf("%-22s %14s %14s %10s\n", "lane", "registers µs", "echo µs", "added µs");
  for (const Lane& lane : lanes) {
    bench_support::StandInDaemon daemon(lane.socket);
    std::string home_var = "HOME=" + home.string();
    std::string path_var = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::string state_var = "VREL_DAEMON_STATE_DIR=" + daemon.state();
    std::string wire_var = std::string("VREL_DAEMON_WIRE=") + lane.wire;
    char* env[] = {home_var.data(), path_var.data(), state_var.data(), wire_var.data(), nullptr};
    const std::string with = (root / "registers.json").string();
    const std::string without = (root / "plain.json").string();
    std::ofstream(with, std::ios::trunc) << registers;
    std::ofstream(without, std::ios::trunc) << plain;
    for (int i = 0; i < 10; ++i) {  // warm the page cache
      run_once(VREL_CMD_SCAN_EXE, with, env);
      run_once(VREL_CMD_SCAN_EXE, without, env);
    }
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
      a.push_back(run_once(VREL_CMD_SCAN_EXE, with, env));
      b.push_back(run_once(VREL_CMD_SCAN_EXE, without, env));
    }
    const double ma = median(a), mb = median(b);
    std::printf("%-22s %14.0f %14.0f %10.0f\n", lane.name, ma, mb, ma - mb);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
