#pragma once
// Runs the declared hooks of one root as child processes, one after another, each with
// the payload on its standard input. A hook that exits 2 refuses the call and ends the
// run; any other failure only warns.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrel_hooks/vrel_hooks.hpp"

namespace vrel_hooks_run {

// What is kept of each of a hook's output streams; the rest is read and dropped.
inline constexpr std::size_t kKeptOutputBytes = std::size_t{1} << 20;

// The outcome of running the hooks of one root.
struct HookRunReport {
  std::vector<std::string> logs;         // run lines, in the order things happened
  std::optional<std::string> denial;     // the refusing hook's reason
  std::optional<std::string> raw_stdout;  // its standard output, when not only white space
};

// Runs `entries` in order through `sh -lc` in `root`, with `payload` on standard input
// and VREL_PROJECT_DIR set to `root`; stops at the first hook that exits 2.
[[nodiscard]] HookRunReport run_hooks(const std::vector<const vrel_hooks::HookEntry*>& entries,
                                      const std::string& root, std::string_view payload);

// The hooks' environment: the current one without any VREL_PROJECT_DIR (the name in any
// letter case), then VREL_PROJECT_DIR set to `root`.
[[nodiscard]] std::vector<std::string> hook_environment(const std::string& root);

}  // namespace vrel_hooks_run
