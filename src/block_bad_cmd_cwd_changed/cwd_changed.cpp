#include "block_bad_cmd_cwd_changed/cwd_changed.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "block_bad_cmd/declared_hooks.hpp"
#include "block_bad_cmd/home_dir.hpp"
#include "block_bad_cmd/json.hpp"
#include "block_bad_cmd/payload.hpp"
#include "block_bad_cmd_cd/policy.hpp"
#include "block_bad_cmd_cd/scan.hpp"
#include "block_bad_cmd_io/io.hpp"
#include "platform/user.hpp"
#include "platform/write_all.hpp"
#include "repo_vrel_config/config.hpp"
#include "text_util/text_util.hpp"
#include "vrel_hook_roots/vrel_hook_roots.hpp"

namespace block_bad_cmd_cwd_changed {

namespace {

void note(std::string_view text) {
  std::string line(text);
  line += '\n';
  platform::write_all(STDERR_FILENO, line);
}

bool is_directory(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The new working directory: "new_cwd" when present, else "cwd", used only as a string
// holding more than white space; otherwise the process's own.
std::string new_working_dir(const block_bad_cmd::Json& payload) {
  if (payload.is_object()) {
    auto value = payload.find("new_cwd");
    if (value == payload.end()) value = payload.find("cwd");
    if (value != payload.end() && value->is_string()) {
      const std::string& text = value->get_ref<const std::string&>();
      if (!text_util::is_blank(text)) return text;
    }
  }
  return platform::current_dir().value_or(".");
}

// Warns on standard error when the session left what the directory-change policy pins it to.
void drift_check(const std::string& new_cwd, const std::string& project) {
  const repo_vrel_config::RepoVrelConfig config =
      repo_vrel_config::discover_effective_vrel_config(project).value_or(repo_vrel_config::RepoVrelConfig{});
  std::vector<std::string> roots;
  for (const auto& root :
       vrel_hook_roots::HookRoots::resolve(project, config.hook_root_children, vrel_hook_roots::roots_variable())) {
    roots.push_back(root.path);
  }
  const block_bad_cmd_cd::HookCwdScan scan =
      block_bad_cmd_cd::scan_hook_cwd_sensitivity(project, block_bad_cmd::home_dir());
  const bool repo_root_found = block_bad_cmd_cd::nearest_repo_root(project).has_value();
  const block_bad_cmd_cd::CdPolicy policy = block_bad_cmd_cd::choose_policy(config.block_cd, repo_root_found, scan);
  block_bad_cmd_io::append_log("cwd_changed_drift_check policy=" + std::string(block_bad_cmd_cd::policy_name(policy)));
  if (auto warning = block_bad_cmd_cd::drift_warning(new_cwd, policy, roots)) {
    note(*warning);
    block_bad_cmd_io::append_log("cwd_changed_drift_warning_emitted");
  }
}

}  // namespace

std::optional<std::string> session_parent_root() {
  if (const char* dir = std::getenv("CLAUDE_PROJECT_DIR"); dir != nullptr && is_directory(dir)) {
    return std::string(dir);
  }
  const auto cwd = platform::current_dir();
  if (!cwd) return std::nullopt;
  return block_bad_cmd_cd::nearest_repo_root(*cwd);
}

int handle_cwd_changed(std::string_view stdin_text, const std::optional<std::string>& parent_root) {
  auto parsed = block_bad_cmd::parse_json_text(text_util::is_blank(stdin_text) ? std::string_view("{}") : stdin_text);
  if (!parsed) {
    block_bad_cmd_io::append_log("cwd_changed_json_decode_error: " + parsed.error());
    block_bad_cmd_io::append_log("allowed");
    return 0;
  }
  const std::string new_cwd = new_working_dir(*parsed);
  block_bad_cmd_io::append_log("cwd_changed_event cwd=" + text_util::quoted_form(text_util::to_valid_utf8(new_cwd)));

  if (parent_root) drift_check(new_cwd, *parent_root);

  // Declared "CwdChanged" hooks run whatever VREL_HOOK_DISPATCH says; a refusal can only be
  // reported, since the directory has already changed.
  if (auto view = block_bad_cmd::parse_payload_value(*parsed, new_cwd)) {
    if (auto denial = block_bad_cmd::declared_hook_denial("CwdChanged", *view, stdin_text)) {
      for (const std::string& line : denial->logs) block_bad_cmd_io::append_log(line);
      block_bad_cmd_io::append_log("cwd_changed_denial_not_enforceable: " + denial->reason);
      note("[vrel] a declared CwdChanged hook refused this move (" + denial->reason +
           ") — but the cwd has already changed and CwdChanged refusals cannot be enforced, so nothing was blocked.");
    }
  }
  block_bad_cmd_io::append_log("allowed");
  return 0;
}

}  // namespace block_bad_cmd_cwd_changed
