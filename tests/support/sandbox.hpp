#pragma once
// End-to-end test support: a fresh temporary sandbox (its own HOME and project folder)
// and a runner that starts the real hook executable with a payload.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct RunOptions {
  std::string stdin_text;
  std::vector<std::string> args = {"--event", "PreToolUse"};
  std::map<std::string, std::string> env;  // added to the sandbox's base environment
  std::vector<std::string> unset_env;      // removed from it (e.g. "HOME")
  enum class Stdin { Close, KeepOpen, None } stdin_mode = Stdin::Close;
  std::optional<std::string> cwd;          // the child's working directory (default: project)
  // The hook runs under `ulimit -v` of this many KiB (started through /bin/sh).
  std::optional<unsigned> address_space_kib;
  std::optional<mode_t> umask;             // the child's file-creation mask (default: this process's)
};

struct HookRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::vector<std::string> log;  // hook log entries with the "[secs] pid=N " prefix removed
};

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program (argv[0] is a path) with the given environment and standard input,
// capturing both outputs. A test-only runner, independent of the product's process layer.
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& stdin_text, RunOptions::Stdin stdin_mode, const std::string& cwd,
                          std::optional<mode_t> umask = std::nullopt);

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] const std::string& home() const { return home_; }
  [[nodiscard]] const std::string& project() const { return project_; }

  // Writes a file below the sandbox root (parents created); returns its absolute path.
  std::string write_file(const std::string& relative, const std::string& content);
  std::string make_dir(const std::string& relative);
  // Runs git in `dir` (absolute), failing the test when it fails; returns its output.
  std::string git(const std::string& dir, const std::vector<std::string>& args);
  void git_init(const std::string& dir);

  [[nodiscard]] HookRun run(const RunOptions& options) const;
  [[nodiscard]] std::string log_path() const;
  [[nodiscard]] std::vector<std::string> log_entries() const;

 private:
  std::string root_;
  std::string home_;
  std::string project_;
};

// A PreToolUse payload for a shell tool.
std::string bash_payload(const std::string& command, const std::string& cwd, const std::string& tool = "Bash");

// Replaces every "{home}", "{project}" and "{root}" in `text` with the sandbox's paths.
std::string expand(const Sandbox& sandbox, std::string text);

}  // namespace test_support
