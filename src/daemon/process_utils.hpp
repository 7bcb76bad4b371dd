#pragma once
// Liveness of a recorded process and signals to a process tree.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/process_table.hpp"
#include "process_identity/process_identity.hpp"

namespace vrel_daemon::process_utils {

// A process as a state file records it: its id and its start time (0: not recorded).
using ProcessIdentity = process_identity::ProcessIdentity;

// Whether `recorded` is the start of `actual` (either one 0 counts as a match).
[[nodiscard]] bool start_times_match(std::uint64_t recorded, std::uint64_t actual);

// The process exists and its start time matches.
[[nodiscard]] bool identity_is_alive(const ProcessIdentity& identity);

// Signals the tree below the identity's process, children before parents, read from one
// fresh process table; nothing when the process is gone or has another start time.
void signal_process_tree_as(const ProcessIdentity& identity, int signal);

// The processes of `root`'s tree in `table`, each after all those found below it, the
// root last (the root also when the table does not hold it).
[[nodiscard]] std::vector<std::uint32_t> tree_signal_order(std::span<const platform::ProcessEntry> table,
                                                           std::uint32_t root);

// Signals `root` and everything below it in `table`, each process after all those found
// below it, the root last. Never signals id 1 or below, this process, or an ancestor of
// this process.
void signal_tree_in(std::span<const platform::ProcessEntry> table, std::uint32_t root, int signal);

}  // namespace vrel_daemon::process_utils
