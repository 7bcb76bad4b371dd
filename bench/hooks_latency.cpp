// What declared hooks cost a call. Runs, alternately and many times, the release hook on
// one plain payload in four projects, and the hook command itself on its own:
//   not served      VREL_HOOK_DISPATCH set and no --event: declared hooks are not looked at
//   no hooks        --event given, a project (with a child folder and an extern checkout)
//                   that declares no hooks: the selection reads the files and runs nothing
//   one hook        the same project whose .vrel/hooks.json declares `true` for PreToolUse
//   hook alone      `sh -lc true` started directly in the project, payload on its input
// and prints the median of each. "no hooks" minus "not served" is what a project without
// hooks pays; "one hook" minus "no hooks" minus "hook alone" is the runner's own cost.
//   hooks_latency [RUNS]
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
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs `argv` in `cwd` with standard input from `input_file`; elapsed wall time in µs.
double run_once(const std::vector<std::string>& args, const std::string& cwd, const std::string& input_file,
                const std::vector<std::string>& env_list) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv, env;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env_list) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::micro>(end - start).count();
}

// The image written in one piece, as scripts/install does (see latency.cpp).
void install_copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (!in || image.empty() || out < 0 || ::write(out, image.data(), image.size()) != static_cast<ssize_t>(image.size())) {
    std::perror("install_copy");
    std::exit(1);
  }
  ::close(out);
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
}

// A project with a child folder and an extern checkout, none declaring hooks.
void make_project(const fs::path& project) {
  fs::create_directories(project / ".git");
  write_file(project / ".vrel" / "settings.json", R"({"hook_roots":{"children":["tools"]}})");
  fs::create_directories(project / "tools");
  fs::create_directories(project / ".extern-repos" / "lib" / ".git");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  const fs::path root = fs::temp_directory_path() / ("vrel-hooks-bench-" + std::to_string(::getpid()));
  const fs::path home = root / "home";
  const fs::path bare = root / "bare";
  const fs::path hooked = root / "hooked";
  fs::create_directories(home);
  make_project(bare);
  make_project(hooked);
  write_file(hooked / ".vrel" / "hooks.json", R"({"hooks":{"PreToolUse":[{"command":"true"}]}})");

  const std::string hook_exe = (root / "vrel_cmd_scan").string();
  install_copy(VREL_CMD_SCAN_EXE, hook_exe);
  auto payload_file = [&](const fs::path& project) {
    const std::string file = (root / (project.filename().string() + ".json")).string();
    write_file(file, R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":)"
                     R"({"command":"git status --short","description":"bench"},"cwd":")" +
                         project.string() + "\"}");
    return file;
  };
  const std::string bare_payload = payload_file(bare);
  const std::string hooked_payload = payload_file(hooked);

  const std::string path_var = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  const std::vector<std::string> env = {"HOME=" + home.string(), path_var};
  std::vector<std::string> dispatch_env = env;
  dispatch_env.push_back("VREL_HOOK_DISPATCH=1");
  std::vector<std::string> sh_env = env;
  sh_env.push_back("VREL_PROJECT_DIR=" + hooked.string());

  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string cwd;
    std::string input;
    const std::vector<std::string>* env;
    std::vector<double> times;
  };
  std::vector<Case> cases = {
      {"not served", {hook_exe}, bare.string(), bare_payload, &dispatch_env, {}},
      {"no hooks", {hook_exe, "--event", "PreToolUse"}, bare.string(), bare_payload, &env, {}},
      {"one hook", {hook_exe, "--event", "PreToolUse"}, hooked.string(), hooked_payload, &env, {}},
      {"hook alone", {"/bin/sh", "-lc", "true"}, hooked.string(), hooked_payload, &sh_env, {}},
  };
  for (int i = 0; i < 10; ++i) {  // warm the page cache
    for (Case& c : cases) run_once(c.argv, c.cwd, c.input, *c.env);
  }
  for (int i = 0; i < runs; ++i) {
    for (Case& c : cases) c.times.push_back(run_once(c.argv, c.cwd, c.input, *c.env));
  }
  std::printf("%-12s %10s\n", "case", "median µs");
  for (const Case& c : cases) std::printf("%-12s %10.0f\n", c.name, median(c.times));
  const double not_served = median(cases[0].times), none = median(cases[1].times);
  const double one = median(cases[2].times), alone = median(cases[3].times);
  std::printf("no-hook project pays      %8.0f µs\n", none - not_served);
  std::printf("runner over the hook      %8.0f µs\n", one - none - alone);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
