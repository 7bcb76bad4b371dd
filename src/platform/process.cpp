#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>

#if defined(__linux__)
#include <sys/syscall.h>
#endif
#if defined(__APPLE__)
#include <crt_externs.h>
#else
extern char** environ;
#endif

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
#define VREL_HAVE_SPAWN_CHDIR 1
#elif defined(__APPLE__)
#define VREL_HAVE_SPAWN_CHDIR 1
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define VREL_HAVE_SPAWN_CLOSEFROM 1
#endif

namespace platform {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------
// UniqueFd

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() noexcept { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);  // close is not retried on EINTR: the descriptor is gone either way
  fd_ = fd;
}

namespace {

// Unread bytes kept per captured stream; beyond this the output is read and dropped
// so that the child never blocks on a stream that nobody reads.
constexpr std::size_t kMaxBufferedBytes = std::size_t{64} << 20;
constexpr std::size_t kReadChunk = 65536;
// Reads per readiness report, so that a stream that never runs dry cannot hold the
// poll loop past its deadline.
constexpr int kReadsPerDrain = 16;

ProcessError system_error(int err) {
  ProcessError e;
  e.sys_errno = err;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      e.kind = ProcessErrorKind::NotFound;
      break;
    case EACCES:
    case EPERM:
      e.kind = ProcessErrorKind::PermissionDenied;
      break;
    case EPIPE:
      e.kind = ProcessErrorKind::BrokenPipe;
      break;
    case EINVAL:
      e.kind = ProcessErrorKind::InvalidInput;
      break;
    case ETIMEDOUT:
      e.kind = ProcessErrorKind::TimedOut;
      break;
    default:
      e.kind = ProcessErrorKind::Other;
      break;
  }
  e.message = std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
  return e;
}

ProcessError plain_error(ProcessErrorKind kind, std::string message) {
  ProcessError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

ProcessError timed_out() { return plain_error(ProcessErrorKind::TimedOut, "process timed out"); }

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Milliseconds until `deadline`, rounded up so that a poll never wakes just short of it.
int poll_timeout_ms(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<long long>(left, 1'000'000));
}

Clock::time_point deadline_after(std::chrono::milliseconds timeout) {
  const auto now = Clock::now();
  if (timeout > std::chrono::hours(24 * 365)) return Clock::time_point::max();
  if (timeout.count() < 0) return now;
  return now + timeout;
}

// A pipe whose both ends are close-on-exec and above the standard descriptors, so a
// dup2 onto 0, 1 or 2 in the child always yields a fresh, inheritable descriptor.
tl::expected<std::pair<UniqueFd, UniqueFd>, ProcessError> make_pipe() {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(system_error(errno));
#else
  // No pipe2 here: another thread that spawns between these calls may inherit the
  // pair, which is the best this platform offers.
  if (::pipe(fds) != 0) return tl::unexpected(system_error(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  std::array<UniqueFd, 2> ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd& end : ends) {
    if (end.get() > 2) continue;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return tl::unexpected(system_error(errno));
    end.reset(moved);
  }
  return std::make_pair(std::move(ends[0]), std::move(ends[1]));
}

bool set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

char** process_environ() {
#if defined(__APPLE__)
  return *_NSGetEnviron();
#else
  return environ;
#endif
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The value of PATH in a "NAME=value" list.
std::optional<std::string> path_variable(const std::vector<std::string>& env) {
  std::optional<std::string> found;
  for (const std::string& entry : env) {
    if (entry.starts_with("PATH=")) found = entry.substr(5);
  }
  return found;
}

// PATH as the inherited environment a child gets holds it (the first entry, as getenv
// would find it).
std::optional<std::string> inherited_path_variable() {
  for (char** e = process_environ(); e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "PATH=", 5) == 0) return std::string(*e + 5);
  }
  return std::nullopt;
}

