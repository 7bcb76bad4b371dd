#pragma once
// Ending a child together with everything it started. A child's processes may leave its
// process group and session (`setsid`) and its tree (a parent that ends re-parents them),
// so neither the group nor a walk down from the child finds them all. On Linux this
// process therefore adopts the orphans of its descendants (`PR_SET_CHILD_SUBREAPER`): what
// leaves a child's tree comes to this process instead of the system's init, where it can
// still be found. macOS has no such adoption: there only what still hangs below the child
// is found.

#include <sys/types.h>

#include <vector>

namespace platform {

// Makes this process adopt the orphaned processes of its descendants, from now until it
// ends; they go on to the next reaper above when it ends. Idempotent. False where the
// system offers no such thing (macOS) or refuses it.
bool adopt_orphans();

// The children this process has at one moment (adopted ones and unreaped ones included),
// taken before a child starts, so that what the child leaves behind can be told from what
// earlier children left.
struct ChildrenBefore {
  std::vector<pid_t> pids;  // sorted
};
[[nodiscard]] ChildrenBefore children_now();

// Ends `child` (a child of this process that has not been reaped, so its id is its own)
// and everything it started: every process below it, and every process this process
// adopted after `before` was taken, with everything below those. Each is sent SIGKILL
// only after its id has been checked to still name the process found (same start), and
// the adopted ones are reaped; `child` itself is left to its owner to reap. Gives up after
// a short bounded time should processes keep appearing.
void end_process_tree(pid_t child, const ChildrenBefore& before);

}  // namespace platform
