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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "process_run.hpp"

namespace {

namespace fs = std::filesystem;
using bench_support::median;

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
  bench_support::install_copy(VREL_CMD_SCAN_EXE, hook_exe);  // in one write, as scripts/install does
  auto payload_file = [&](const fs::path& project) {
    const std::string file = (root / (project.filename().string() + ".json")).string();
    write_file(file, bench_support::bash_payload("git status --short", project.string()));
    return file;
  };
  const std::string bare_payload = payload_file(bare);
  const std::string hooked_payload = payload_file(hooked);

  const std::vector<std::string> env = {"HOME=" + home.string(), bench_support::path_variable()};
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
    for (Case& c : cases) bench_support::run_once(c.argv, c.input, *c.env, c.cwd);
  }
  for (int i = 0; i < runs; ++i) {
    for (Case& c : cases) c.times.push_back(bench_support::run_once(c.argv, c.input, *c.env, c.cwd).wall_us);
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