// Finds `program` in `search_path` the way execvp does: the first regular executable
// file; a program holding '/' is used as it is.
tl::expected<std::string, ProcessError> find_program(const std::string& program,
                                                     const std::optional<std::string>& search_path) {
  if (program.empty()) return tl::unexpected(system_error(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  const std::string dirs = search_path.value_or("/usr/bin:/bin");
  bool denied = false;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string_view dir =
        end > start ? std::string_view(dirs).substr(start, end - start) : std::string_view(".");
    std::string candidate;
    candidate.reserve(dir.size() + 1 + program.size());
    candidate.append(dir).append(1, '/').append(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
    start = end + 1;
  }
  return tl::unexpected(system_error(denied ? EACCES : ENOENT));
}

// posix_spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  [[nodiscard]] bool ok() const { return attr_ok_ && actions_ok_; }
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

// Flags, signal mask and dispositions common to every child; `session` starts a new
// session, otherwise the child leads a new process group.
int configure_attributes(posix_spawnattr_t* attr, bool session) {
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  if (session) {
#if defined(POSIX_SPAWN_SETSID)
    flags |= POSIX_SPAWN_SETSID;
#else
    flags |= POSIX_SPAWN_SETPGROUP;
#endif
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (int rc = ::posix_spawnattr_setflags(attr, flags); rc != 0) return rc;
  if (int rc = ::posix_spawnattr_setpgroup(attr, 0); rc != 0) return rc;
  sigset_t none;
  sigemptyset(&none);
  if (int rc = ::posix_spawnattr_setsigmask(attr, &none); rc != 0) return rc;
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP,
                  SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, sig);
  }
  return ::posix_spawnattr_setsigdefault(attr, &defaults);
}

int add_common_actions(posix_spawn_file_actions_t* actions, const std::string& working_dir) {
#if defined(VREL_HAVE_SPAWN_CLOSEFROM)
  if (int rc = ::posix_spawn_file_actions_addclosefrom_np(actions, 3); rc != 0) return rc;
#endif
  if (!working_dir.empty()) {
#if defined(VREL_HAVE_SPAWN_CHDIR)
    if (int rc = ::posix_spawn_file_actions_addchdir_np(actions, working_dir.c_str()); rc != 0) return rc;
#else
    return ENOSYS;
#endif
  }
  return 0;
}

struct PreparedCommand {
  std::string program_path;
  std::vector<std::string> argv;
  std::vector<std::string> env_storage;  // used when an environment was given
  bool inherit_env = true;
};

tl::expected<PreparedCommand, ProcessError> prepare(std::string program, std::vector<std::string> argv,
                                                    const std::optional<std::vector<std::string>>& environment,
                                                    const std::string& working_dir) {
  if (argv.empty()) return tl::unexpected(plain_error(ProcessErrorKind::InvalidInput, "empty argument list"));
  if (has_nul(program) || has_nul(working_dir) ||
      std::any_of(argv.begin(), argv.end(), [](const std::string& a) { return has_nul(a); }) ||
      (environment && std::any_of(environment->begin(), environment->end(),
                                  [](const std::string& e) { return has_nul(e); }))) {
    return tl::unexpected(plain_error(ProcessErrorKind::InvalidInput, "nul byte found in provided data"));
  }
  PreparedCommand out;
  auto path = find_program(program, environment ? path_variable(*environment) : inherited_path_variable());
  if (!path) return tl::unexpected(path.error());
  out.program_path = std::move(*path);
  out.argv = std::move(argv);
  if (environment) {
    out.env_storage = *environment;
    out.inherit_env = false;
  }
  return out;
}

std::vector<char*> c_pointers(std::vector<std::string>& texts) {
  std::vector<char*> ptrs;
  ptrs.reserve(texts.size() + 1);
  for (std::string& t : texts) ptrs.push_back(t.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

void (*child_start_prelude)() = nullptr;

tl::expected<pid_t, ProcessError> run_posix_spawn(PreparedCommand& cmd, SpawnSetup& setup) {
  if (child_start_prelude != nullptr) child_start_prelude();
  std::vector<char*> argv = c_pointers(cmd.argv);
  std::vector<char*> envp;
  char** env = process_environ();
  if (!cmd.inherit_env) {
    envp = c_pointers(cmd.env_storage);
    env = envp.data();
  }
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, cmd.program_path.c_str(), setup.actions(), setup.attr(), argv.data(), env);
  if (rc != 0) return tl::unexpected(system_error(rc));
  return pid;
}

#if !defined(__APPLE__)
// Blocks SIGPIPE in this thread while writing to a pipe, so a child that closed its
// input gives EPIPE instead of ending this process; a SIGPIPE raised by the write is
// consumed before the mask is restored.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    active_ = ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_) == 0;
  }
  ~SigpipeBlock() {
    if (!active_) return;
    if (got_epipe_ && !was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec zero{0, 0};
      while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  void saw_epipe() { got_epipe_ = true; }

 private:
  sigset_t old_{};
  bool active_ = false;
  bool was_pending_ = false;
  bool got_epipe_ = false;
};
#else
class SigpipeBlock {  // pipes carry F_SETNOSIGPIPE here
 public:
  void saw_epipe() {}
};
#endif

}  // namespace

// ---------------------------------------------------------------------------------
// Child state and its poll loop

namespace {

// One captured stream: the descriptor while open, the complete lines not yet taken
// (without line ends, empty ones dropped) and the unterminated rest.
struct Capture {
  UniqueFd fd;
  std::deque<std::string> lines;
  std::string partial;
  std::size_t buffered = 0;  // bytes held in `lines`
  std::size_t keep_left = SIZE_MAX;  // bytes that may still be kept; the rest is read and dropped
  std::uint64_t bytes_read = 0;      // everything read so far, kept or not
  bool dropped = false;              // some output was read and not kept
  bool captured = false;
  bool eof = false;

  [[nodiscard]] bool open() const { return captured && !eof && fd.valid(); }
  [[nodiscard]] bool line_ready() const { return !lines.empty(); }
  [[nodiscard]] bool finished() const { return (!captured || eof) && lines.empty(); }

  // Reads what is available now (up to a bound). End of stream or a read error closes the stream;
  // its unterminated rest then counts as its last line.
  void drain() {
    if (!open()) return;
    char chunk[kReadChunk];
    for (int reads = 0; reads < kReadsPerDrain; ++reads) {
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n > 0) {
        const auto got = static_cast<std::size_t>(n);
        bytes_read += got;
        const std::size_t take = buffered + partial.size() < kMaxBufferedBytes ? std::min(got, keep_left) : 0;
        if (take > 0) feed(chunk, take);
        if (keep_left != SIZE_MAX) keep_left -= take;
        if (take < got) dropped = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      eof = true;
      fd.reset();
      push(std::move(partial));
      partial.clear();
      return;
    }
  }

  // Counts the unterminated rest read so far as a line, for a reader that stops before the
  // stream has ended (a process the child left behind may hold it open).
  void end_partial_line() {
    push(std::move(partial));
    partial.clear();
  }

  std::string take_line() {
    std::string line = std::move(lines.front());
    lines.pop_front();
    buffered -= line.size();
    return line;
  }

 private:
  void feed(const char* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
      const void* hit = std::memchr(data + i, '\n', size - i);
      if (hit == nullptr) {
        partial.append(data + i, size - i);
        return;
      }
      const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
      partial.append(data + i, nl - i);
      push(std::move(partial));
      partial.clear();
      i = nl + 1;
    }
  }

  void push(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return;
    buffered += line.size();
    lines.push_back(std::move(line));
  }
};

}  // namespace

