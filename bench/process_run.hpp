#pragma once
// The run loop the whole-process benches share: a program started with a payload file on
// its standard input and measured from start to exit, the median of many such runs, the
// payload of a Bash call, and the copies the programs run from.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

// The payload of a Bash call to `command` in `cwd`.
inline std::string bash_payload(const std::string& command, const std::string& cwd) {
  std::string escaped;
  for (char c : command) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":")" +
         escaped + R"(","description":"bench"},"cwd":")" + cwd + "\"}";
}

// "PATH=..." as the bench itself was given it, so that the programs find git and sh.
inline std::string path_variable() {
  const char* path = std::getenv("PATH");
  return std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin");
}

struct Run {
  double wall_us = 0;  // start to exit
  double cpu_us = 0;   // user and system time of the child
  double faults = 0;   // page faults of the child (minor and major)
};

// Runs `args` with `input_file` on standard input (a file, so writing costs nothing
// measurable), its output thrown away, in `cwd` when one is given, and measures it.
// Everything the start needs is made before the clock starts.
inline Run run_once(const std::vector<std::string>& args, const std::string& input_file,
                    const std::vector<std::string>& env_list, const std::string& cwd = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv, env;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env_list) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  const auto micros = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return {std::chrono::duration<double, std::micro>(end - start).count(),
          micros(usage.ru_utime) + micros(usage.ru_stime), static_cast<double>(usage.ru_minflt + usage.ru_majflt)};
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of one measure over `runs`.
inline double median(const std::vector<Run>& runs, double Run::*field) {
  std::vector<double> v;
  v.reserve(runs.size());
  for (const Run& r : runs) v.push_back(r.*field);
  return median(std::move(v));
}

// How the copies the programs run from are written:
//   OneWrite  in one write, as scripts/install does
//   Chunked   in 128 KiB writes, as `cp` and `install` do
//   FromDisk  in one write, then dropped from the page cache, so that the first run reads
//             the image back from disk through its page faults
// How a file came into the page cache decides how much work the kernel does to map it into
// every new process, so every program a bench compares gets the same treatment.
enum class ImageMode { OneWrite, Chunked, FromDisk };

inline void install_copy(const std::string& from, const std::string& to, ImageMode mode = ImageMode::OneWrite) {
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

}  // namespace bench_support
