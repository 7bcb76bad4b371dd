#include "block_bad_cmd/declared_hooks.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd_cd/scan.hpp"
#include "block_bad_cmd_io/io.hpp"
#include "extern_root/extern_root.hpp"
#include "hook_health/codex_trust.hpp"
#include "hook_trust/hook_trust.hpp"
#include "path_norm/path_norm.hpp"
#include "platform/files.hpp"
#include "platform/user.hpp"
#include "repo_vrel_config/config.hpp"
#include "text_util/text_util.hpp"
#include "vrel_hook_roots/vrel_hook_roots.hpp"
#include "vrel_hooks/vrel_hooks.hpp"
#include "vrel_hooks_run/vrel_hooks_run.hpp"
#include "worktrees/worktrees.hpp"

namespace block_bad_cmd {

namespace {

using vrel_hook_roots::HookRoot;
using vrel_hook_roots::HookRootKind;

using block_bad_cmd_io::note;

// The project of a call: CLAUDE_PROJECT_DIR when it names a folder, else the repository
// around the working folder.
struct Project {
  std::string path;
  bool from_working_folder = false;
};

std::optional<Project> project_of(const HookPayloadView& view, const HookEnvironment& env) {
  if (env.claude_project_dir && platform::file_kind(*env.claude_project_dir, true) == platform::FileKind::Directory) {
    return Project{*env.claude_project_dir, false};
  }
  auto around = block_bad_cmd_cd::nearest_repo_root(view.cwd);
  if (!around) return std::nullopt;
  return Project{std::move(*around), true};
}

// The paths the call touches: those its tool input names, else where its directory
// changes lead, else its working folder.
// (`session_cd`: the call's scan of the same command, when the road has one.)
std::vector<std::string> touched_paths(const HookPayloadView& view, const HookEnvironment& env,
                                       block_bad_cmd_cd::SessionCdScan* session_cd) {
  std::vector<std::string> cd_paths;
  if (!view.command.empty()) {
    std::optional<block_bad_cmd_cd::SessionCdScan> own;
    block_bad_cmd_cd::SessionCdScan& scan =
        session_cd != nullptr ? *session_cd
                              : own.emplace(view.command, shell_dialect_for_tool(view.tool_name), view.cwd, env.home);
    for (const auto& occurrence : scan.occurrences()) {
      if (occurrence.resolution == block_bad_cmd_cd::CdResolution::Path) cd_paths.push_back(occurrence.path);
    }
  }
  return vrel_hook_roots::containment_paths(vrel_hook_roots::tool_input_paths(view.tool_input, view.cwd), cd_paths,
                                            view.cwd);
}

// The roots whose hooks apply: the project's own (its first `Parent` root) when a touched
// path lies in the project or a child folder, then every other root holding a touched path.
std::vector<const HookRoot*> select_roots(const vrel_hook_roots::HookRoots& roots,
                                          const std::vector<std::string>& touched) {
  // Each distinct path once: a long command changes into the same few folders over and over.
  std::vector<const HookRoot*> containing;
  std::unordered_set<std::string_view> seen;
  for (const std::string& path : touched) {
    if (seen.insert(path).second) containing.push_back(roots.containing(path));
  }

  std::vector<const HookRoot*> selected;
  for (const HookRoot* root : containing) {
    if (root == nullptr || root->kind == HookRootKind::Extern) continue;
    for (const HookRoot& candidate : roots) {
      if (candidate.kind == HookRootKind::Parent) {
        selected.push_back(&candidate);
        break;
      }
    }
    break;
  }
  for (const HookRoot& root : roots) {
    if (root.kind == HookRootKind::Parent) continue;
    if (std::find(containing.begin(), containing.end(), &root) == containing.end()) continue;
    if (std::find(selected.begin(), selected.end(), &root) != selected.end()) continue;
    selected.push_back(&root);
  }
  return selected;
}

// The hooks of `event` that apply to `tool`, in their order.
std::vector<const vrel_hooks::HookEntry*> entries_for(const vrel_hooks::VrelHooks& hooks, const std::string& event,
                                                      std::optional<std::string_view> tool) {
  std::vector<const vrel_hooks::HookEntry*> entries;
  const auto event_hooks = hooks.events.find(event);
  if (event_hooks == hooks.events.end()) return entries;
  for (const vrel_hooks::HookEntry& entry : event_hooks->second) {
    if (entry.matches_tool(tool)) entries.push_back(&entry);
  }
  return entries;
}

std::optional<vrel_hooks::VrelHooks> hooks_of(const HookRoot& root) {
  auto declared = vrel_hooks::discover(root.path);
  if (declared || root.kind == HookRootKind::Parent) return declared;
  return vrel_hooks::from_frontend_settings(root.path);
}

// The last component of a root's path, as text; "?" when it has none.
std::string checkout_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return "?";
  return text_util::to_valid_utf8(name);
}

// Whether the Codex frontend trusts the project; asked once per call, and only when a
// child or extern root declares hooks.
class CodexGate {
 public:
  CodexGate(const std::string& project, const HookEnvironment& env) : project_(project), env_(env) {}

