#pragma once
// The system's process table: ids, parent ids, start times, owners and command lines, read
// afresh on every call (from /proc on Linux, from the kernel's process list on macOS).
// Processes that have ended but are not yet reaped (zombies) are left out: they can
// neither be signalled usefully nor do anything.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Whether `text` is exactly one decimal number that fits `out` (stored there), as the
// process tables write pids, ids and tick counts.
template <typename T>
bool parse_number(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  // Start time in whole seconds since 1970-01-01 UTC; 0 when it cannot be read.
  std::uint64_t start_unix = 0;
  // The real and effective user ids; none when they cannot be read.
  std::optional<std::uint32_t> real_uid;
  std::optional<std::uint32_t> effective_uid;

  // Both user ids read and equal to `uid`.
  [[nodiscard]] bool owned_by(std::uint32_t uid) const { return real_uid == uid && effective_uid == uid; }
};

// Every process, in the order the system lists them.
[[nodiscard]] std::vector<ProcessEntry> read_process_table();

// One process; none when no live process has that id.
[[nodiscard]] std::optional<ProcessEntry> read_process(std::uint32_t pid);

// A process's command line (program and arguments); none when it cannot be read.
[[nodiscard]] std::optional<std::vector<std::string>> read_process_arguments(std::uint32_t pid);

// What the process walks read of a Linux /proc/<pid>/stat line.
struct ProcStat {
  bool ended = false;  // a zombie or dead: gone, waiting to be reaped
  std::optional<std::uint32_t> parent;       // none when the field is not a number
  std::optional<std::uint64_t> start_ticks;  // clock ticks since boot; none when not a number
};

// Parses a /proc/<pid>/stat line. The command name in parentheses may hold blanks and
// parentheses itself, so the fields are counted from the last ')'. None when the line ends
// before the start time.
[[nodiscard]] std::optional<ProcStat> parse_proc_stat(std::string_view line);

}  // namespace platform
