#include "platform/process_tree.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "platform/process_table.hpp"

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <charconv>
#include <string>
#include <string_view>
#endif

namespace platform {

namespace {

// One process as the tree walk sees it.
struct Node {
  pid_t pid = 0;
  pid_t parent = 0;
  bool ended = false;          // a zombie: gone, waiting to be reaped
  std::uint64_t start = 0;     // start time, in the system's finest unit at hand
};

// How long the processes of one tree may keep appearing before the ending gives up, and
// the pause between two looks.
constexpr std::chrono::seconds kGiveUpAfter{2};
constexpr long kPauseNanos = 1'000'000;

bool g_adopting = false;

#if defined(__linux__)

// Reads a small file of /proc whole; none when it cannot be opened.
std::optional<std::string> read_small(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    if (content.size() > 65536) break;
  }
  ::close(fd);
  return content;
}

// /proc/<pid>/stat: the state, the parent and the start time in clock ticks since boot.
std::optional<Node> read_node(pid_t pid) {
  const auto stat = read_small("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const std::optional<ProcStat> parsed = parse_proc_stat(*stat);
  if (!parsed || !parsed->parent || !parsed->start_ticks) return std::nullopt;
  Node node;
  node.pid = pid;
  node.parent = static_cast<pid_t>(*parsed->parent);
  node.ended = parsed->ended;
  node.start = *parsed->start_ticks;
  return node;
}

std::vector<Node> read_all_nodes() {
  std::vector<Node> nodes;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return nodes;
  while (const dirent* item = ::readdir(dir)) {
    pid_t pid = 0;
    if (!parse_number(std::string_view(item->d_name), pid) || pid <= 0) continue;
    if (auto node = read_node(pid)) nodes.push_back(*node);
  }
  ::closedir(dir);
  return nodes;
}

// Sends SIGKILL to the process `seen` names, when its id still names that process. A
// process descriptor pins the process while its start is compared, so an id that was
// reused in between is never signalled.
void kill_checked(const Node& seen) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  const long fd = ::syscall(SYS_pidfd_open, seen.pid, 0);
  if (fd >= 0) {
    const auto now = read_node(seen.pid);
    if (now && !now->ended && now->start == seen.start) {
      ::syscall(SYS_pidfd_send_signal, static_cast<int>(fd), SIGKILL, nullptr, 0);
    }
    ::close(static_cast<int>(fd));
    return;
  }
  if (errno == ESRCH) return;  // gone already
#endif
  const auto now = read_node(seen.pid);
  if (now && !now->ended && now->start == seen.start) ::kill(seen.pid, SIGKILL);
}

#else

std::vector<Node> read_all_nodes() {
  std::vector<Node> nodes;
  for (const ProcessEntry& entry : read_process_table()) {
    nodes.push_back(Node{static_cast<pid_t>(entry.pid), static_cast<pid_t>(entry.parent), false, entry.start_unix});
  }
  return nodes;
}

void kill_checked(const Node& seen) {
  const auto now = read_process(static_cast<std::uint32_t>(seen.pid));
  if (now && static_cast<pid_t>(now->parent) == seen.parent && now->start_unix == seen.start) {
    ::kill(seen.pid, SIGKILL);
  }
}

#endif

void pause_briefly() {
  timespec pause{0, kPauseNanos};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool adopt_orphans() {
#if defined(__linux__) && defined(PR_SET_CHILD_SUBREAPER)
  if (!g_adopting) g_adopting = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
#endif
  return g_adopting;
}

ChildrenBefore children_now() {
  ChildrenBefore before;
  // Without adoption nothing comes back to this process, so there is nothing to tell apart.
  if (!g_adopting) return before;
#if defined(__linux__)
  // Each thread lists the children it started, and adopted ones appear under one of them;
  // cheaper than the whole process table, which is the fallback.
  bool listed = false;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    listed = true;
    while (const dirent* item = ::readdir(tasks)) {
      if (item->d_name[0] == '.') continue;
      const auto text = read_small(std::string("/proc/self/task/") + item->d_name + "/children");
      if (!text) {
        listed = false;
        break;
      }
      std::string_view rest = *text;
      while (!rest.empty()) {
        const auto blank = rest.find(' ');
        pid_t pid = 0;
        if (parse_number(rest.substr(0, blank), pid)) before.pids.push_back(pid);
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
      }
    }
    ::closedir(tasks);
  }
  if (!listed) {
    before.pids.clear();
    const pid_t self = ::getpid();
    for (const Node& node : read_all_nodes()) {
      if (node.parent == self) before.pids.push_back(node.pid);
    }
  }
#endif
  std::sort(before.pids.begin(), before.pids.end());
  return before;
}

void end_process_tree(pid_t child, const ChildrenBefore& before) {
  if (child <= 0) return;
  const pid_t self = ::getpid();
  const auto give_up = std::chrono::steady_clock::now() + kGiveUpAfter;
  auto adopted_since = [&](const Node& node) {
    return g_adopting && node.parent == self && node.pid != child &&
           !std::binary_search(before.pids.begin(), before.pids.end(), node.pid);
  };
  for (;;) {
    const std::vector<Node> nodes = read_all_nodes();
    std::unordered_multimap<pid_t, const Node*> below;
    for (const Node& node : nodes) below.emplace(node.parent, &node);

    // The child's tree and the trees of the processes adopted since it started.
    std::vector<const Node*> members;
    for (const Node& node : nodes) {
      if (node.pid == child || adopted_since(node)) members.push_back(&node);
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      const auto [first, last] = below.equal_range(members[i]->pid);
      for (auto it = first; it != last; ++it) members.push_back(it->second);
    }

    bool alive = false;
    for (const Node* node : members) {
      if (node->ended) {
        if (adopted_since(*node)) ::waitpid(node->pid, nullptr, WNOHANG);
        continue;
      }
      alive = true;
      if (node->pid == child) {
        ::kill(child, SIGKILL);  // not reaped yet: the id is still the child's
      } else {
        kill_checked(*node);
      }
    }
    if (!alive || std::chrono::steady_clock::now() >= give_up) return;
    pause_briefly();
  }
}

}  // namespace platform
