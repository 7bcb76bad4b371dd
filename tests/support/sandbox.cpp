/*
 * Runs child programs for end-to-end tests and keeps each test's files in a temporary sandbox.
 * run_process forks, wires three pipes to the child, feeds standard input without blocking while
 * it drains stdout and stderr in one poll loop, then reaps the child. Sandbox makes a fresh root
 * holding home and project folders, and git and run start their children there. run builds the
 * hook's environment with base_environment, fills "{home}"-style placeholders with expand, and
 * reads the hook log once the child has ended. The root is removed when the test passed and kept
 * when it failed.
 */
#include "support/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;


// How long a child may stay silent before it counts as hung: a guard, not a timing check.
// Under the sanitizers a hook judging a 1 MiB command thinks for up to half a minute on a
// busy machine.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSilenceLimitMs = 180000;
#else
// Used as the poll timeout of each loop pass, so the limit applies to every silent stretch, not to
// the whole run.
constexpr int kSilenceLimitMs = 30000;
#endif
namespace test_support {

namespace fs = std::filesystem;

namespace {

// With a non-blocking stdin pipe, a write to a child that is not reading returns EAGAIN instead of
// stalling the loop that must keep draining its outputs.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The std::map sorts the variables by name, and later steps overwrite earlier ones. For example,
// options.env {"HOME": "{root}/h"} replaces the sandbox HOME with "<root>/h". unset_env runs last,
// so it removes a name even when options.env set it.
std::vector<std::string> base_environment(const Sandbox& box, const RunOptions& options) {
  std::map<std::string, std::string> env;
  // Hermetic: only PATH from the test's environment; nothing of ours leaks in.
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  env["HOME"] = box.home();
  env["GIT_CONFIG_NOSYSTEM"] = "1";
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  for (const auto& [k, v] : options.env) env[k] = expand(box, v);
  for (const auto& k : options.unset_env) env.erase(k);
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& stdin_text, RunOptions::Stdin stdin_mode, const std::string& cwd,
                          std::optional<mode_t> umask) {
  // A write to a child that already closed its stdin then fails with an error, which the loop
  // treats as "reader gone", instead of killing the test process.
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these pipe ends out of the executed program; the copies dup2 makes on 0, 1
  // and 2 do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  // The argument and environment arrays are built before fork, so the child only calls dup2,
  // chdir, umask, execve and _exit.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Stdin::None leaves the child with no descriptor 0 at all. Close and KeepOpen both give it
    // the pipe.
    if (stdin_mode == RunOptions::Stdin::None) {
      ::close(0);
    } else {
      ::dup2(in_pipe[0], 0);
    }
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // 126 marks a working directory the child could not enter, and 127 a program it could not
    // execute.
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    if (umask) ::umask(*umask);
    ::execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  int in_fd = in_pipe[1];
  // With Stdin::None the parent keeps no write end, and in_fd = -1 keeps stdin out of the poll
  // set.
  if (stdin_mode == RunOptions::Stdin::None) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    set_nonblocking(in_fd);
  }
  ProcessResult result;
  std::size_t written = 0;
  bool out_open = true, err_open = true;
  // Close with no text gives the child end-of-file at once. KeepOpen with no text leaves the pipe
  // open until the outputs end.
  if (in_fd >= 0 && stdin_text.empty() && stdin_mode == RunOptions::Stdin::Close) {
    ::close(in_fd);
    in_fd = -1;
  }
  // The loop ends only when both outputs have reached end-of-file. Stdin is polled only while
  // unwritten text remains.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    int out_idx = -1, err_idx = -1, in_idx = -1;
    if (out_open) { out_idx = n; fds[n++] = {out_pipe[0], POLLIN, 0}; }
    if (err_open) { err_idx = n; fds[n++] = {err_pipe[0], POLLIN, 0}; }
    const bool want_write = in_fd >= 0 && written < stdin_text.size();
    if (want_write) { in_idx = n; fds[n++] = {in_fd, POLLOUT, 0}; }
    const int ready = ::poll(fds, n, kSilenceLimitMs);
    // A signal that interrupted poll is not silence: the loop polls again.
    if (ready < 0 && errno == EINTR) continue;
    // A timeout (0) or a poll error both end the loop. The kill makes sure the waitpid below
    // returns.
    if (ready <= 0) {
      ADD_FAILURE() << "child produced nothing for " << kSilenceLimitMs / 1000 << " s";
      // The child forked above and not yet reaped: its pid names no other process.
      ::kill(pid, SIGKILL);
      break;
    }
    char buf[65536];
    // One read per ready stream per pass. POLLHUP and POLLERR are included so end-of-file is seen.
    // A read of 0 or an error marks that stream closed.
    auto drain = [&](int idx, int fd, std::string& into, bool& open) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) into.append(buf, static_cast<std::size_t>(r));
      else open = false;
    };
    drain(out_idx, out_pipe[0], result.out, out_open);
    drain(err_idx, err_pipe[0], result.err, err_open);
    if (in_idx >= 0 && (fds[in_idx].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // A partial write only advances written, and the rest goes out on later passes.
      const ssize_t w = ::write(in_fd, stdin_text.data() + written, stdin_text.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      // Marking everything as written stops polling a stdin nobody reads.
      if (w < 0 && errno != EAGAIN) written = stdin_text.size();  // reader gone
      // With KeepOpen the descriptor survives here and is closed only after the outputs have
      // ended.
      if (written >= stdin_text.size() && stdin_mode == RunOptions::Stdin::Close) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal reports minus the signal number, for example -9 after the SIGKILL
  // above.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return result;
}

// mkdtemp replaces the XXXXXX in place. canonical resolves links in the temporary path, so root_
// matches the paths children report.
Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "vrel-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = fs::canonical(pattern).string();
  home_ = root_ + "/home";
  project_ = root_ + "/project";
  fs::create_directories(home_);
  fs::create_directories(project_);
}

Sandbox::~Sandbox() {
  // Kept on failure for inspection, removed on success.
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "sandbox kept: %s\n", root_.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string Sandbox::write_file(const std::string& relative, const std::string& content) {
  // Joining with std::filesystem's operator/ means an absolute `relative` replaces the root
  // instead of going below it.
  const fs::path path = fs::path(root_) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

std::string Sandbox::make_dir(const std::string& relative) {
  const fs::path path = fs::path(root_) / relative;
  fs::create_directories(path);
  return path.string();
}

std::string Sandbox::git(const std::string& dir, const std::vector<std::string>& args) {
  // A fixed identity and default branch let commits succeed with an empty HOME. -C selects the
  // repository, while the process itself runs in root_.
  std::vector<std::string> argv = {"/usr/bin/git", "-c", "user.name=t", "-c", "user.email=t@e", "-c",
                                   "init.defaultBranch=main", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = {"HOME=" + home_, "GIT_CONFIG_NOSYSTEM=1",
                                  std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
  const ProcessResult r = run_process(argv, env, "", RunOptions::Stdin::Close, root_);
  EXPECT_EQ(r.exit_code, 0) << "git failed: " << r.err;
  return r.out;
}

void Sandbox::git_init(const std::string& dir) {
  fs::create_directories(dir);
  git(dir, {"init", "-q"});
  // The empty commit gives the new repository a HEAD to work from.
  git(dir, {"commit", "-q", "--allow-empty", "-m", "init"});
}

HookRun Sandbox::run(const RunOptions& options) const {
  std::vector<std::string> argv = {VREL_CMD_SCAN_EXE};
  // For example, 65536 gives: sh -c "ulimit -v 65536 && exec \"$@\"" sh EXE args... Here "sh"
  // fills $0, so $@ is the executable and its arguments, and exec hands the hook's exit status
  // straight back.
  if (options.address_space_kib) {
    argv = {"/bin/sh", "-c", "ulimit -v " + std::to_string(*options.address_space_kib) + " && exec \"$@\"", "sh",
            VREL_CMD_SCAN_EXE};
  }
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  const ProcessResult r = run_process(argv, base_environment(*this, options), expand(*this, options.stdin_text),
                                      options.stdin_mode, options.cwd ? expand(*this, *options.cwd) : project_,
                                      options.umask);
  HookRun run;
  run.exit_code = r.exit_code;
  run.out = r.out;
  run.err = r.err;
  // The log is read after the child was reaped, so it holds everything the run wrote.
  run.log = log_entries();
  return run;
}

std::string Sandbox::log_path() const { return home_ + "/.vrel/tools/hooks/block-bad-cmd.log"; }

std::vector<std::string> Sandbox::log_entries() const {
  std::ifstream in(log_path(), std::ios::binary);
  std::vector<std::string> entries;
  std::string line;
  while (std::getline(in, line)) {
    // An entry starts with "[digits] pid=digits "; other lines continue the previous entry.
    const bool starts_entry = line.size() > 2 && line[0] == '[' && line.find("] pid=") != std::string::npos;
    if (starts_entry) {
      // 6 is the length of "] pid=". An entry line with no space after the pid yields an empty
      // entry.
      const auto space = line.find(' ', line.find("] pid=") + 6);
      entries.push_back(space == std::string::npos ? "" : line.substr(space + 1));
    } else if (!entries.empty()) {
      entries.back() += "\n" + line;
    }
  }
  return entries;
}

std::string bash_payload(const std::string& command, const std::string& cwd, const std::string& tool) {
  nlohmann::json payload = {{"session_id", "s1"},
                            {"hook_event_name", "PreToolUse"},
                            {"tool_name", tool},
                            {"tool_input", {{"command", command}, {"description", "test"}}},
                            {"cwd", cwd}};
  return payload.dump();
}

std::string expand(const Sandbox& sandbox, std::string text) {
  const std::pair<const char*, const std::string*> keys[] = {
      {"{home}", &sandbox.home()}, {"{project}", &sandbox.project()}, {"{root}", &sandbox.root()}};
  for (const auto& [key, value] : keys) {
    // The search resumes after the inserted value, so a path that itself contains the key is not
    // replaced again. The keys are handled one at a time, home first.
    for (std::size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value->size())) {
      text.replace(pos, std::strlen(key), *value);
    }
  }
  return text;
}

}  // namespace test_support
