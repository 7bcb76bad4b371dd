/*
 * Handles a "CwdChanged" event after the move has happened, so every path returns 0. It decodes
 * the payload, picks the new directory, and warns when the move strays from the roots the `cd`
 * policy allows. It then runs the declared hooks and reports any refusal as a note and a log line.
 * The drift check reads the project's effective config, hook roots and hook scan to choose that
 * policy, with the project taken from context.parent_root, which session_parent_root supplies.
 */
#include "block_bad_cmd_cwd_changed/cwd_changed.hpp"

#include <vector>

#include "block_bad_cmd_cd/policy.hpp"
#include "block_bad_cmd_cd/scan.hpp"
#include "block_bad_cmd_io/decision.hpp"
#include "block_bad_cmd_io/io.hpp"
#include "platform/files.hpp"
#include "platform/user.hpp"
#include "repo_vrel_config/config.hpp"
#include "text_util/text_util.hpp"
#include "vrel_hook_roots/vrel_hook_roots.hpp"

namespace block_bad_cmd_cwd_changed {

namespace {

using block_bad_cmd_io::note;

// The new working directory: "new_cwd" when present, else "cwd", used only as a string
// holding more than white space; otherwise the process's own.
std::string new_working_dir(const block_bad_cmd_io::Json& payload) {
  if (payload.is_object()) {
    auto value = payload.find("new_cwd");
    // "new_cwd" wins whenever the key exists: with {"new_cwd": 5, "cwd": "/a"} the value is not a
    // string, so the process's own folder is used, not "/a".
    if (value == payload.end()) value = payload.find("cwd");
    if (value != payload.end() && value->is_string()) {
      const std::string& text = value->get_ref<const std::string&>();
      if (!text_util::is_blank(text)) return text;
    }
  }
  // When even the process's folder cannot be read, "." is returned.
  return platform::current_dir().value_or(".");
}

// Warns on standard error when the session left what the directory-change policy pins it to.
void drift_check(const std::string& new_cwd, const std::string& project, const CwdChangedContext& context) {
  const repo_vrel_config::RepoVrelConfig config =
      repo_vrel_config::discover_effective_vrel_config(project, context.home).value_or(repo_vrel_config::RepoVrelConfig{});
  std::vector<std::string> roots;
  for (const auto& root :
       vrel_hook_roots::HookRoots::resolve(project, config.hook_root_children, context.hook_roots)) {
    roots.push_back(root.path);
  }
  const block_bad_cmd_cd::HookCwdScan scan =
      block_bad_cmd_cd::scan_hook_cwd_sensitivity(project, context.home);
  // Whether the project lies inside a repository is one input to the policy choice.
  const bool repo_root_found = block_bad_cmd_cd::nearest_repo_root(project).has_value();
  const block_bad_cmd_cd::CdPolicy policy = block_bad_cmd_cd::choose_policy(config.block_cd, repo_root_found, scan);
  block_bad_cmd_io::append_log("cwd_changed_drift_check policy=" + std::string(block_bad_cmd_cd::policy_name(policy)));
  // drift_warning gives a message only when the new folder breaks the chosen policy against these
  // roots.
  if (auto warning = block_bad_cmd_cd::drift_warning(new_cwd, policy, roots)) {
    note(*warning);
    block_bad_cmd_io::append_log("cwd_changed_drift_warning_emitted");
  }
}

}  // namespace

std::optional<std::string> session_parent_root(const std::optional<std::string>& claude_project_dir) {
  // The project folder must exist as a directory; otherwise the repository around the current
  // folder is used.
  if (claude_project_dir && platform::file_kind(*claude_project_dir, true) == platform::FileKind::Directory) return *claude_project_dir;
  const auto cwd = platform::current_dir();
  if (!cwd) return std::nullopt;
  return block_bad_cmd_cd::nearest_repo_root(*cwd);
}

int handle_cwd_changed(std::string_view stdin_text, const CwdChangedContext& context,
                       const DeclaredHooks& declared_hooks) {
  // Blank input is read as an empty object, so it decodes and the directory falls back to the
  // process's own.
  auto parsed = block_bad_cmd_io::parse_json_text(text_util::is_blank(stdin_text) ? std::string_view("{}") : stdin_text);
  // Undecodable input is logged and allowed, with no drift check or hooks run.
  if (!parsed) {
    block_bad_cmd_io::append_log("cwd_changed_json_decode_error: " + parsed.error());
    block_bad_cmd_io::append_log("allowed");
    return 0;
  }
  const std::string new_cwd = new_working_dir(*parsed);
  block_bad_cmd_io::append_log("cwd_changed_event cwd=" + text_util::quoted_form(text_util::to_valid_utf8(new_cwd)));

  // Without a project root no drift warning is possible, but the declared hooks still run.
  if (context.parent_root) drift_check(new_cwd, *context.parent_root, context);

  // Declared "CwdChanged" hooks run whatever VREL_HOOK_DISPATCH says; a refusal can only be
  // reported, since the directory has already changed.
  if (auto denial = declared_hooks(*parsed, new_cwd)) {
    // The hook run's own log lines go before the line recording the refusal.
    for (const std::string& line : denial->logs) block_bad_cmd_io::append_log(line);
    // The hook's words, kept on one line.
    block_bad_cmd_io::append_log("cwd_changed_denial_not_enforceable: " + text_util::one_line(denial->reason));
    note("[vrel] a declared CwdChanged hook refused this move (" + denial->reason +
         ") — but the cwd has already changed and CwdChanged refusals cannot be enforced, so nothing was blocked.");
  }
  block_bad_cmd_io::append_log("allowed");
  return 0;
}

}  // namespace block_bad_cmd_cwd_changed
