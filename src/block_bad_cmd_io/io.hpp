#pragma once
// Bounded reading of standard input and the hook log.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace block_bad_cmd_io {

inline constexpr std::size_t kMaxStdinBytes = 1'048'575;  // stop once more is held
inline constexpr std::size_t kReadBlock = 65'536;
// The first read asks for this much: enough for most payloads.
inline constexpr std::size_t kFirstReadBlock = 4'096;
inline constexpr std::uintmax_t kLogRotateBytes = 10'485'760;

struct StdinRead {
  std::string text;                        // decoded, leading U+FEFF removed
  std::vector<std::string> logs;           // entries for the caller to log, in order
  std::optional<std::string> stop_reason;  // "deadline", "idle" or "max_bytes"
};

// How long a read waits: for the next data once some came, and in all.
struct StdinLimits {
  std::chrono::nanoseconds idle = std::chrono::milliseconds(250);
  std::chrono::nanoseconds deadline = std::chrono::seconds(2);
};

// Reads standard input under the idle time-out and the overall deadline, up to the size
// limit; what comes past it is left in the pipe.
[[nodiscard]] StdinRead read_stdin_bounded(const StdinLimits& limits);

// UTF-8 with U+FFFD for invalid sequences, then every leading U+FEFF removed.
[[nodiscard]] std::string decode_stdin(std::string_view bytes);

// Seconds from the value of an environment variable (null when unset; the default when
// unset, not Unicode or unparsable), never below 0.01 s and capped at one day.
[[nodiscard]] std::chrono::nanoseconds float_env_duration(const char* value, double default_seconds);

namespace read_stdin_threaded {
struct Chunk {
  std::string bytes;
};
struct Eof {};
struct Error {
  std::string message;
};
using Item = std::variant<Chunk, Eof, Error>;
}  // namespace read_stdin_threaded

// The home folder the log lives under, as the road read it (HOME); with none (or one
// that is no absolute path), or before one is given, entries are dropped. Each call
// gives it once, which also starts the call's one note on an unsafe log afresh.
void set_log_home(std::optional<std::string> home);
[[nodiscard]] const std::optional<std::string>& log_home() noexcept;

// Appends "[secs] pid=N text" and a line feed to <home>/.vrel/tools/hooks/block-bad-cmd.log,
// rotating a log of 10 MiB or more to block-bad-cmd.log.1 first (under the lock file
// beside it). The log is private whatever the file-creation mask (missing folders made
// 0700, the files 0600) and written only into a folder of this user's that group and
// others cannot write to, and only to a regular file of this user's reached without a
// link; otherwise nothing is logged and the call gets one note on standard error. Never
// blocks on the path; other failures are not reported.
void append_log(std::string_view entry);

// While a batch is open, entries are held and written together, in one write, when it
// closes (the outermost, when batches nest), when flush_log() is called, or before any
// child process starts (so that a child that never returns cannot take them with it). A
// run opens one for its whole call: one open of the log instead of one per entry.
class LogBatch {
 public:
  LogBatch();
  ~LogBatch();
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;
};

// Writes the entries the open batch holds.
void flush_log();

// Where the log lives below the home folder.
inline constexpr std::string_view kLogUnderHome = ".vrel/tools/hooks/block-bad-cmd.log";

// The log's folder and the log's path under a home folder.
[[nodiscard]] std::string log_dir_under(std::string_view home);
[[nodiscard]] std::string log_path_under(std::string_view home);

// The lock file that serialises rotation, beside the log.
[[nodiscard]] std::string log_lock_path_under(std::string_view home);

}  // namespace block_bad_cmd_io
