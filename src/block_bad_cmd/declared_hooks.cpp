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
#include "platform/files.hpp"
#include "platform/user.hpp"
#include "repo_vrel_config/config.hpp"
#include "text_util/text_util.hpp"
#include "vrel_hook_roots/vrel_hook_roots.hpp"
#include "vrel_hooks/vrel_hooks.hpp"
#include "vrel_hooks_run/vrel_hooks_run.hpp"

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

// Whether the gates of `project` let the hooks of its root at `root_path` run: the Codex
// gate for child and extern roots, then the trust list for checkouts in its extern folders.
// When they do not, the skip line is added and the note printed.
bool passes_gates(const std::string& project, const std::string& root_path, HookRootKind kind, CodexGate& codex,
                  std::vector<std::string>& skip_lines) {
  if (kind == HookRootKind::Parent) return true;
  if (codex.holds_back()) {
    const std::string kind_text(vrel_hook_roots::kind_name(kind));
    const std::string path = text_util::quoted_path_form(root_path);
    skip_lines.push_back("tier_b_hooks_skipped kind=" + kind_text + " path=" + path + " reason=codex_project_untrusted");
    note("[vrel] not running the hooks of " + kind_text + " " + path +
         ": this codex project is not trusted yet. Trust the project in ~/.codex/config.toml (or run "
         "`vrel --fix-hooks`)");
    return false;
  }
  if (kind == HookRootKind::Extern && extern_root::is_within_any(root_path, extern_root::known_roots(project))) {
    const std::string name = checkout_name(root_path);
    if (!hook_trust::load(project).trusts(name, hook_trust::origin_of(root_path))) {
      const std::string quoted = text_util::quoted_form(name);
      skip_lines.push_back("extern_hooks_skipped name=" + quoted + " reason=untrusted");
      note("[vrel] extern checkout " + quoted +
           " declares hooks, but is not trusted; they are not running. Trust it with: vrel extern trust " + name);
      return false;
    }
  }
  return true;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// An absolute, normalised path cut into its parent and its last component; none at the root.
std::optional<std::pair<std::string, std::string>> split_last(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return std::nullopt;
  return std::pair{path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

// A checkout in an extern folder of a repository.
struct ExternCheckout {
  std::string repo;
  std::string checkout;
};

// The extern checkout that holds `folder` (the folder itself or one above it): a folder in
// `<repo>-extern/` or `<repo>/.extern-repos/` of a repository, that is a folder holding
// `.git`, as a call started in it would find it.
std::optional<ExternCheckout> enclosing_extern_checkout(const std::string& folder) {
  std::string checkout = folder;
  if (checkout.empty() || checkout.front() != '/') {
    const auto current = platform::current_dir();
    if (!current) return std::nullopt;
    checkout = join(*current, checkout);
  }
  checkout = vrel_hook_roots::lexical_normalize(checkout);
  constexpr std::string_view kSiblingSuffix = "-extern";
  for (;;) {
    const auto up = split_last(checkout);
    if (!up) return std::nullopt;
    const auto over = split_last(up->first);
    if (!over) return std::nullopt;
    const auto& [base, location_name] = *over;
    std::optional<std::string> repo;
    if (location_name == ".extern-repos") {
      repo = base;
    } else if (location_name.size() > kSiblingSuffix.size() && location_name.ends_with(kSiblingSuffix)) {
      repo = join(base, std::string_view(location_name).substr(0, location_name.size() - kSiblingSuffix.size()));
    }
    if (repo && platform::is_file_or_directory(join(*repo, ".git")) &&
        extern_root::is_within_any(checkout, extern_root::known_roots(*repo))) {
      return ExternCheckout{std::move(*repo), std::move(checkout)};
    }
    checkout = up->first;
  }
}

// Whether the repositories whose extern folders hold `project` let its hooks run. A call
// that starts inside an extern checkout finds the checkout (or a repository within it) as
// its project; its hooks then run only when the repository the checkout belongs to would
// run the checkout's hooks, through the same gates with the same notes and skip lines, and
// so on outward when that repository is itself such a checkout.
bool hosts_let_hooks_run(const std::string& project, const HookEnvironment& env, std::vector<std::string>& skip_lines) {
  std::string inner = project;
  while (auto host = enclosing_extern_checkout(inner)) {
    CodexGate codex(host->repo, env);
    if (!passes_gates(host->repo, host->checkout, HookRootKind::Extern, codex, skip_lines)) return false;
    inner = std::move(host->repo);
  }
  return true;
}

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
  bool hosts_checked = false;
  std::vector<std::string> run_lines;

  for (const HookRoot* root : selected) {
    const auto hooks = hooks_of(*root);
    if (!hooks) continue;

    if (!hosts_checked) {
      hosts_checked = true;
      if (project->from_working_folder && !hosts_let_hooks_run(project->path, env, skip_lines)) break;
    }
    if (!passes_gates(project->path, root->path, root->kind, codex, skip_lines)) continue;

    const auto event_hooks = hooks->events.find(event_name);
    if (event_hooks == hooks->events.end()) continue;
    std::vector<const vrel_hooks::HookEntry*> entries;
    for (const vrel_hooks::HookEntry& entry : event_hooks->second) {
      if (entry.matches_tool(tool)) entries.push_back(&entry);
    }
    if (entries.empty()) continue;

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
