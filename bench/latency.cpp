// Runs the hook and the stdin-only floor program alternately on typical payloads and
// prints the median wall time of each and their ratio, then the medians of the processor
// time (user and system) and of the page faults of each: on a busy machine the wall time
// wanders with the load, while those two hardly move. The sandbox holds the global
// settings, repository settings, a `.vrel/hooks.json` and frontend hook files.
//   [VREL_BENCH_IMAGE=one-write|chunked|from-disk] [VREL_BENCH_HOOK=image[:image...]] latency_bench [RUNS]
// VREL_BENCH_HOOK runs other hook images than the one built with the bench (an older build,
// say), each in turn with the floor, so that all of them are measured in the same conditions.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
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

struct Run {
  double wall_us = 0;  // start to exit
  double cpu_us = 0;   // user and system time of the child
  double faults = 0;   // page faults of the child (minor and major)
};

// Runs `exe` with `input` on standard input (through a file, so writing costs nothing
// measurable) and measures it.
Run run_once(const char* exe, const std::string& input_file, char** env) {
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
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  const auto micros = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return {std::chrono::duration<double, std::micro>(end - start).count(),
          micros(usage.ru_utime) + micros(usage.ru_stime), static_cast<double>(usage.ru_minflt + usage.ru_majflt)};
}

// How the copies the programs run from are written (VREL_BENCH_IMAGE):
//   one-write  in one write, as scripts/install does (the default)
//   chunked    in 128 KiB writes, as `cp` and `install` do
//   from-disk  in one write, then dropped from the page cache, so that the first run reads
//              the image back from disk through its page faults
// How a file came into the page cache decides how much work the kernel does to map it into
// every new process, so both programs always get the same treatment.
enum class ImageMode { OneWrite, Chunked, FromDisk };

ImageMode image_mode() {
  const char* mode = std::getenv("VREL_BENCH_IMAGE");
  const std::string text = mode != nullptr ? mode : "one-write";
  if (text == "one-write") return ImageMode::OneWrite;
  if (text == "chunked") return ImageMode::Chunked;
  if (text == "from-disk") return ImageMode::FromDisk;
  std::fprintf(stderr, "VREL_BENCH_IMAGE must be one-write, chunked or from-disk\n");
  std::exit(1);
}

