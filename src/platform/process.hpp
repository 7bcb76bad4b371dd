#pragma once
// Child processes: start an argument list or a shell-command string with a working
// directory and an environment, feed standard input, read output line by line with
// time-outs, wait with a time-out, kill. POSIX only (Linux and macOS).
//
// Every child runs in a process group of its own, starts with default signal
// dispositions and an empty signal mask, and inherits no descriptor but 0, 1 and 2.
// All reads, writes and waits of one child go through one poll loop bounded by a
// steady-clock deadline; while it waits for one thing it keeps draining every captured
// stream, so a child never blocks on a full pipe that nobody reads.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

// A function run just before each child process starts (the hook writes the log entries
// it holds); none when null.
void set_child_start_prelude(void (*prelude)()) noexcept;

// What went wrong, for callers that branch on it.
enum class ProcessErrorKind {
  InvalidInput,      // empty argument list, NUL byte in a text, stream not captured
  NotFound,          // program or working directory does not exist
  PermissionDenied,  // program or working directory not accessible
  BrokenPipe,        // the child closed its standard input before taking all of it
  TimedOut,          // a wait or write passed its deadline
  Other,             // any other system error
};

struct ProcessError {
  ProcessErrorKind kind = ProcessErrorKind::Other;
  int sys_errno = 0;     // the errno behind it, 0 when none
  std::string message;   // display text, e.g. "Broken pipe (os error 32)" or "process timed out"

  [[nodiscard]] const std::string& text() const noexcept { return message; }
};

// A descriptor owned by exactly one object; closed on destruction.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  [[nodiscard]] int release() noexcept;
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

enum class StdinMode { Null, Piped };
enum class OutputMode { Separate, Merged };  // stdout and stderr apart, or one stream of both

// Which captured output `Child::read_line` reads. `Merged` is the one stream of a
// child started with `OutputMode::Merged`; for a child with separate streams it is
// the next line of either (standard output first when both have one).
enum class OutputStream { Stdout, Stderr, Merged };

struct SpawnOptions {
  std::string working_dir;                              // empty: the current directory
  std::optional<std::vector<std::string>> environment;  // complete "NAME=value" list; none: inherited
  StdinMode stdin_mode = StdinMode::Null;
  OutputMode output = OutputMode::Separate;
};

enum class LineOutcome { Line, TimedOut, EndOfStream };

// A line comes without its line end ("\n" or "\r\n"); empty lines are never
// delivered. A last line without a line end is delivered when its stream ends.
struct LineRead {
  LineOutcome outcome = LineOutcome::TimedOut;
  std::string text;
};

// What `Child::exchange` did with standard input.
enum class InputOutcome {
  Written,        // all of it, then closed
  ClosedByChild,  // the child closed its input (or ended) before taking all of it
  Unfinished,     // the exchange ended first; closed with the rest unwritten
  Failed,         // another write error, in `Exchange::input_error`
};

struct ExchangeLimits {
  // Bytes kept of each stream; what comes after is read and dropped.
  std::size_t kept_bytes_per_stream = std::size_t{1} << 20;
  // Once the child has exited, output that stays quiet this long has ended: a process it
  // left behind may hold the pipes open.
  std::chrono::milliseconds quiet_after_exit{50};
};

// What `Child::exchange` collected: each stream's non-empty lines (line ends "\n" or
// "\r\n" removed), each followed by "\n", as raw bytes.
struct Exchange {
  InputOutcome input = InputOutcome::Written;
  std::optional<ProcessError> input_error;  // set for `InputOutcome::Failed`
  std::string out;
  std::string err;
  bool out_truncated = false;  // more came than was kept
  bool err_truncated = false;
  bool timed_out = false;  // the time-out ended the exchange
};

// A started child. Move-only; destroying a child that has not been reaped kills its
// process group with SIGKILL and reaps it.
class Child {
 public:
  struct State;

  explicit Child(std::unique_ptr<State> state) noexcept;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  [[nodiscard]] pid_t pid() const noexcept;

  // Writes `input` to standard input and closes it while collecting standard output and
  // standard error together, so that neither side can stall the other. Ends when the
  // input is done and every captured stream has ended, when the child has exited and its
  // output has stayed quiet for `limits.quiet_after_exit`, or when `timeout` has passed
  // (standard input is then closed with the rest unwritten). A child that closes its
  // input early is no error. Never kills; the child may have been reaped meanwhile, so a
  // later `wait` answers at once. Lines not yet taken by `read_line` are included.
  [[nodiscard]] tl::expected<Exchange, ProcessError> exchange(std::string_view input,
                                                              std::chrono::milliseconds timeout,
                                                              const ExchangeLimits& limits = {});

  // The next non-empty line of `stream`, a time-out, or the end of that stream.
  [[nodiscard]] tl::expected<LineRead, ProcessError> read_line(OutputStream stream,
                                                               std::chrono::milliseconds timeout);

  // The exit code when the child has exited (reaping it), none while it runs.
  [[nodiscard]] tl::expected<std::optional<int>, ProcessError> try_wait();

  // Waits for the exit up to `timeout`; never kills. On time-out the error has kind
  // `TimedOut` and reads "process timed out". Exit code: the status, or the negated
  // signal number for a child ended by a signal.
  [[nodiscard]] tl::expected<int, ProcessError> wait(std::chrono::milliseconds timeout);

  // SIGKILL to the child's process group, then reaps it; gives the exit code (that of
  // an earlier exit when it had already ended).
  [[nodiscard]] tl::expected<int, ProcessError> kill();

 private:
  std::unique_ptr<State> state_;
};

// Starts `argv` (argv[0] searched in the PATH of the child's environment unless it
// holds a '/').
[[nodiscard]] tl::expected<Child, ProcessError> spawn(const std::vector<std::string>& argv,
                                                      const SpawnOptions& options);

// Starts `sh -lc <command>`.
[[nodiscard]] tl::expected<Child, ProcessError> spawn_shell(std::string_view command,
                                                            const SpawnOptions& options);

struct DetachedOptions {
  std::string working_dir;                              // empty: the current directory
  std::optional<std::vector<std::string>> environment;  // complete "NAME=value" list; none: inherited
};

// Starts `argv` in a new session with standard input, output and error on the null
// device and no other descriptor. Nothing is kept for the child: the caller never
// waits for it, and it is re-parented when this process ends.
[[nodiscard]] tl::expected<pid_t, ProcessError> spawn_detached(const std::vector<std::string>& argv,
                                                               const DetachedOptions& options);

// The current environment as "NAME=value" entries, in the order the process holds them.
[[nodiscard]] std::vector<std::string> current_environment();

}  // namespace platform