struct Child::State {
  pid_t pid = -1;
  UniqueFd pidfd;  // readable once the child has exited (Linux); invalid elsewhere
  UniqueFd stdin_fd;
  Capture out;  // standard output, or the merged stream
  Capture err;  // standard error when captured apart
  bool merged = false;
  std::optional<int> exit_code;  // set once reaped

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (pid > 0 && !exit_code) {
      (void)kill_and_reap();
    }
  }

  // Reaps the child when it has exited, without blocking.
  tl::expected<void, ProcessError> reap_nonblocking() {
    if (exit_code || pid <= 0) return {};
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exit_code = exit_code_of(status);
        pidfd.reset();
        return {};
      }
      if (r == 0) return {};
      if (errno == EINTR) continue;
      return tl::unexpected(system_error(errno));
    }
  }

  tl::expected<int, ProcessError> kill_and_reap() {
    if (exit_code) return *exit_code;
    // The child leads its own group; until it is reaped neither id can be reused.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid, &status, 0);
      if (r == pid) {
        exit_code = exit_code_of(status);
        pidfd.reset();
        return *exit_code;
      }
      if (r < 0 && errno == EINTR) continue;
      return tl::unexpected(system_error(errno));
    }
  }

  // Runs the poll loop until `done()` holds or `deadline` passes, draining every
  // captured stream, watching `write_fd` for room (reported through `write_ready`) when
  // given, and reaping the child when `watch_exit`. Gives whether `done()` held.
  template <typename Done>
  tl::expected<bool, ProcessError> pump(Clock::time_point deadline, bool watch_exit, Done done,
                                        int write_fd = -1, bool* write_ready = nullptr) {
    auto backoff = std::chrono::milliseconds(1);
    for (;;) {
      if (done()) return true;
      std::array<pollfd, 4> fds{};
      std::size_t n = 0;
      auto add = [&](int fd, short events) {
        fds[n].fd = fd;
        fds[n].events = events;
        fds[n].revents = 0;
        ++n;
      };
      if (out.open()) add(out.fd.get(), POLLIN);
      if (err.open()) add(err.fd.get(), POLLIN);
      if (write_fd >= 0) add(write_fd, POLLOUT);
      const bool exit_pending = watch_exit && !exit_code;
      if (exit_pending && pidfd.valid()) add(pidfd.get(), POLLIN);
      int timeout = poll_timeout_ms(deadline);
      if (exit_pending && !pidfd.valid()) {
        // No exit notification on this platform: look again after a growing pause.
        timeout = std::min<int>(timeout, static_cast<int>(backoff.count()));
        backoff = std::min(backoff * 2, std::chrono::milliseconds(50));
      }
      const int r = ::poll(n > 0 ? fds.data() : nullptr, static_cast<nfds_t>(n), timeout);
      if (r < 0 && errno != EINTR) return tl::unexpected(system_error(errno));
      if (r > 0) {
        for (std::size_t i = 0; i < n; ++i) {
          if (fds[i].revents == 0) continue;
          if (fds[i].fd == write_fd) {
            if (write_ready != nullptr) *write_ready = true;
          } else if (fds[i].fd == out.fd.get()) {
            out.drain();
          } else if (fds[i].fd == err.fd.get()) {
            err.drain();
          }
        }
      }
      if (exit_pending) {
        if (auto reaped = reap_nonblocking(); !reaped) return tl::unexpected(reaped.error());
      }
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
    }
  }
};