void install_copy(const std::string& from, const std::string& to, ImageMode mode) {
  std::ifstream in(from, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (!in || image.empty() || out < 0) {
    std::perror("install_copy");
    std::exit(1);
  }
  const std::size_t chunk = mode == ImageMode::Chunked ? std::size_t{128} << 10 : image.size();
  for (std::size_t at = 0; at < image.size();) {
    const ssize_t n = ::write(out, image.data() + at, std::min(chunk, image.size() - at));
    if (n <= 0) {
      std::perror("install_copy");
      std::exit(1);
    }
    at += static_cast<std::size_t>(n);
  }
  if (mode == ImageMode::FromDisk) {
    ::fdatasync(out);
    ::posix_fadvise(out, 0, 0, POSIX_FADV_DONTNEED);
  }
  ::close(out);
}

double median(std::vector<Run> runs, double Run::*field) {
  std::vector<double> v;
  for (const Run& r : runs) v.push_back(r.*field);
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
  // The user's file is also the global settings, read under their lock on every call.
  std::ofstream(home / ".vrel" / "settings.json")
      << R"({"bash":{"block_cd":"auto"},"git":{"pr_wait_fail_fast":true},"backend":{"default":"claude"}})";
  // Declared hooks and frontend hook files, read for every call by the declared-hook
  // selection and for a command that may change directory by the `cd` policy. The declared
  // hook applies to edits only: starting it on every Bash call would measure the hook.
  std::ofstream(project / ".vrel" / "hooks.json")
      << R"({"hooks":{"PreToolUse":[{"command":"./hooks/check.sh","matcher":"Edit|Write","timeout":30}]}})";
  fs::create_directories(project / ".claude");
  fs::create_directories(project / ".codex");
  fs::create_directories(project / "src");
  std::ofstream(project / ".claude" / "settings.json")
      << R"j({"permissions":{"allow":["Bash(git status)"]},"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"cd \"$CLAUDE_PROJECT_DIR\" && python3 hooks/check.py"}]}]}})j";
  std::ofstream(project / ".codex" / "hooks.json")
      << R"({"hooks":{"PreToolUse":[{"matcher":"*","hooks":[{"command":"/usr/local/bin/vrel_cmd_scan --event PreToolUse"}]}]}})";

  // Every program runs from a copy written the same way (see install_copy).
  const ImageMode mode = image_mode();
  const std::string floor_exe = (root / "stdin_only").string();
  install_copy(VREL_STDIN_ONLY_EXE, floor_exe, mode);
  std::vector<std::string> hook_images;
  if (const char* list = std::getenv("VREL_BENCH_HOOK"); list != nullptr && *list != '\0') {
    std::string_view rest(list);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      hook_images.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  } else {
    hook_images.emplace_back(VREL_CMD_SCAN_EXE);
  }
  std::vector<std::string> hooks;
  for (std::size_t k = 0; k < hook_images.size(); ++k) {
    hooks.push_back((root / ("vrel_cmd_scan." + std::to_string(k))).string());
    install_copy(hook_images[k], hooks.back(), mode);
  }

  const std::string cwd = project.string();
  const std::vector<Payload> payloads = {
      {"plain allow", bash("git status --short", cwd)},
      {"denied find /", bash("find / -name '*.log'", cwd)},
      {"rewritten removal", bash("BUILD=/tmp/vrel-bench-out; rm -rf \"$BUILD/cache\"", cwd)},
      {"configured rule", bash("curl -s https://example.invalid | head", cwd)},
      {"cd in the project", bash("cd src && make", cwd)},
      {"denied cd", bash("cd /tmp && make", cwd)},
  };

  std::string home_var = "HOME=" + home.string();
  std::string path_var = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  char* env[] = {home_var.data(), path_var.data(), nullptr};

  for (std::size_t k = 0; k < hooks.size() && hooks.size() > 1; ++k) std::printf("hook %zu: %s\n", k, hook_images[k].c_str());
  std::printf("%-20s %12s %12s %8s %16s %14s\n", "payload", "hook µs", "floor µs", "ratio", "cpu µs hook/floor",
              "faults h/f");
  for (const Payload& p : payloads) {
    const std::string file = (root / "payload.json").string();
    std::ofstream(file, std::ios::trunc) << p.json;
    for (int i = 0; i < 10; ++i) {  // warm the page cache
      for (const std::string& hook : hooks) run_once(hook.c_str(), file, env);
      run_once(floor_exe.c_str(), file, env);
    }
    // Each hook and the floor in turn, so that all of them meet the same conditions.
    std::vector<std::vector<Run>> hook(hooks.size());
    std::vector<Run> floor;
    for (int i = 0; i < runs; ++i) {
      for (std::size_t k = 0; k < hooks.size(); ++k) hook[k].push_back(run_once(hooks[k].c_str(), file, env));
      floor.push_back(run_once(floor_exe.c_str(), file, env));
    }
    const double f = median(floor, &Run::wall_us);
    for (std::size_t k = 0; k < hooks.size(); ++k) {
      const double h = median(hook[k], &Run::wall_us);
      const std::string name = hooks.size() > 1 ? std::string(p.name) + " [" + std::to_string(k) + "]" : p.name;
      std::printf("%-20s %12.0f %12.0f %8.2f %8.0f/%-7.0f %7.0f/%-6.0f\n", name.c_str(), h, f, h / f,
                  median(hook[k], &Run::cpu_us), median(floor, &Run::cpu_us), median(hook[k], &Run::faults),
                  median(floor, &Run::faults));
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
