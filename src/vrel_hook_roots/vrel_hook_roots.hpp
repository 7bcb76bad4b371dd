#pragma once
// Hook roots of a project: the project itself, the checkouts in its extern folders,
// the child folders its settings name and extra roots from `VREL_HOOK_ROOTS`, ordered
// deepest first, and the paths of a tool call that choose among them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_io/json.hpp"

namespace vrel_hook_roots {

enum class HookRootKind { Parent, Extern, Child };

// "parent", "extern" or "child": the spellings of `VREL_HOOK_ROOTS`.
[[nodiscard]] std::string_view kind_name(HookRootKind kind);

struct HookRoot {
  std::string path;  // lexically normalised
  HookRootKind kind = HookRootKind::Parent;

  friend bool operator==(const HookRoot&, const HookRoot&) = default;
};

inline constexpr std::string_view kRootsVariable = "VREL_HOOK_ROOTS";
inline constexpr std::string_view kUnparsableNote = "vrel: ignoring unparsable VREL_HOOK_ROOTS";

class HookRoots {
 public:
  HookRoots() = default;

  // Builds the roots of `project`: the project (`Parent`), the folders inside its extern
  // locations (`Extern`), `children` resolved against it (`Child`) and the entries of
  // `roots_variable` (the text of VREL_HOOK_ROOTS, a JSON array of {"path","kind"});
  // sorted deepest first, equal path keys merged (the first inserted stays). Never
  // fails; an unparsable variable prints one note on standard error.
  [[nodiscard]] static HookRoots resolve(std::string_view project, const std::vector<std::string>& children,
                                         const std::optional<std::string>& roots_variable);

  // The deepest root that is `path` or one of its ancestors (path keys compared).
  [[nodiscard]] const HookRoot* containing(std::string_view path) const;

  [[nodiscard]] const std::vector<HookRoot>& roots() const noexcept { return roots_; }
  [[nodiscard]] std::size_t size() const noexcept { return roots_.size(); }
  [[nodiscard]] bool empty() const noexcept { return roots_.empty(); }
  [[nodiscard]] auto begin() const noexcept { return roots_.begin(); }
  [[nodiscard]] auto end() const noexcept { return roots_.end(); }

 private:
  HookRoots(std::vector<HookRoot> roots, std::vector<std::string> keys)
      : roots_(std::move(roots)), keys_(std::move(keys)) {}
  std::vector<HookRoot> roots_;
  std::vector<std::string> keys_;  // the path key of each root, made once
};

// Folds "." and ".." without touching the file system; ".." never climbs above the
// root, and a leading ".." of a relative path disappears. Trailing slashes go.
[[nodiscard]] std::string lexical_normalize(std::string_view path);

// `text` made absolute against `base` unless it already looks absolute ("/…", "\…",
// or a drive letter and a colon), then lexically normalised. Empty text gives `base`.
[[nodiscard]] std::string resolve_relative(std::string_view base, std::string_view text);

// The paths a tool input names in "file_path", "notebook_path" and "path" (strings
// only, trimmed, non-empty), resolved against `cwd`.
[[nodiscard]] std::vector<std::string> tool_input_paths(const std::optional<block_bad_cmd_io::Json>& tool_input,
                                                        std::string_view cwd);

// The paths that choose hook roots for one call: the tool-input paths, else the
// resolved directory-change targets of the command, else the normalised `cwd`.
[[nodiscard]] std::vector<std::string> containment_paths(const std::vector<std::string>& tool_paths,
                                                         const std::vector<std::string>& cd_paths,
                                                         std::string_view cwd);

}  // namespace vrel_hook_roots