Child::Child(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

pid_t Child::pid() const noexcept { return state_ ? state_->pid : -1; }

tl::expected<Exchange, ProcessError> Child::exchange(std::string_view input, std::chrono::milliseconds timeout,
                                                    const ExchangeLimits& limits) {
  if (!state_) return tl::unexpected(plain_error(ProcessErrorKind::InvalidInput, "no child"));
  State& s = *state_;
  if (!s.stdin_fd.valid() && !input.empty()) {
    return tl::unexpected(plain_error(ProcessErrorKind::InvalidInput, "standard input is not piped"));
  }
  const Clock::time_point deadline = deadline_after(timeout);
  for (Capture* c : {&s.out, &s.err}) {
    c->keep_left = std::min(c->keep_left, limits.kept_bytes_per_stream);
  }
  Exchange result;
  auto collect = [&] {
    for (auto [capture, into] : {std::pair{&s.out, &result.out}, std::pair{&s.err, &result.err}}) {
      while (capture->line_ready()) into->append(capture->take_line()).push_back('\n');
    }
  };

  UniqueFd in = std::move(s.stdin_fd);  // closed on every way out
  bool input_done = !in.valid();
  std::size_t written = 0;
  SigpipeBlock block;
  auto write_some = [&] {
    while (!input_done) {
      if (written == input.size()) {
        in.reset();
        input_done = true;
        return;
      }
      const ssize_t n = ::write(in.get(), input.data() + written, input.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      const int e = n < 0 ? errno : EIO;
      if (e == EPIPE) {
        block.saw_epipe();
        result.input = InputOutcome::ClosedByChild;
      } else {
        result.input = InputOutcome::Failed;
        result.input_error = system_error(e);
      }
      in.reset();
      input_done = true;
    }
  };

  Clock::time_point last_output = Clock::now();
  for (;;) {
    write_some();
    collect();
    const bool streams_ended = (!s.out.captured || s.out.eof) && (!s.err.captured || s.err.eof);
    if (input_done && streams_ended) break;
    const Clock::time_point now = Clock::now();
    if (s.exit_code && now - last_output >= limits.quiet_after_exit) {
      // The exit may have been seen before the end of its output was read: what is there now
      // is the child's last output.
      s.out.drain();
      s.err.drain();
      break;
    }
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    // Wake for anything that changes the picture: output, an end of stream, the exit,
    // room in the input pipe.
    const std::uint64_t out_seen = s.out.bytes_read;
    const std::uint64_t err_seen = s.err.bytes_read;
    const bool out_eof = s.out.eof;
    const bool err_eof = s.err.eof;
    const bool exited = s.exit_code.has_value();
    bool writable = false;
    const Clock::time_point wake = exited ? std::min(deadline, last_output + limits.quiet_after_exit) : deadline;
    auto pumped = s.pump(
        wake, true,
        [&] {
          return writable || s.out.bytes_read != out_seen || s.err.bytes_read != err_seen || s.out.eof != out_eof ||
                 s.err.eof != err_eof || s.exit_code.has_value() != exited;
        },
        input_done ? -1 : in.get(), &writable);
    if (!pumped) return tl::unexpected(pumped.error());
    if (s.out.bytes_read != out_seen || s.err.bytes_read != err_seen) last_output = Clock::now();
  }
  if (!input_done) result.input = InputOutcome::Unfinished;
  s.out.end_partial_line();
  s.err.end_partial_line();
  collect();
  result.out_truncated = s.out.dropped;
  result.err_truncated = s.err.dropped;
  return result;
}

tl::expected<LineRead, ProcessError> Child::read_line(OutputStream stream, std::chrono::milliseconds timeout) {
  if (!state_) return tl::unexpected(plain_error(ProcessErrorKind::InvalidInput, "no child"));
  State& s = *state_;
  Capture* only = nullptr;
  if (stream == OutputStream::Stdout || (stream == OutputStream::Merged && s.merged)) {
    only = &s.out;
  } else if (stream == OutputStream::Stderr) {
    only = &s.err;
  }
  if (only != nullptr && !only->captured) {
    return tl::unexpected(plain_error(ProcessErrorKind::InvalidInput, "that output stream is not captured"));
  }
  auto done = [&] {
    if (only != nullptr) return only->line_ready() || only->finished();
    return s.out.line_ready() || s.err.line_ready() || (s.out.finished() && s.err.finished());
  };
  auto got = s.pump(deadline_after(timeout), false, done);
  if (!got) return tl::unexpected(got.error());
  if (!*got) return LineRead{LineOutcome::TimedOut, {}};
  for (Capture* c : {only != nullptr ? only : &s.out, only != nullptr ? only : &s.err}) {
    if (c->line_ready()) return LineRead{LineOutcome::Line, c->take_line()};
  }
  return LineRead{LineOutcome::EndOfStream, {}};
}

tl::expected<std::optional<int>, ProcessError> Child::try_wait() {
  if (!state_) return tl::unexpected(plain_error(ProcessErrorKind::InvalidInput, "no child"));
  if (auto r = state_->reap_nonblocking(); !r) return tl::unexpected(r.error());
  return state_->exit_code;
}

tl::expected<int, ProcessError> Child::wait(std::chrono::milliseconds timeout) {
  if (!state_) return tl::unexpected(plain_error(ProcessErrorKind::InvalidInput, "no child"));
  State& s = *state_;
  auto got = s.pump(deadline_after(timeout), true, [&] { return s.exit_code.has_value(); });
  if (!got) return tl::unexpected(got.error());
  if (!*got) return tl::unexpected(timed_out());
  return *s.exit_code;
}

tl::expected<int, ProcessError> Child::kill() {
  if (!state_) return tl::unexpected(plain_error(ProcessErrorKind::InvalidInput, "no child"));
  return state_->kill_and_reap();
}

// ---------------------------------------------------------------------------------
// Starting

namespace {

tl::expected<Child, ProcessError> spawn_prepared(PreparedCommand cmd, const SpawnOptions& options) {
  SpawnSetup setup;
  if (!setup.ok()) return tl::unexpected(system_error(ENOMEM));
  if (int rc = configure_attributes(setup.attr(), false); rc != 0) return tl::unexpected(system_error(rc));

  auto state = std::make_unique<Child::State>();
  state->merged = options.output == OutputMode::Merged;

  UniqueFd child_in;
  if (options.stdin_mode == StdinMode::Piped) {
    auto p = make_pipe();
    if (!p) return tl::unexpected(p.error());
    child_in = std::move(p->first);
    state->stdin_fd = std::move(p->second);
  }
  auto out_pipe = make_pipe();
  if (!out_pipe) return tl::unexpected(out_pipe.error());
  UniqueFd child_out = std::move(out_pipe->second);
  state->out.fd = std::move(out_pipe->first);
  state->out.captured = true;
  UniqueFd child_err;
  if (!state->merged) {
    auto err_pipe = make_pipe();
    if (!err_pipe) return tl::unexpected(err_pipe.error());
    child_err = std::move(err_pipe->second);
    state->err.fd = std::move(err_pipe->first);
    state->err.captured = true;
  }

  posix_spawn_file_actions_t* fa = setup.actions();
  int rc = child_in.valid() ? ::posix_spawn_file_actions_adddup2(fa, child_in.get(), 0)
                            : ::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(fa, child_out.get(), 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(fa, state->merged ? child_out.get() : child_err.get(), 2);
  if (rc == 0) rc = add_common_actions(fa, options.working_dir);
  if (rc != 0) return tl::unexpected(system_error(rc));

  auto pid = run_posix_spawn(cmd, setup);
  if (!pid) return tl::unexpected(pid.error());
  state->pid = *pid;
  // From here the state owns a live child: any early return kills and reaps it.

  for (UniqueFd* fd : {&state->stdin_fd, &state->out.fd, &state->err.fd}) {
    if (!fd->valid()) continue;
    if (!set_nonblocking(fd->get())) return tl::unexpected(system_error(errno));
#if defined(F_SETNOSIGPIPE)
    ::fcntl(fd->get(), F_SETNOSIGPIPE, 1);
#endif
  }
#if defined(__linux__) && defined(SYS_pidfd_open)
  const long pidfd = ::syscall(SYS_pidfd_open, *pid, 0);
  if (pidfd >= 0) {
    state->pidfd.reset(static_cast<int>(pidfd));
    ::fcntl(state->pidfd.get(), F_SETFD, FD_CLOEXEC);
  }
#endif
  return Child(std::move(state));
}

}  // namespace

tl::expected<Child, ProcessError> spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return tl::unexpected(plain_error(ProcessErrorKind::InvalidInput, "empty argument list"));
  auto cmd = prepare(argv.front(), argv, options.environment, options.working_dir);
  if (!cmd) return tl::unexpected(cmd.error());
  return spawn_prepared(std::move(*cmd), options);
}

tl::expected<Child, ProcessError> spawn_shell(std::string_view command, const SpawnOptions& options) {
  auto cmd = prepare("/bin/sh", {"sh", "-lc", std::string(command)}, options.environment, options.working_dir);
  if (!cmd) return tl::unexpected(cmd.error());
  return spawn_prepared(std::move(*cmd), options);
}

tl::expected<pid_t, ProcessError> spawn_detached(const std::vector<std::string>& argv,
                                                 const DetachedOptions& options) {
  if (argv.empty()) return tl::unexpected(plain_error(ProcessErrorKind::InvalidInput, "empty argument list"));
  auto cmd = prepare(argv.front(), argv, options.environment, options.working_dir);
  if (!cmd) return tl::unexpected(cmd.error());
  SpawnSetup setup;
  if (!setup.ok()) return tl::unexpected(system_error(ENOMEM));
  if (int rc = configure_attributes(setup.attr(), true); rc != 0) return tl::unexpected(system_error(rc));
  posix_spawn_file_actions_t* fa = setup.actions();
  int rc = ::posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = add_common_actions(fa, options.working_dir);
  if (rc != 0) return tl::unexpected(system_error(rc));
  return run_posix_spawn(*cmd, setup);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = process_environ(); e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

void set_child_start_prelude(void (*prelude)()) noexcept { child_start_prelude = prelude; }

}  // namespace platform
