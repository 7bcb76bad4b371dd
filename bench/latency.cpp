// Runs the hook and the stdin-only floor program alternately on typical payloads and
// prints the median wall time of each and their ratio, then the medians of the processor
// time (user and system) and of the page faults of each: on a busy machine the wall time
// wanders with the load, while those two hardly move. The sandbox holds the global
// settings, repository settings, a `.vrel/hooks.json` and frontend hook files.
//   [VREL_BENCH_IMAGE=one-write|chunked|from-disk] [VREL_BENCH_HOOK=image[:image...]]
//   [VREL_BENCH_ROUNDS=N] latency_bench [RUNS]
// VREL_BENCH_HOOK runs other hook images than the one built with the bench (an older build,
// say), each in turn with the floor, so that all of them are measured in the same conditions.
//
// Where in memory the kernel puts a copy's pages moves every run of that copy by up to a
// tenth of a millisecond on the build VM, the same bytes either way. So the runs are split
// into rounds (8 by default), each with fresh copies of every program; within a round the
// programs take turns, in reverse order every other pass, so that none always follows the
// same one. With several hook images, the last column is the median over the rounds of each
// image's difference to the first one's median, in microseconds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "process_run.hpp"

namespace {

namespace fs = std::filesystem;
using bench_support::bash_payload;
using bench_support::ImageMode;
using bench_support::install_copy;
using bench_support::median;
using bench_support::Run;
using bench_support::run_once;

struct Payload {
  const char* name;
  std::string json;
};

// How the copies the programs run from are written (VREL_BENCH_IMAGE): one-write (the
// default), chunked or from-disk; see bench_support::ImageMode. Both programs always get
// the same treatment.
ImageMode image_mode() {
  const char* mode = std::getenv("VREL_BENCH_IMAGE");
  const std::string text = mode != nullptr ? mode : "one-write";
  if (text == "one-write") return ImageMode::OneWrite;
  if (text == "chunked") return ImageMode::Chunked;
  if (text == "from-disk") return ImageMode::FromDisk;
  std::fprintf(stderr, "VREL_BENCH_IMAGE must be one-write, chunked or from-disk\n");
  std::exit(1);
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

  // Every program runs from a copy written the same way (see install_copy), fresh each round.
  const ImageMode mode = image_mode();
  std::vector<std::string> images = {VREL_STDIN_ONLY_EXE};  // the floor first, then the hooks
  if (const char* list = std::getenv("VREL_BENCH_HOOK"); list != nullptr && *list != '\0') {
    std::string_view rest(list);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      images.emplace_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  } else {
    images.emplace_back(VREL_CMD_SCAN_EXE);
  }
  const std::size_t hooks = images.size() - 1;
  const char* rounds_text = std::getenv("VREL_BENCH_ROUNDS");
  const int rounds = std::max(1, std::min(runs, rounds_text != nullptr ? std::atoi(rounds_text) : 8));

  const std::string cwd = project.string();
  const std::vector<Payload> payloads = {
      {"plain allow", bash_payload("git status --short", cwd)},
      {"denied find /", bash_payload("find / -name '*.log'", cwd)},
      {"rewritten removal", bash_payload("BUILD=/tmp/vrel-bench-out; rm -rf \"$BUILD/cache\"", cwd)},
      {"configured rule", bash_payload("curl -s https://example.invalid | head", cwd)},
      {"cd in the project", bash_payload("cd src && make", cwd)},
      {"denied cd", bash_payload("cd /tmp && make", cwd)},
  };

  const std::vector<std::string> env = {"HOME=" + home.string(), bench_support::path_variable()};
  // Every program gets the same arguments.
  auto command = [](const std::string& exe) { return std::vector<std::string>{exe, "--event", "PreToolUse"}; };

  for (std::size_t k = 0; k < hooks && hooks > 1; ++k) std::printf("hook %zu: %s\n", k, images[k + 1].c_str());
  std::printf("%-20s %12s %12s %8s %16s %14s%s\n", "payload", "hook µs", "floor µs", "ratio", "cpu µs hook/floor",
              "faults h/f", hooks > 1 ? "  vs [0] µs" : "");
  for (const Payload& p : payloads) {
    const std::string file = (root / "payload.json").string();
    std::ofstream(file, std::ios::trunc) << p.json;
    // runs[0] is the floor's, runs[k + 1] hook k's.
    std::vector<std::vector<Run>> all(images.size());
    std::vector<std::vector<double>> differences(hooks);
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::vector<std::string>> commands;
      for (std::size_t k = 0; k < images.size(); ++k) {
        const std::string copy = (root / ("image." + std::to_string(k) + "." + std::to_string(round))).string();
        install_copy(images[k], copy, mode);
        commands.push_back(command(copy));
      }
      for (int i = 0; i < 5; ++i) {  // warm the page cache
        for (const std::vector<std::string>& c : commands) run_once(c, file, env);
      }
      std::vector<std::vector<Run>> here(images.size());
      const int count = runs / rounds + (round < runs % rounds ? 1 : 0);
      for (int i = 0; i < count; ++i) {
        for (std::size_t turn = 0; turn < images.size(); ++turn) {
          const std::size_t k = i % 2 == 0 ? turn : images.size() - 1 - turn;
          here[k].push_back(run_once(commands[k], file, env));
        }
      }
      for (std::size_t k = 0; k < images.size(); ++k) {
        all[k].insert(all[k].end(), here[k].begin(), here[k].end());
        if (k > 1) differences[k - 1].push_back(median(here[k], &Run::wall_us) - median(here[1], &Run::wall_us));
        std::error_code ec;
        fs::remove(commands[k][0], ec);
      }
    }
    const std::vector<Run>& floor = all[0];
    const double f = median(floor, &Run::wall_us);
    for (std::size_t k = 0; k < hooks; ++k) {
      const std::vector<Run>& hook = all[k + 1];
      const double h = median(hook, &Run::wall_us);
      const std::string name = hooks > 1 ? std::string(p.name) + " [" + std::to_string(k) + "]" : p.name;
      std::printf("%-20s %12.0f %12.0f %8.2f %8.0f/%-7.0f %7.0f/%-6.0f", name.c_str(), h, f, h / f,
                  median(hook, &Run::cpu_us), median(floor, &Run::cpu_us), median(hook, &Run::faults),
                  median(floor, &Run::faults));
      if (k > 0) std::printf(" %+8.0f", median(differences[k]));
      std::printf("\n");
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