  // Whether the hooks of child and extern roots are held back.
  bool holds_back() {
    if (!asked_) {
      asked_ = true;
      // Under Claude (CLAUDE_PROJECT_DIR set, even empty) Codex trust does not apply.
      holds_back_ = !env_.claude_project_dir && env_.home &&
                    !hook_health::codex_trust::codex_project_trusted(project_, *env_.home);
    }
    return holds_back_;
  }

 private:
  const std::string& project_;
  const HookEnvironment& env_;
  bool asked_ = false;
  bool holds_back_ = false;
};

void skip_for_codex(HookRootKind kind, const std::string& root_path, std::vector<std::string>& skip_lines) {
  const std::string kind_text(vrel_hook_roots::kind_name(kind));
  const std::string path = text_util::quoted_path_form(root_path);
  skip_lines.push_back("tier_b_hooks_skipped kind=" + kind_text + " path=" + path + " reason=codex_project_untrusted");
  note("[vrel] not running the hooks of " + kind_text + " " + path +
       ": this codex project is not trusted yet. Trust the project in ~/.codex/config.toml (or run "
       "`vrel --fix-hooks`)");
}

// Whether the trust list of `repo` names the checkout at `checkout` (its folder name, and
// its origin when it has one). When it does not, the skip line is added and the note printed.
bool listed_as_trusted(const std::string& repo, const std::string& checkout, std::vector<std::string>& skip_lines) {
  const std::string name = checkout_name(checkout);
  if (hook_trust::load(repo).trusts(name, hook_trust::origin_of(checkout))) return true;
  const std::string quoted = text_util::quoted_form(name);
  skip_lines.push_back("extern_hooks_skipped name=" + quoted + " reason=untrusted");
  note("[vrel] extern checkout " + quoted +
       " declares hooks, but is not trusted; they are not running. Trust it with: vrel extern trust " + name);
  return false;
}

// Whether `root` is a checkout in one of the extern folders of `project`, which its trust
// list must name.
bool in_extern_folder_of(const std::string& project, const HookRoot& root) {
  return root.kind == HookRootKind::Extern && extern_root::is_within_any(root.path, extern_root::known_roots(project));
}

// Whether the gates of `project` let the hooks of its root run: the Codex
// gate for child and extern roots, then the trust list for checkouts in its extern folders.
// When they do not, the skip line is added and the note printed.
bool passes_gates(const std::string& project, const HookRoot& root, CodexGate& codex,
                  std::vector<std::string>& skip_lines) {
  if (root.kind == HookRootKind::Parent) return true;
  if (codex.holds_back()) {
    skip_for_codex(root.kind, root.path, skip_lines);
    return false;
  }
  return !in_extern_folder_of(project, root) || listed_as_trusted(project, root.path, skip_lines);
}

using path_norm::join;

// The parent folder of an absolute path; none at the root.
std::optional<std::string> parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return std::nullopt;
  return path.substr(0, slash == 0 ? 1 : slash);
}

// `folder` made absolute against the working folder, "." and ".." folded.
std::string absolute_folder(const std::string& folder) {
  if (!folder.empty() && folder.front() == '/') return vrel_hook_roots::lexical_normalize(folder);
  const auto current = platform::current_dir();
  return vrel_hook_roots::lexical_normalize(current ? join(*current, folder) : folder);
}

// The comparison key of a folder with every link resolved (as written when that fails).
std::string resolved_key(const std::string& folder) {
  const auto resolved = platform::canonical_path(folder);
  return path_norm::normalize_for_key(resolved ? *resolved : folder);
}

// A repository whose gates a folder is held to, as they apply to an extern checkout of it.
struct Holder {
  std::string repo;
  std::string checkout;  // the checkout of `repo` the folder is in, as the Codex note shows it
  std::string owner;     // the checkout whose folder name and origin its trust list must name
};

// Whether the Codex frontend trusts the repository at `written` (or at `resolved`, the same
// with links resolved) as a project of its own, which then stands on its own inside another.
bool codex_trusts_as_project(const std::string& written, const std::string& resolved, const HookEnvironment& env) {
  if (env.claude_project_dir || !env.home) return false;
  return hook_health::codex_trust::codex_project_trusted(written, *env.home) ||
         (resolved != written && hook_health::codex_trust::codex_project_trusted(resolved, *env.home));
}

