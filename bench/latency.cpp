// Runs the hook and the stdin-only floor program alternately on typical payloads and
// prints the median wall time of each and their ratio.
//   latency_bench [RUNS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Payload {
  const char* name;
  std::string json;
};

std::string bash(const std::string& command, const std::string& cwd) {
  std::string escaped;
  for (char c : command) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":")" +
         escaped + R"(","description":"bench"},"cwd":")" + cwd + "\"}";
}

// Runs `exe` with `input` on standard input (through a file, so writing costs nothing
// measurable) and returns the elapsed wall time in microseconds.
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

// Copies an executable with plain reads and writes, as `install` and `cp` do. With
// `from_disk`, the copy is then dropped from the page cache, so that its first run reads it
// back from disk through the faults of a new process.
void install_copy(const std::string& from, const std::string& to, bool from_disk) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (in < 0 || out < 0) {
    std::perror("install_copy");
    std::exit(1);
  }
  std::vector<char> buffer(1 << 20);
  for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;) {
    if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) {
      std::perror("install_copy");
      std::exit(1);
    }
  }
  if (from_disk) {
    ::fdatasync(out);
    ::posix_fadvise(out, 0, 0, POSIX_FADV_DONTNEED);
  }
  ::close(in);
  ::close(out);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  const fs::path root = fs::temp_directory_path() / ("vrel-bench-" + std::to_string(::getpid()));
  const fs::path home = root / "home";
  const fs::path project = root / "project";
  fs::create_directories(home / ".vrel");
  fs::create_directories(project / ".vrel");
  fs::create_directories(project / ".git");
  std::ofstream(project / ".vrel" / "settings.json")
      << R"({"bad_commands":[{"match":"curl","replacement":"the fetch tool","reason":"Network access goes through the fetch tool.","id":"no-curl"}]})";
  std::ofstream(home / ".vrel" / "settings.json") << R"({"bash":{"block_cd":"auto"}})";

  // Both programs run from copies written the way an installer writes them. How a file came
  // into the page cache changes how much work the kernel does to map it into every new
  // process (see README.md), which would otherwise weigh on one side only.
  const bool from_disk = std::getenv("VREL_BENCH_FROM_DISK") != nullptr;
  const std::string hook_exe = (root / "vrel_cmd_scan").string();
  const std::string floor_exe = (root / "stdin_only").string();
  install_copy(VREL_CMD_SCAN_EXE, hook_exe, from_disk);
  install_copy(VREL_STDIN_ONLY_EXE, floor_exe, from_disk);

  const std::string cwd = project.string();
  const std::vector<Payload> payloads = {
      {"plain allow", bash("git status --short", cwd)},
      {"denied find /", bash("find / -name '*.log'", cwd)},
      {"rewritten removal", bash("BUILD=/tmp/vrel-bench-out; rm -rf \"$BUILD/cache\"", cwd)},
      {"configured rule", bash("curl -s https://example.invalid | head", cwd)},
  };

  std::string home_var = "HOME=" + home.string();
  std::string path_var = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  char* env[] = {home_var.data(), path_var.data(), nullptr};

  std::printf("%-20s %12s %12s %8s\n", "payload", "hook µs", "floor µs", "ratio");
  for (const Payload& p : payloads) {
    const std::string file = (root / "payload.json").string();
    std::ofstream(file, std::ios::trunc) << p.json;
    for (int i = 0; i < 10; ++i) {  // warm the page cache
      run_once(hook_exe.c_str(), file, env);
      run_once(floor_exe.c_str(), file, env);
    }
    std::vector<double> hook, floor;
    for (int i = 0; i < runs; ++i) {
      hook.push_back(run_once(hook_exe.c_str(), file, env));
      floor.push_back(run_once(floor_exe.c_str(), file, env));
    }
    const double h = median(hook), f = median(floor);
    std::printf("%-20s %12.0f %12.0f %8.2f\n", p.name, h, f, h / f);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
