#include "daemon/process_utils.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/user.hpp"

namespace vrel_daemon::process_utils {

namespace {

// This process and its ancestors, from the table's parent links.
std::unordered_set<std::uint32_t> self_and_ancestors(std::span<const platform::ProcessEntry> table) {
  std::unordered_map<std::uint32_t, std::uint32_t> parent_of;
  for (const auto& entry : table) parent_of.emplace(entry.pid, entry.parent);
  const auto self = platform::current_process_id();
  std::unordered_set<std::uint32_t> protected_ids{self, platform::parent_process_id()};
  std::uint32_t at = self;
  // Bounded by the table's size: a parent loop in a torn read cannot spin.
  for (std::size_t steps = 0; steps <= table.size(); ++steps) {
    const auto parent = parent_of.find(at);
    if (parent == parent_of.end() || parent->second <= 1) break;
    at = parent->second;
    protected_ids.insert(at);
  }
  return protected_ids;
}

bool runs_daemon_mode(std::uint32_t pid) {
  const auto arguments = platform::read_process_arguments(pid);
  return arguments && std::find(arguments->begin(), arguments->end(), std::string_view("__daemon")) != arguments->end();
}

// Whether `pid` runs the daemon mode or descends from a process that does.
bool is_daemon_or_below(std::span<const platform::ProcessEntry> table, std::uint32_t pid) {
  std::unordered_map<std::uint32_t, std::uint32_t> parent_of;
  for (const auto& entry : table) parent_of.emplace(entry.pid, entry.parent);
  std::uint32_t at = pid;
  for (std::size_t steps = 0; steps <= table.size() && at > 1; ++steps) {
    if (runs_daemon_mode(at)) return true;
    const auto parent = parent_of.find(at);
    if (parent == parent_of.end()) break;
    at = parent->second;
  }
  return false;
}

}  // namespace

bool start_times_match(std::uint64_t recorded, std::uint64_t actual) {
  return recorded == 0 || actual == 0 || recorded == actual;
}

bool identity_is_alive(const ProcessIdentity& identity) {
  const auto entry = platform::read_process(identity.pid);
  return entry && start_times_match(identity.start_time, entry->start_unix);
}

void signal_process_tree_as(const ProcessIdentity& identity, int signal) {
  const std::vector<platform::ProcessEntry> table = platform::read_process_table();
  const auto root = std::find_if(table.begin(), table.end(),
                                 [&](const platform::ProcessEntry& e) { return e.pid == identity.pid; });
  if (root == table.end() || !start_times_match(identity.start_time, root->start_unix)) return;
  // Without two start times to compare, the id may have been reused by any process:
  // only one that runs the daemon mode, or lives below one, is signalled.
  if ((identity.start_time == 0 || root->start_unix == 0) && !is_daemon_or_below(table, root->pid)) return;
  signal_tree_in(table, root->pid, signal);
}

std::vector<std::uint32_t> tree_signal_order(std::span<const platform::ProcessEntry> table, std::uint32_t root) {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (const auto& entry : table) children[entry.parent].push_back(entry.pid);
  std::vector<std::uint32_t> order;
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
  std::reverse(order.begin(), order.end());
  order.push_back(root);
  return order;
}

void signal_tree_in(std::span<const platform::ProcessEntry> table, std::uint32_t root, int signal) {
  std::unordered_set<std::uint32_t> present;
  for (const auto& entry : table) present.insert(entry.pid);
  const auto protected_ids = self_and_ancestors(table);
  for (const std::uint32_t pid : tree_signal_order(table, root)) {
    if (pid <= 1 || !present.contains(pid) || protected_ids.contains(pid)) continue;
    (void)platform::signal_process(pid, signal);
  }
}

}  // namespace vrel_daemon::process_utils