// The repository around the repository at `folder` (`common`: its common git folder), when
// that is another repository: a submodule or a clone inside its tree, a worktree of another
// repository placed there, or a repository a link there leads to. Its trust list must then
// name the checkout the inner repository belongs to: the main working tree of its common
// git folder, or the folder itself (a submodule).
std::optional<Holder> repository_around(const std::string& folder, const std::optional<std::string>& common) {
  const auto up = parent_of(folder);
  if (!up) return std::nullopt;
  auto around = block_bad_cmd_cd::nearest_repo_root(*up);
  if (!around) return std::nullopt;
  const auto around_common = worktrees::common_git_dir(*around);
  if (common && around_common && *common == *around_common) return std::nullopt;  // a worktree of that repository
  std::string owner = folder;
  if (common && checkout_name(*common) == ".git") owner = parent_of(*common).value_or(folder);
  return Holder{std::move(*around), folder, std::move(owner)};
}

// What a holder's trust list is asked about. An origin ties a trust entry to the
// repository whatever its checkout is called there; without one the name alone decides,
// so a link or a worktree in an extern folder under a trusted name does not vouch for the
// checkout it leads to: each name is asked about.
std::string owner_key(const Holder& holder) {
  std::string key = resolved_key(holder.repo);
  if (!hook_trust::origin_of(holder.owner)) key += '\n' + path_norm::normalize_for_key(holder.owner);
  return key;
}

// The repositories that hold `folder` as one of their checkouts, each once as `owner_key`
// tells them apart: the extern checkout the folder lies in as written, the one it
// lies in with every link resolved, the one its repository (its common git folder, read
// from its `.git`) lies in; and, when `nested_counts` and none of these, the repository
// around it, as written and with links resolved, when that is another one.
std::vector<Holder> holders_of(const std::string& folder, bool nested_counts, const HookEnvironment& env) {
  std::vector<Holder> holders;
  std::vector<std::string> keys;
  const auto hold = [&](std::optional<Holder> holder) {
    if (!holder) return;
    std::string key = owner_key(*holder);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    keys.push_back(std::move(key));
    holders.push_back(std::move(*holder));
  };
  const auto hold_extern = [&](std::optional<extern_root::ExternCheckout> found) {
    if (found) hold(Holder{std::move(found->repo), found->checkout, found->checkout});
  };
  const std::string written = absolute_folder(folder);
  hold_extern(extern_root::enclosing_checkout(written));
  const std::string resolved = platform::canonical_path(written).value_or(written);
  if (resolved != written) hold_extern(extern_root::enclosing_checkout(resolved));
  // A `.git` folder of its own places the repository where the folder is; a `.git` file (a
  // worktree, a submodule) or a link names one that may lie elsewhere.
  const auto common = worktrees::common_git_dir(resolved);
  if (common && *common != join(resolved, ".git")) hold_extern(extern_root::enclosing_checkout(*common));
  if (nested_counts && holders.empty()) {
    auto around = repository_around(written, common);
    auto around_resolved = resolved != written ? repository_around(resolved, common) : std::nullopt;
    if ((around || around_resolved) && !codex_trusts_as_project(written, resolved, env)) {
      hold(std::move(around));
      hold(std::move(around_resolved));
    }
  }
  return holders;
}

// Chains of repositories holding one another end long before this; past it a layout is
// taken as untrusted.
constexpr std::size_t kMaxHolderSteps = 32;

// Whether the repositories that hold a folder as one of their checkouts let its hooks run:
// their Codex trust, then their trust lists, with the notes and skip lines of an extern root;
// and so on outward for the repositories that hold those. A call can reach a checkout
// through a link, a worktree placed elsewhere or a `.git` file, so where its folder stands
// is read from the path as written, with links resolved and from its repository.
class Holders {
 public:
  // (Nothing is looked at before hooks are about to run.)
  Holders(const std::string& project, const HookEnvironment& env, std::vector<std::string>& skip_lines)
      : project_(project), env_(env), skip_lines_(skip_lines) {}

  // The project found from the working folder: inside an extern checkout, or a repository
  // inside another, it runs hooks only as far as the repositories holding it let it.
  bool let_project_run() { return let_run(absolute_folder(project_), true, nullptr, false); }

  // A child or extern root of the project, wherever its folder leads. Where it stands
  // because the project stands there is settled, and so is the trust the project's list
  // gave the root itself in `passes_gates` (`project_gated`), as far as `owner_key` counts
  // it as the same.
  bool let_root_run(const HookRoot& root, bool project_gated) {
    std::optional<std::string> gated;
    if (project_gated) gated = owner_key(Holder{absolute_folder(project_), root.path, absolute_folder(root.path)});
    return let_run(root.path, false, gated ? &*gated : nullptr, true);
  }

