#pragma once
// The system's process table: ids, parent ids, start times and command lines, read
// afresh on every call (from /proc on Linux, from the kernel's process list on macOS).
// Processes that have ended but are not yet reaped (zombies) are left out: they can
// neither be signalled usefully nor do anything.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  // Start time in whole seconds since 1970-01-01 UTC; 0 when it cannot be read.
  std::uint64_t start_unix = 0;
};

// Every process, in the order the system lists them.
[[nodiscard]] std::vector<ProcessEntry> read_process_table();

// One process; none when no live process has that id.
[[nodiscard]] std::optional<ProcessEntry> read_process(std::uint32_t pid);

// A process's command line (program and arguments); none when it cannot be read.
[[nodiscard]] std::optional<std::vector<std::string>> read_process_arguments(std::uint32_t pid);

}  // namespace platform
