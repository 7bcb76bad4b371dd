#pragma once
// Liveness of a recorded process and signals to a daemon's process tree. A signal goes
// only to a daemon of the state directory in question and to what runs below it, and
// only to processes of this user that neither are this process nor lead to it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// Whether a command line is the one a client starts a daemon of `state_dir` with: the
// words `__daemon`, `--state-dir` and the state directory one after the other (the
// directory as written, or naming the same folder).
[[nodiscard]] bool runs_daemon_of(std::span<const std::string> arguments, std::string_view state_dir);

// What a signal to a daemon's tree came to.
struct TreeSignal {
  enum class Outcome {
    Sent,     // the root qualified; every process of its tree that may be signalled was
    Gone,     // no process with that id and start time
    Refused,  // the root is not a daemon this client may signal: nothing was sent
  };
  Outcome outcome = Outcome::Gone;
  std::string reason;  // for `Refused`: why, in a few words
};

// Why `root` may not be signalled as the daemon of `state_dir`, or none when it may: it
// must run the daemon mode of that state directory, belong to this user, not be pid 1 or
// below, and be neither this process nor one of its ancestors.
[[nodiscard]] std::optional<std::string> daemon_root_refusal(std::span<const platform::ProcessEntry> table,
                                                             const platform::ProcessEntry& root,
                                                             std::span<const std::string> root_arguments,
                                                             std::string_view state_dir);

// Reads one fresh process table; when it holds the identity's process with a matching
// start time and that process qualifies as the daemon of `state_dir`, signals its tree
// with `signal_tree_in`.
TreeSignal signal_process_tree_as(const ProcessIdentity& identity, std::string_view state_dir, int signal);

// The processes of `root`'s tree in `table`, each after all those found below it, the
// root last (the root also when the table does not hold it).
[[nodiscard]] std::vector<std::uint32_t> tree_signal_order(std::span<const platform::ProcessEntry> table,
                                                           std::uint32_t root);

// Signals `root` and everything below it in `table`, each process after all those found
// below it, the root last. Only processes that the table holds, owned by this user, above
// id 1, and neither this process nor an ancestor of it (whose subtree holds this process)
// are signalled.
void signal_tree_in(std::span<const platform::ProcessEntry> table, std::uint32_t root, int signal);

}  // namespace vrel_daemon::process_utils