 private:
  const std::string& project_key() {
    if (!project_key_) project_key_ = resolved_key(absolute_folder(project_));
    return *project_key_;
  }

  bool let_run(const std::string& folder, bool nested_counts, const std::string* gated_owner_key,
               bool project_settled) {
    std::vector<std::string> pending = {folder};
    std::vector<std::string> seen = {project_key()};
    for (std::size_t step = 0; step < pending.size(); ++step) {
      if (step == kMaxHolderSteps) return false;
      for (Holder& holder : holders_of(pending[step], nested_counts || step > 0, env_)) {
        if (step == 0 && gated_owner_key != nullptr && owner_key(holder) == *gated_owner_key) continue;
        std::string key = resolved_key(holder.repo);
        if (project_settled && path_norm::key_within(project_key(), resolved_key(holder.checkout))) continue;
        if (!passes_holder_gates(holder)) return false;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        pending.push_back(std::move(holder.repo));
      }
    }
    return true;
  }

  bool passes_holder_gates(const Holder& holder) {
    CodexGate codex(holder.repo, env_);
    if (codex.holds_back()) {
      skip_for_codex(HookRootKind::Extern, holder.checkout, skip_lines_);
      return false;
    }
    return listed_as_trusted(holder.repo, holder.owner, skip_lines_);
  }

  const std::string& project_;
  std::optional<std::string> project_key_;
  const HookEnvironment& env_;
  std::vector<std::string>& skip_lines_;
};

}  // namespace

bool serves_declared_hooks(bool explicit_event, const HookEnvironment& env) {
  return explicit_event || !env.hook_dispatch;
}

std::optional<DeclaredHookDenial> declared_hook_denial(std::string_view event, const HookPayloadView& view,
                                                       std::string_view stdin_text, const HookEnvironment& env,
                                                       const CwdSettings* cwd_settings,
                                                       block_bad_cmd_cd::SessionCdScan* session_cd) {
  const auto project = project_of(view, env);
  if (!project) return std::nullopt;
  std::optional<repo_vrel_config::RepoVrelConfig> discovered;
  const repo_vrel_config::RepoVrelConfig* config = nullptr;
  if (cwd_settings != nullptr && project->path == view.cwd) {
    for (const std::string& text : cwd_settings->notes) note(text);
    config = &cwd_settings->config;
  } else if ((discovered = repo_vrel_config::discover_effective_vrel_config(project->path, env.home))) {
    config = &*discovered;
  }
  const std::vector<std::string> no_children;
  const auto roots = vrel_hook_roots::HookRoots::resolve(project->path, config ? config->hook_root_children : no_children,
                                                         env.hook_roots);
  const std::vector<const HookRoot*> selected = select_roots(roots, touched_paths(view, env, session_cd));
  if (selected.empty()) return std::nullopt;

  std::optional<std::string_view> tool;
  if (!view.tool_name.empty() && view.tool_name != "?") tool = view.tool_name;
  const std::string event_name(event);
  CodexGate codex(project->path, env);
  std::vector<std::string> skip_lines;
  Holders holders(project->path, env, skip_lines);
  bool project_checked = false;
  std::vector<std::string> run_lines;

  for (const HookRoot* root : selected) {
    const auto hooks = hooks_of(*root);
    if (!hooks) continue;
    if (!passes_gates(project->path, *root, codex, skip_lines)) continue;
    const std::vector<const vrel_hooks::HookEntry*> entries = entries_for(*hooks, event_name, tool);
    if (entries.empty()) continue;

    // Where the folders stand is looked at only once hooks are about to run.
    if (!project_checked) {
      project_checked = true;
      if (project->from_working_folder && !holders.let_project_run()) break;
    }
    if (root->kind != HookRootKind::Parent && !holders.let_root_run(*root, in_extern_folder_of(project->path, *root))) {
      continue;
    }

    vrel_hooks_run::HookRunReport report = vrel_hooks_run::run_hooks(entries, root->path, stdin_text);
    for (std::string& line : report.logs) run_lines.push_back(std::move(line));
    if (report.denial) {
      DeclaredHookDenial denial;
      denial.reason = std::move(*report.denial);
      denial.logs = std::move(skip_lines);
      for (std::string& line : run_lines) denial.logs.push_back(std::move(line));
      denial.hook_stdout = std::move(report.raw_stdout);
      return denial;
    }
  }
  for (const std::string& line : skip_lines) block_bad_cmd_io::append_log(line);
  return std::nullopt;
}

}  // namespace block_bad_cmd
