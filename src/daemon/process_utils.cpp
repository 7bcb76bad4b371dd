/*
 * Checks whether a recorded process still lives and signals a daemon's process tree.
 * signal_process_tree_as reads the process table once, finds the root by id and checks its start
 * time. It then checks the root's command line through daemon_root_refusal and passes that same
 * table to signal_tree_in. signal_tree_in walks the tree in tree_signal_order and skips protected
 * or foreign processes. self_and_ancestors feeds both the refusal and that per-process skip.
 */
#include "daemon/process_utils.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/files.hpp"
#include "platform/user.hpp"

namespace vrel_daemon::process_utils {

namespace {

// This process and its ancestors, from the table's parent links: exactly the processes
// whose subtree holds this process.
std::unordered_set<std::uint32_t> self_and_ancestors(std::span<const platform::ProcessEntry> table) {
  std::unordered_map<std::uint32_t, std::uint32_t> parent_of;
  // emplace keeps the first entry when the table lists a pid twice.
  for (const auto& entry : table) parent_of.emplace(entry.pid, entry.parent);
  const auto self = platform::current_process_id();
  // The parent id is protected even when the table does not list it.
  std::unordered_set<std::uint32_t> protected_ids{self, platform::parent_process_id()};
  std::uint32_t at = self;
  // Bounded by the table's size: a parent loop in a torn read cannot spin.
  for (std::size_t steps = 0; steps <= table.size(); ++steps) {
    const auto parent = parent_of.find(at);
    // The walk stops at an unknown pid or at a parent of 1 or 0, so the walk never adds those to
    // the set.
    if (parent == parent_of.end() || parent->second <= 1) break;
    at = parent->second;
    protected_ids.insert(at);
  }
  return protected_ids;
}

bool same_folder(std::string_view written, std::string_view state_dir) {
  // Identical texts match without touching the file system; otherwise both are resolved, and a
  // failure on either side means no match.
  if (written == state_dir) return true;
  if (written.empty() || state_dir.empty()) return false;
  const auto a = platform::canonical_path(std::string(written));
  const auto b = platform::canonical_path(std::string(state_dir));
  return a && b && *a == *b;
}

}  // namespace

bool start_times_match(std::uint64_t recorded, std::uint64_t actual) {
  // A zero on either side matches: recorded 0 against actual 1700 passes, while 5 against 6 does
  // not.
  return recorded == 0 || actual == 0 || recorded == actual;
}

bool identity_is_alive(const ProcessIdentity& identity) {
  const auto entry = platform::read_process(identity.pid);
  return entry && start_times_match(identity.start_time, entry->start_unix);
}

bool runs_daemon_of(std::span<const std::string> arguments, std::string_view state_dir) {
  // i + 2 < size leaves room for all three words; with three arguments only i = 0 is tried.
  for (std::size_t i = 0; i + 2 < arguments.size(); ++i) {
    if (arguments[i] == "__daemon" && arguments[i + 1] == "--state-dir" && same_folder(arguments[i + 2], state_dir)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> daemon_root_refusal(std::span<const platform::ProcessEntry> table,
                                               const platform::ProcessEntry& root,
                                               std::span<const std::string> root_arguments,
                                               std::string_view state_dir) {
  // The checks run in this order, and the first that fails supplies the reason.
  if (root.pid <= 1) return "pid 1 or below";
  if (self_and_ancestors(table).contains(root.pid)) return "this process or one of its ancestors";
  if (!root.owned_by(platform::effective_user_id())) return "owned by another user";
  if (!runs_daemon_of(root_arguments, state_dir)) return "not a daemon of this state directory";
  return std::nullopt;
}

TreeSignal signal_process_tree_as(const ProcessIdentity& identity, std::string_view state_dir, int signal) {
  const std::vector<platform::ProcessEntry> table = platform::read_process_table();
  const auto root = std::find_if(table.begin(), table.end(),
                                 [&](const platform::ProcessEntry& e) { return e.pid == identity.pid; });
  // A default TreeSignal is Gone with no reason.
  if (root == table.end() || !start_times_match(identity.start_time, root->start_unix)) return {};
  // Whatever its start time says, the id may name any process by now: only one that runs
  // this state directory's daemon mode is taken for the daemon.
  const auto arguments = platform::read_process_arguments(root->pid).value_or(std::vector<std::string>{});
  if (auto refusal = daemon_root_refusal(table, *root, arguments, state_dir)) {
    return {TreeSignal::Outcome::Refused, std::move(*refusal)};
  }
  signal_tree_in(table, root->pid, signal);
  return {TreeSignal::Outcome::Sent, {}};
}

std::vector<std::uint32_t> tree_signal_order(std::span<const platform::ProcessEntry> table, std::uint32_t root) {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (const auto& entry : table) children[entry.parent].push_back(entry.pid);
  std::vector<std::uint32_t> order;
  // The root starts out visited, so a loop leading back to it cannot list it twice.
  std::unordered_set<std::uint32_t> visited{root};
  std::vector<std::uint32_t> stack{root};
  while (!stack.empty()) {
    const std::uint32_t at = stack.back();
    stack.pop_back();
    const auto found = children.find(at);
    if (found == children.end()) continue;
    for (const std::uint32_t child : found->second) {
      if (!visited.insert(child).second) continue;  // a parent loop in a torn read
      order.push_back(child);
      stack.push_back(child);
    }
  }
  // Each process enters order before anything found below it, so reversing puts descendants first:
  // root 10 with child 11 and grandchild 12 gives 12, 11, then 10.
  std::reverse(order.begin(), order.end());
  order.push_back(root);
  return order;
}

void signal_tree_in(std::span<const platform::ProcessEntry> table, std::uint32_t root, int signal) {
  std::unordered_map<std::uint32_t, const platform::ProcessEntry*> present;
  for (const auto& entry : table) present.emplace(entry.pid, &entry);
  const auto protected_ids = self_and_ancestors(table);
  const auto user = platform::effective_user_id();
  for (const std::uint32_t pid : tree_signal_order(table, root)) {
    const auto entry = present.find(pid);
    // The root goes through the same checks, so a protected or foreign root is not signalled
    // either.
    if (pid <= 1 || entry == present.end() || protected_ids.contains(pid)) continue;
    if (!entry->second->owned_by(user)) continue;
    (void)platform::signal_process(pid, signal);
  }
}

}  // namespace vrel_daemon::process_utils
