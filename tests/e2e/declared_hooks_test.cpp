// Declared hooks end to end: real hook scripts in a temporary project with child folders,
// extern checkouts (trusted or not, with and without an origin) and worktrees, Codex-trusted
// and untrusted projects, and hooks that misbehave: never read their input, outlive their
// timeout, flood their output.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e_case.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;
using test_support::RunOptions;
using test_support::Sandbox;

// A hooks.json declaring `commands` for `event` (an optional matcher and timeout each).
struct Hook {
  // The command is run as a hook. An empty matcher and a timeout of 0 are left out of the JSON, so
  // the defaults apply.
  std::string command;
  std::string matcher;
  int timeout = 0;
};
// Gives {"hooks":{event:[{"command":..., "matcher":..., "timeout":...}, ...]}} with entries in the
// order given. The order matters because later cases rely on hooks running one after another.
std::string hooks_json(const std::string& event, const std::vector<Hook>& hooks) {
  nlohmann::json list = nlohmann::json::array();
  for (const Hook& h : hooks) {
    nlohmann::json entry = {{"command", h.command}};
    if (!h.matcher.empty()) entry["matcher"] = h.matcher;
    if (h.timeout > 0) entry["timeout"] = h.timeout;
    list.push_back(entry);
  }
  return nlohmann::json{{"hooks", {{event, list}}}}.dump();
}
// Shorthand for a single hook with no matcher or timeout.
std::string hooks_json(const std::string& event, const std::string& command) {
  return hooks_json(event, std::vector<Hook>{{command}});
}

// The same hook in a Claude settings file (a group with a matcher).
std::string claude_settings(const std::string& event, const std::string& command) {
  // Gives {"hooks":{event:[{"matcher":"*","hooks":[{"type":"command","command":command}]}]}}, the
  // grouped form that Claude settings files use.
  return nlohmann::json{{"hooks", {{event, {{{"matcher", "*"}, {"hooks", {{{"type", "command"}, {"command", command}}}}}}}}}}
      .dump();
}

// Log lines quote commands as JSON strings. quoted(kRefuse) is kRefuse inside double quotes,
// because its single quotes need no escaping.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }  // ASCII only here

// The log line written after each hook that ran, with its exit code.
std::string ran(const std::string& command, int code) {
  return "vrel_hook_ran command=" + quoted(command) + " exit=" + std::to_string(code);
}
// The extra log line written when a hook's exit blocks the call.
std::string blocked(const std::string& command) { return "vrel_hook_blocked command=" + quoted(command); }
// For example, refusal("Bash", "deny: not today") gives `[vrel hooks] PreToolUse hook refused
// "Bash": deny: not today`.
std::string refusal(const std::string& tool, const std::string& reason, const std::string& event = "PreToolUse") {
  return "[vrel hooks] " + event + " hook refused " + quoted(tool) + ": " + reason;
}

// A Write tool call on `file_path`. Its cwd is the "{project}" token, left as text like the paths
// in the cases.
std::string write_payload(const std::string& file_path) {
  return nlohmann::json{{"tool_name", "Write"},
                        {"tool_input", {{"file_path", file_path}, {"content", "x"}}},
                        {"cwd", "{project}"}}
      .dump();
}

// Refusing hooks write their reason to standard error and exit 2. The cases show exit 2 is the
// only code that blocks.
const std::string kRefuse = "echo 'deny: not today' >&2; exit 2";
// Tells the child folder's refusal apart from the project's, so a case can show whose hook
// decided.
const std::string kChildRefuse = "echo 'child says no' >&2; exit 2";
// Likewise marks the extern checkout's hooks.
const std::string kLibRefuse = "echo 'lib says no' >&2; exit 2";
// Names the project through CLAUDE_PROJECT_DIR. Cases without it are taken as Codex calls and meet
// the Codex trust gate.
const std::map<std::string, std::string> kClaude = {{"CLAUDE_PROJECT_DIR", "{project}"}};
// A Codex config.toml that marks the project as trusted.
const std::string kCodexTrustsProject = "[projects.\"{project}\"]\ntrust_level = \"trusted\"\n";

// The note printed to standard error when Codex trust is missing and child hooks are skipped.
const std::string kCodexNote =
    "[vrel] not running the hooks of child \"{project}/sub\": this codex project is not trusted yet. Trust the "
    "project in ~/.codex/config.toml (or run `vrel --fix-hooks`)\n";
// The note printed when an extern checkout declares hooks but no trust entry matches it.
const std::string kLibUntrustedNote =
    "[vrel] extern checkout \"lib\" declares hooks, but is not trusted; they are not running. Trust it with: vrel "
    "extern trust lib\n";

// Each case is run by check_case. An exit of 2 blocks, and its standard error becomes the reason.
// Other exits only warn, and the next hook runs. A matcher limits hooks to the named tools. An
// evaluation denial comes before any hook. Child folders run after the project's hooks. Extern
// checkouts need a trust entry by name, and the origin must also match when the checkout has one.
// Under Codex, child and extern hooks also need a trusted project.
const E2eCase kHookCases[] = {
    // --- the project's own hooks -------------------------------------------------------
    {.name = "refusal_from_stderr_denies",
     .payload = bash_payload("make", "{project}"),
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("deny: not today"),
     .err = refusal("Bash", "deny: not today") + "\n",
     .log = {ran(kRefuse, 2), blocked(kRefuse), "BLOCKED: " + refusal("Bash", "deny: not today")},
     .absent_log_prefixes = {"allowed"}},
    {.name = "harmless_hook_passes_silently",
     .payload = bash_payload("make", "{project}"),
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", "cat >/dev/null; echo fine")}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {"allowed"},
     .absent_log_prefixes = {"vrel_hook_", "BLOCKED"}},
    {.name = "hook_output_is_printed_as_it_is",
     .payload = bash_payload("make", "{project}"),
     .files = {{"project/.vrel/hooks.json",
                hooks_json("PreToolUse", R"(printf '{"decision":"block"}\n\n  indented \n'; exit 2)")}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = "{\"decision\":\"block\"}\n  indented \n",
     .err = refusal("Bash", "{\"decision\":\"block\"}\n  indented") + "\n"},
    {.name = "silent_refusal_gets_the_fixed_reason",
     .payload = bash_payload("make", "{project}"),
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", "exit 2")}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("Blocked by the project hook \"exit 2\" (declared in .vrel/hooks.json), which exited 2 "
                      "without explaining why.")},
    {.name = "other_exit_warns_and_the_next_hook_runs",
     .payload = bash_payload("make", "{project}"),
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", std::vector<Hook>{{"echo oops >&2; exit 1"},
                                                                                      {"exit 0"}})}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = "[vrel] warning: hook \"echo oops >&2; exit 1\" exited 1 (only exit 2 blocks); continuing. Output: "
            "oops\n",
     .log = {"allowed"}},
    {.name = "dispatch_set_without_event_runs_no_hook",
     .payload = bash_payload("make", "{project}"),
     .args = {},
     .env = {{"VREL_HOOK_DISPATCH", ""}},
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse)}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .log = {"allowed"}},
    {.name = "dispatch_set_with_event_runs_hooks",
     .payload = bash_payload("make", "{project}"),
     .env = {{"VREL_HOOK_DISPATCH", "1"}},
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("deny: not today")},
    {.name = "no_event_and_no_dispatch_runs_hooks",
     .payload = bash_payload("make", "{project}"),
     .args = {},
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("deny: not today")},
    {.name = "matcher_of_another_tool_does_not_run",
     .payload = bash_payload("make", "{project}"),
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", std::vector<Hook>{{kRefuse, "Write|Edit"}})}},
     .git_repos = {"project"},
     .exit_code = 0,
     .log = {"allowed"}},
    {.name = "matcher_of_the_tool_runs",
     .payload = bash_payload("make", "{project}"),
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", std::vector<Hook>{{kRefuse, "Bash"}})}},
     .git_repos = {"project"},
     .exit_code = 2},
    {.name = "other_event_refusal_prints_nothing",
     .payload = bash_payload("make", "{project}"),
     .args = {"--event", "PostToolUse"},
     .files = {{"project/.vrel/hooks.json", hooks_json("PostToolUse", kRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = "",
     .err = refusal("Bash", "deny: not today", "PostToolUse") + "\n"},
    {.name = "hooks_of_another_event_do_not_run",
     .payload = bash_payload("make", "{project}"),
     .files = {{"project/.vrel/hooks.json", hooks_json("PostToolUse", kRefuse)}},
     .git_repos = {"project"},
     .exit_code = 0},
    {.name = "evaluation_denial_comes_first",
     .payload = bash_payload("find / -name x", "{project}"),
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", "touch {root}/ran; exit 2")}},
     .git_repos = {"project"},
     .exit_code = 2,
     .absent_log_prefixes = {"vrel_hook_"}},
    {.name = "outside_any_repository_no_hook_runs",
     .payload = bash_payload("make", "{project}"),
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse)}},
     .exit_code = 0},
    {.name = "claude_project_dir_names_the_project",
     .payload = bash_payload("make", "{project}"),
     .env = kClaude,
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse)}},
     .exit_code = 2,
     .out = deny_line("deny: not today")},
    {.name = "hook_runs_in_its_root_with_the_project_dir_once",
     .payload = bash_payload("make", "{project}/src"),
     .env = {{"vrel_project_dir", "/elsewhere"}},
     .files = {{"project/.vrel/hooks.json",
                hooks_json("PreToolUse", "pwd; env | grep -ci '^vrel_project_dir='; echo \"$VREL_PROJECT_DIR\"; exit 2")},
               {"project/src/x", ""}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = "{project}\n1\n{project}\n"},
    {.name = "hook_reads_the_payload",
     .payload = R"({"tool_name":"Bash","tool_input":{"command":"make"},"cwd":"{project}"})",
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", "cat; exit 2")}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = "{\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"make\"},\"cwd\":\"{project}\"}\n"},

    // --- child folders -------------------------------------------------------------
    {.name = "child_path_runs_the_project_hooks_then_the_childs",
     .payload = write_payload("{project}/sub/a.txt"),
     .env = kClaude,
     .files = {{"project/.vrel/settings.json", R"({"hook_roots":{"children":["sub"]}})"},
               {"project/.vrel/hooks.json", hooks_json("PreToolUse", "true")},
               {"project/sub/.vrel/hooks.json", hooks_json("PreToolUse", kChildRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("child says no"),
     .log = {ran("true", 0), ran(kChildRefuse, 2), blocked(kChildRefuse),
             "BLOCKED: " + refusal("Write", "child says no")}},
    {.name = "child_hooks_from_frontend_files",
     .payload = write_payload("{project}/sub/a.txt"),
     .env = kClaude,
     .files = {{"project/.vrel/settings.json", R"({"hook_roots":{"children":["sub"]}})"},
               {"project/sub/.claude/settings.json", claude_settings("PreToolUse", kChildRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("child says no")},
    {.name = "project_path_does_not_run_child_hooks",
     .payload = write_payload("{project}/top.txt"),
     .env = kClaude,
     .files = {{"project/.vrel/settings.json", R"({"hook_roots":{"children":["sub"]}})"},
               {"project/sub/.vrel/hooks.json", hooks_json("PreToolUse", kChildRefuse)}},
     .git_repos = {"project"},
     .exit_code = 0},
    {.name = "path_outside_the_project_runs_no_hooks",
     .payload = write_payload("{root}/elsewhere/a.txt"),
     .env = kClaude,
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse)}},
     .git_repos = {"project"},
     .exit_code = 0},
    {.name = "codex_untrusted_skips_child_hooks_but_runs_the_projects",
     .payload = write_payload("{project}/sub/a.txt"),
     .files = {{"project/.vrel/settings.json", R"({"hook_roots":{"children":["sub"]}})"},
               {"project/.vrel/hooks.json", hooks_json("PreToolUse", "echo project ran >&2; exit 1")},
               {"project/sub/.vrel/hooks.json", hooks_json("PreToolUse", kChildRefuse)}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = "[vrel] warning: hook \"echo project ran >&2; exit 1\" exited 1 (only exit 2 blocks); continuing. "
            "Output: project ran\n" +
            kCodexNote,
     .log = {"tier_b_hooks_skipped kind=child path=\"{project}/sub\" reason=codex_project_untrusted", "allowed"}},
    {.name = "codex_trusted_runs_child_hooks",
     .payload = write_payload("{project}/sub/a.txt"),
     .files = {{"project/.vrel/settings.json", R"({"hook_roots":{"children":["sub"]}})"},
               {"project/sub/.vrel/hooks.json", hooks_json("PreToolUse", kChildRefuse)},
               {"home/.codex/config.toml", "[projects.\"{project}\"]\ntrust_level = \"trusted\"\n"}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("child says no"),
     .err = refusal("Write", "child says no") + "\n"},
    {.name = "codex_gate_skip_line_travels_with_a_later_refusal",
     .payload = write_payload("{project}/sub/a.txt"),
     .files = {{"project/.vrel/settings.json", R"({"hook_roots":{"children":["sub"]}})"},
               {"project/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse)},
               {"project/sub/.vrel/hooks.json", hooks_json("PreToolUse", kChildRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("deny: not today")},
    {.name = "hook_roots_variable_parent_replaces_the_project",
     .payload = write_payload("{project}/deep/a.txt"),
     .env = {{"CLAUDE_PROJECT_DIR", "{project}"},
             {"VREL_HOOK_ROOTS", R"([{"path":"{project}/deep","kind":"parent"}])"}},
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse)},
               {"project/deep/.vrel/hooks.json", hooks_json("PreToolUse", "echo deep says no >&2; exit 2")}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("deep says no")},
    {.name = "cd_into_a_child_selects_it",
     .payload = bash_payload("cd sub && make", "{project}"),
     .env = kClaude,
     .files = {{"project/.vrel/settings.json", R"({"hook_roots":{"children":["sub"]}})"},
               {"project/sub/.vrel/hooks.json", hooks_json("PreToolUse", kChildRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("child says no")},

    // --- extern checkouts ------------------------------------------------------------
    {.name = "untrusted_extern_is_skipped",
     .payload = write_payload("{project}/.extern-repos/lib/a.txt"),
     .env = kClaude,
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse)},
               {"project/.extern-repos/lib/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = kLibUntrustedNote,
     .log = {"extern_hooks_skipped name=\"lib\" reason=untrusted", "allowed"}},
    {.name = "trusted_extern_without_origin_runs_only_its_hooks",
     .payload = write_payload("{project}/.extern-repos/lib/a.txt"),
     .env = kClaude,
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse)},
               {"project/.vrel/settings.local.json",
                R"({"hook_trust":{"extern":[{"name":"lib","origin":"https://example/lib.git"}]}})"},
               {"project/.extern-repos/lib/.claude/settings.json", claude_settings("PreToolUse", kLibRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("lib says no"),
     .log = {ran(kLibRefuse, 2)},
     .absent_log_prefixes = {"vrel_hook_ran command=\"echo 'deny"}},
    {.name = "trusted_extern_with_matching_origin",
     .payload = write_payload("{project}/.extern-repos/lib/a.txt"),
     .env = kClaude,
     .files = {{"project/.vrel/settings.local.json",
                R"({"hook_trust":{"extern":[{"name":"lib","origin":"https://example/lib.git"}]}})"},
               {"project/.extern-repos/lib/.git/config", "[remote \"origin\"]\n\turl = https://example/lib.git\n"},
               {"project/.extern-repos/lib/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("lib says no")},
    {.name = "extern_with_another_origin_is_untrusted",
     .payload = write_payload("{project}/.extern-repos/lib/a.txt"),
     .env = kClaude,
     .files = {{"project/.vrel/settings.local.json",
                R"({"hook_trust":{"extern":[{"name":"lib","origin":"https://example/lib.git"}]}})"},
               {"project/.extern-repos/lib/.git/config", "[remote \"origin\"]\n\turl = https://evil/lib.git\n"},
               {"project/.extern-repos/lib/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = kLibUntrustedNote},
    {.name = "sibling_extern_location_counts",
     .payload = write_payload("{root}/project-extern/lib/a.txt"),
     .env = kClaude,
     .files = {{"project/.vrel/settings.local.json",
                R"({"hook_trust":{"extern":[{"name":"lib","origin":"o"}]}})"},
               {"project-extern/lib/.codex/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("lib says no")},
    {.name = "codex_untrusted_extern_is_skipped_before_its_trust",
     .payload = write_payload("{project}/.extern-repos/lib/a.txt"),
     .files = {{"project/.vrel/settings.local.json", R"({"hook_trust":{"extern":[{"name":"lib","origin":"o"}]}})"},
               {"project/.extern-repos/lib/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = "[vrel] not running the hooks of extern \"{project}/.extern-repos/lib\": this codex project is not "
            "trusted yet. Trust the project in ~/.codex/config.toml (or run `vrel --fix-hooks`)\n",
     .log = {"tier_b_hooks_skipped kind=extern path=\"{project}/.extern-repos/lib\" reason=codex_project_untrusted"}},
    // --- calls that start inside an extern checkout: the checkout is then the project, and
    // its hooks run only as far as its repository's gates let them -----------------------
    {.name = "codex_call_inside_an_untrusted_sibling_checkout_runs_none_of_its_hooks",
     .payload = bash_payload("make", "{root}/project-extern/lib/src"),
     .files = {{"home/.codex/config.toml", kCodexTrustsProject},
               {"project-extern/lib/src/main.c", "int main;"},
               {"project-extern/lib/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"project", "project-extern/lib"},
     .exit_code = 0,
     .out = "",
     .err = kLibUntrustedNote,
     .log = {"extern_hooks_skipped name=\"lib\" reason=untrusted", "allowed"},
     .absent_log_prefixes = {"vrel_hook_"}},
    {.name = "codex_call_inside_a_trusted_sibling_checkout_runs_its_hooks",
     .payload = bash_payload("make", "{root}/project-extern/lib/src"),
     .files = {{"home/.codex/config.toml", kCodexTrustsProject},
               {"project/.vrel/settings.local.json", R"({"hook_trust":{"extern":[{"name":"lib","origin":"o"}]}})"},
               {"project-extern/lib/src/main.c", "int main;"},
               {"project-extern/lib/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"project", "project-extern/lib"},
     .exit_code = 2,
     .out = deny_line("lib says no"),
     .err = refusal("Bash", "lib says no") + "\n",
     .log = {ran(kLibRefuse, 2)}},
    {.name = "codex_call_inside_a_checkout_of_an_untrusted_codex_project",
     .payload = bash_payload("make", "{project}/.extern-repos/lib"),
     .files = {{"project/.vrel/settings.local.json", R"({"hook_trust":{"extern":[{"name":"lib","origin":"o"}]}})"},
               {"project/.extern-repos/lib/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"project", "project/.extern-repos/lib"},
     .exit_code = 0,
     .out = "",
     .err = "[vrel] not running the hooks of extern \"{project}/.extern-repos/lib\": this codex project is not "
            "trusted yet. Trust the project in ~/.codex/config.toml (or run `vrel --fix-hooks`)\n",
     .log = {"tier_b_hooks_skipped kind=extern path=\"{project}/.extern-repos/lib\" reason=codex_project_untrusted",
             "allowed"},
     .absent_log_prefixes = {"vrel_hook_"}},
    {.name = "codex_call_inside_a_repository_nested_in_an_untrusted_checkout",
     .payload = bash_payload("make", "{project}/.extern-repos/lib/vendor/sub"),
     .files = {{"home/.codex/config.toml", kCodexTrustsProject},
               {"project/.extern-repos/lib/vendor/sub/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"project", "project/.extern-repos/lib", "project/.extern-repos/lib/vendor/sub"},
     .exit_code = 0,
     .err = kLibUntrustedNote,
     .log = {"extern_hooks_skipped name=\"lib\" reason=untrusted", "allowed"}},
    {.name = "call_inside_an_untrusted_checkout_without_a_usable_claude_project",
     .payload = bash_payload("make", "{project}/.extern-repos/lib"),
     .env = {{"CLAUDE_PROJECT_DIR", "{root}/missing"}},
     .files = {{"project/.extern-repos/lib/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"project", "project/.extern-repos/lib"},
     .exit_code = 0,
     .err = kLibUntrustedNote,
     .log = {"extern_hooks_skipped name=\"lib\" reason=untrusted", "allowed"}},
    {.name = "claude_project_naming_the_checkout_runs_its_hooks",
     .payload = bash_payload("make", "{project}/.extern-repos/lib"),
     .env = {{"CLAUDE_PROJECT_DIR", "{project}/.extern-repos/lib"}},
     .files = {{"project/.extern-repos/lib/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"project", "project/.extern-repos/lib"},
     .exit_code = 2,
     .out = deny_line("lib says no")},
    {.name = "extern_folder_of_a_folder_that_is_no_repository_holds_projects_of_their_own",
     .payload = bash_payload("make", "{root}/plain-extern/lib"),
     .files = {{"plain/README", "not a repository"},
               {"plain-extern/lib/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"plain-extern/lib"},
     .exit_code = 2,
     .out = deny_line("lib says no")},
    {.name = "extern_named_by_the_roots_variable_needs_no_trust",
     .payload = write_payload("{root}/other/a.txt"),
     .env = {{"CLAUDE_PROJECT_DIR", "{project}"}, {"VREL_HOOK_ROOTS", R"([{"path":"{root}/other","kind":"extern"}])"}},
     .files = {{"other/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("lib says no")},
};

// The same E2eCase table is driven by one parameterised test.
class HookCases : public ::testing::TestWithParam<E2eCase> {};
TEST_P(HookCases, Run) { test_support::check_case(GetParam()); }
// Each case name becomes the gtest name, so names must stay unique and be made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(E2eDeclaredHooks, HookCases, ::testing::ValuesIn(kHookCases),
                         [](const auto& test) { return std::string(test.param.name); });

// --- settings notes and size limits -------------------------------------------------------

const std::string kBlockCdNote = "vrel: ignoring unrecognized bash.block_cd value 1; expected true, false, or \"auto\"\n";

// The count of kBlockCdNote copies in the expected standard error counts the readings of the
// settings: two when hooks are selected, one otherwise. The same note repeats because both
// readings report it.
const E2eCase kSettingsReadTwiceCases[] = {
    // Screening reads the settings of the working folder, the hook selection those of the
    // project: each reading gives its notes, also when both are the same folder.
    {.name = "project_is_the_working_folder",
     .payload = bash_payload("make", "{project}"),
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":1}})"}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = kBlockCdNote + kBlockCdNote},
    {.name = "claude_project_is_the_working_folder",
     .payload = bash_payload("make", "{project}"),
     .env = kClaude,
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":1}})"}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = kBlockCdNote + kBlockCdNote},
    {.name = "working_folder_below_the_project",
     .payload = bash_payload("make", "{project}/src"),
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":1}})"}, {"project/src/main.c", ""}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = kBlockCdNote + kBlockCdNote},
    {.name = "user_file_notes_too",
     .payload = bash_payload("make", "{project}"),
     .files = {{"home/.vrel/settings.json", R"({"bash":{"block_cd":1}})"}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = kBlockCdNote + kBlockCdNote},
    // Without declared hooks served, the settings are read once.
    {.name = "no_hook_selection_reads_once",
     .payload = bash_payload("make", "{project}"),
     .args = {},
     .env = {{"VREL_HOOK_DISPATCH", "1"}},
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":1}})"}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = kBlockCdNote},
    {.name = "hooks_still_run_after_the_notes",
     .payload = bash_payload("make", "{project}"),
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":1}})"},
               {"project/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse)}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line("deny: not today"),
     .err = kBlockCdNote + kBlockCdNote + refusal("Bash", "deny: not today") + "\n"},
};

// Runs the table above through check_case, like HookCases.
class SettingsReadTwice : public ::testing::TestWithParam<E2eCase> {};
TEST_P(SettingsReadTwice, Run) { test_support::check_case(GetParam()); }
// Named by case, like HookCases, so names must be unique in this suite too.
INSTANTIATE_TEST_SUITE_P(E2eDeclaredHooks, SettingsReadTwice, ::testing::ValuesIn(kSettingsReadTwiceCases),
                         [](const auto& test) { return std::string(test.param.name); });

// `text` padded with blanks to `size` bytes.
std::string padded(const std::string& text, std::size_t size) { return text + std::string(size - text.size(), ' '); }

// The hooks file limit is 8 << 20 = 8,388,608 bytes. A file padded to exactly that size is still
// read and refuses. One byte more and it is ignored with a note, so nothing blocks.
TEST(E2eDeclaredHooksLimits, AHooksFileOverItsLimitIsNotReadAndTheNoteNamesTheLimit) {
  constexpr std::size_t kLimit = std::size_t{8} << 20;
  Sandbox box;
  box.git_init(box.project());
  RunOptions options;
  options.stdin_text = bash_payload("make", box.project());

  // padded needs a size no smaller than the JSON, or the subtraction wraps. The JSON here is far
  // smaller.
  box.write_file("project/.vrel/hooks.json", padded(hooks_json("PreToolUse", kRefuse), kLimit));
  const auto at_limit = box.run(options);
  EXPECT_EQ(at_limit.exit_code, 2);
  EXPECT_EQ(at_limit.out, deny_line("deny: not today"));

  // Same content, one blank longer, is the smallest file over the limit.
  box.write_file("project/.vrel/hooks.json", padded(hooks_json("PreToolUse", kRefuse), kLimit + 1));
  const auto over = box.run(options);
  EXPECT_EQ(over.exit_code, 0);
  EXPECT_EQ(over.out, "");
  // The note names the path and the limit in bytes.
  EXPECT_EQ(over.err, "vrel: failed to read " + box.project() + "/.vrel/hooks.json: file is larger than " +
                          std::to_string(kLimit) + " bytes; ignoring\n");
}

TEST(E2eDeclaredHooksLimits, ASettingsFileOverItsLimitIsNotReadAndTheNoteNamesTheLimit) {
  // The settings limit is 1 << 20 = 1,048,576 bytes. At the limit the bad_commands rule still
  // blocks curl with exit 2. Over it the rule is gone and the call is allowed.
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  Sandbox box;
  box.git_init(box.project());
  RunOptions options;
  options.stdin_text = bash_payload("curl x", box.project());
  // The rule the size test depends on. Once the settings file is not read, "curl x" is allowed.
  const std::string rule = R"({"bad_commands":[{"match":"curl","replacement":"the fetch tool","id":"no-curl"}]})";

  box.write_file("project/.vrel/settings.json", padded(rule, kLimit));
  EXPECT_EQ(box.run(options).exit_code, 2);

  box.write_file("project/.vrel/settings.json", padded(rule, kLimit + 1));
  const auto over = box.run(options);
  EXPECT_EQ(over.exit_code, 0);
  const std::string note = "vrel: failed to read " + box.project() +
                           "/.vrel/settings.json (repo-level): file is larger than the settings limit of " +
                           std::to_string(kLimit) + " bytes; ignoring\n";
  EXPECT_EQ(over.err, note + note);  // screening, then the hook selection
}

// --- real git: extern clones and worktrees ------------------------------------------

struct GitProject {
  // Sets up a project repository and an "upstream" repository next to it, which the clones are
  // made from.
  Sandbox box;
  GitProject() {
    box.git_init(box.project());
    // upstream gets a file before git_init, so there is something to clone.
    box.write_file("upstream/README", "x");
    box.git_init(box.root() + "/upstream");
  }
  // Clones the upstream into the project's extern folder as `name`, with `origin`.
  std::string clone(const std::string& name, const std::string& origin) {
    // A local clone, then the origin URL is set to `origin`. Trust checks then see the chosen URL
    // without any network access.
    const std::string dest = box.project() + "/.extern-repos/" + name;
    box.git(box.root(), {"clone", "-q", box.root() + "/upstream", dest});
    box.git(dest, {"remote", "set-url", "origin", origin});
    return dest;
  }
  // A Write into `dir`/a.txt, with CLAUDE_PROJECT_DIR naming the project so the Codex gate does
  // not apply.
  test_support::HookRun write_into(const std::string& dir) {
    RunOptions options;
    options.stdin_text = write_payload(dir + "/a.txt");
    options.env = kClaude;
    return box.run(options);
  }
};

// The same clone is checked three times. A matching origin is trusted. A changed origin is
// untrusted. With the origin removed, the name entry alone trusts it again.
TEST(E2eDeclaredHooksGit, ClonedExternTrustedByNameAndOrigin) {
  GitProject p;
  const std::string lib = p.clone("lib", "https://example/lib.git");
  p.box.write_file("project/.extern-repos/lib/.vrel/hooks.json", hooks_json("PreToolUse", kLibRefuse));
  p.box.write_file("project/.vrel/settings.local.json",
                   R"({"hook_trust":{"extern":[{"name":"lib","origin":"https://example/lib.git"}]}})");
  const auto trusted = p.write_into(lib);
  EXPECT_EQ(trusted.exit_code, 2) << trusted.err;
  EXPECT_EQ(trusted.out, deny_line("lib says no"));

  p.box.git(lib, {"remote", "set-url", "origin", "https://evil/lib.git"});
  const auto moved = p.write_into(lib);
  EXPECT_EQ(moved.exit_code, 0);
  EXPECT_EQ(moved.err, kLibUntrustedNote);

  p.box.git(lib, {"remote", "remove", "origin"});
  const auto no_origin = p.write_into(lib);
  EXPECT_EQ(no_origin.exit_code, 2) << "without an origin the name alone decides";
}

// A worktree in the extern folder has no origin of its own: its repository's origin is the one
// compared with the trust entry named "wt".
TEST(E2eDeclaredHooksGit, WorktreeInTheExternFolderTakesTheOriginOfItsRepository) {
  GitProject p;
  const std::string lib = p.clone("lib", "https://example/lib.git");
  const std::string wt = p.box.project() + "/.extern-repos/wt";
  p.box.git(lib, {"worktree", "add", "-q", wt});
  p.box.write_file("project/.extern-repos/wt/.vrel/hooks.json", hooks_json("PreToolUse", "echo wt says no >&2; exit 2"));
  p.box.write_file("project/.vrel/settings.local.json",
                   R"({"hook_trust":{"extern":[{"name":"wt","origin":"https://evil/other.git"}]}})");
  // The worktree's origin is its repository's, which the entry does not name.
  const auto untrusted = p.write_into(wt);
  EXPECT_EQ(untrusted.exit_code, 0) << untrusted.out;
  EXPECT_NE(untrusted.err.find("extern checkout \"wt\" declares hooks, but is not trusted"), std::string::npos);

  p.box.write_file("project/.vrel/settings.local.json",
                   R"({"hook_trust":{"extern":[{"name":"wt","origin":"https://example/lib.git"}]}})");
  // After the entry is changed to the repository's real origin, the worktree's hooks run and
  // block.
  const auto trusted = p.write_into(wt);
  EXPECT_EQ(trusted.exit_code, 2);
  EXPECT_EQ(trusted.out, deny_line("wt says no"));
}

// The project is a worktree whose main repository lies outside it; its declared hooks still run.
TEST(E2eDeclaredHooksGit, ProjectInAWorktreeRunsItsHooks) {
  Sandbox box;
  box.git_init(box.root() + "/main");
  box.git(box.root() + "/main", {"worktree", "add", "-q", box.project() + "/wt"});
  box.write_file("project/wt/.vrel/hooks.json", hooks_json("PreToolUse", kRefuse));
  RunOptions options;
  options.stdin_text = bash_payload("make", box.project() + "/wt");
  const auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, deny_line("deny: not today"));
}

// --- misbehaving hooks ----------------------------------------------------------------

// Whether the process `pid` has ended (gone, or a zombie left to its new parent).
bool ended(int pid) {
  // Polls /proc for up to 500 × 10 ms = 5 s. The third field of stat is the state. A missing or
  // unreadable file, or state Z, counts as ended.
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field, comm, state;
    if (!(stat >> field >> comm >> state) || state == "Z") return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Gives 0 when the file is missing or holds no number, which the callers' ASSERT_GT reports.
int read_pid(const std::string& path) {
  std::ifstream in(path);
  int pid = 0;
  in >> pid;
  return pid;
}

// The hook sleeps and exits without reading stdin. A 900,000-byte payload cannot fit in the pipe,
// so the hook runner must not block on writing all of it before waiting.
TEST(E2eDeclaredHooksMisbehaving, AHookThatNeverReadsALargePayloadDoesNotHang) {
  Sandbox box;
  box.git_init(box.project());
  box.write_file("project/.vrel/hooks.json", hooks_json("PreToolUse", "sleep 0.3; echo read nothing >&2; exit 2"));
  // A Write payload carrying a whole file: far more than a pipe holds.
  RunOptions options;
  options.stdin_text = nlohmann::json{{"tool_name", "Write"},
                                      {"tool_input", {{"file_path", box.project() + "/big.txt"},
                                                      {"content", std::string(900'000, 'x')}}},
                                      {"cwd", box.project()}}
                           .dump();
  // Timed so that a run blocked until some long wait would fail the bound below.
  const auto started = std::chrono::steady_clock::now();
  const auto run = box.run(options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 50s);  // a hang would last 120 s
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, deny_line("read nothing"));
}

// The first hook has a 1 s timeout and sleeps; the second refuses. After the timeout the run goes
// on to the next hook, which decides.
TEST(E2eDeclaredHooksMisbehaving, AHookPastItsTimeoutIsKilledWithItsGroup) {
  Sandbox box;
  box.git_init(box.project());
  // Records the hook shell's pid and its background sleep's pid, so both can be checked after the
  // run.
  const std::string sleeper = "echo $$ > {root}/sh.pid; sleep 300 & echo $! > {root}/bg.pid; sleep 300";
  // expand fills {root} before the file is written, so the hook writes its pid files to real
  // paths.
  box.write_file("project/.vrel/hooks.json",
                 test_support::expand(box, hooks_json("PreToolUse", std::vector<Hook>{{sleeper, "", 1}, {kRefuse}})));
  RunOptions options;
  options.stdin_text = bash_payload("make", box.project());
  const auto started = std::chrono::steady_clock::now();
  const auto run = box.run(options);
  const auto took = std::chrono::steady_clock::now() - started;
  // Read for the timeout, then waited for it again.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 60s);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, deny_line("deny: not today"));
  EXPECT_EQ(run.err, refusal("Bash", "deny: not today") + "\n");
  // The timeout log line quotes the command as written to hooks.json, so it is expanded here too.
  const std::string timeout_line = "vrel_hook_timeout command=" + quoted(test_support::expand(box, sleeper)) +
                                   " after=1s error=process timed out";
  EXPECT_NE(std::find(run.log.begin(), run.log.end(), timeout_line), run.log.end());
  // The foreground shell and its background child must both have ended. Killing only the shell
  // would leave the background sleep behind.
  for (const char* file : {"/sh.pid", "/bg.pid"}) {
    const int pid = read_pid(box.root() + file);
    ASSERT_GT(pid, 0) << file;
    EXPECT_TRUE(ended(pid)) << file << " still running";
  }
}

// A hook that only times out neither blocks nor warns, and leaves no "vrel_hook_" line in the log.
TEST(E2eDeclaredHooksMisbehaving, ATimedOutHookAloneLeavesNoTrace) {
  Sandbox box;
  box.git_init(box.project());
  box.write_file("project/.vrel/hooks.json", hooks_json("PreToolUse", std::vector<Hook>{{"sleep 300", "", 1}}));
  RunOptions options;
  options.stdin_text = bash_payload("make", box.project());
  const auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  for (const auto& entry : run.log) EXPECT_FALSE(entry.starts_with("vrel_hook_")) << entry;
}

// --- what a hook leaves running ---------------------------------------------------------
// Each of these runs the hook as a descendant of the first process of a PID namespace of its
// own, with its own /proc: whatever the hook ends can only be in there, and whatever is left
// ends with the namespace.

bool pid_namespaces_available() {
  // Probes once per test process, since the static is set on first call. If unshare with a new PID
  // namespace and its own /proc fails, the leftover tests skip.
  static const bool available = [] {
    const auto r = test_support::run_process({"/usr/bin/unshare", "-p", "-f", "--mount-proc", "/bin/true"},
                                             {"PATH=/usr/bin:/bin"}, "", RunOptions::Stdin::Close, "/");
    return r.exit_code == 0;
  }();
  return available;
}

// The run as seen from inside the namespace, plus the end state of each recorded process.
struct NamespacedRun {
  test_support::HookRun run;
  std::map<std::string, std::string> states;  // "<name>" of each <root>/<name>.pid -> "alive" or "gone"
};

// Whole file as bytes. A missing file gives an empty string.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the hook on `payload` in a fresh PID namespace; once the hook has ended, looks at
// every process whose id the hooks wrote to `<root>/<name>.pid` (a zombie counts as gone).
NamespacedRun run_in_pid_namespace(const Sandbox& box, const std::string& payload) {
  // "$0" is the hook program, passed as the argument after the script. The exit code goes to rc.
  // For each pid file, sed cuts everything up to ") " so the first word left is the state. The [
  // -e ] check skips the unexpanded glob when no pid file exists.
  const std::string script = R"sh(
"$0" --event PreToolUse < "$ROOT/payload.json" > "$ROOT/out" 2> "$ROOT/err"
echo $? > "$ROOT/rc"
for f in "$ROOT"/*.pid; do
  [ -e "$f" ] || continue
  state=gone
  if read -r pid < "$f" && [ -r "/proc/$pid/stat" ]; then
    [ "$(sed 's/.*) //' "/proc/$pid/stat" | cut -d' ' -f1)" = Z ] || state=alive
  fi
  echo "$state" > "${f%.pid}.state"
done
)sh";
  // The payload goes through a file, since the hook reads it from "$ROOT/payload.json" inside the
  // namespace.
  std::ofstream(box.root() + "/payload.json", std::ios::binary) << payload;
  const char* path = std::getenv("PATH");
  // A small environment: the sandbox home, ROOT for the script, no system git config, and leak
  // checks off for the hook program. PATH falls back to /usr/bin:/bin when unset.
  const std::vector<std::string> env = {"HOME=" + box.home(), "ROOT=" + box.root(), "GIT_CONFIG_NOSYSTEM=1",
                                        "ASAN_OPTIONS=detect_leaks=0",
                                        std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")};
  // With -f, the shell runs as the first process of the new namespace, and --mount-proc gives it a
  // /proc that shows only that namespace.
  const auto done = test_support::run_process(
      {"/usr/bin/unshare", "-p", "-f", "--mount-proc", "/bin/sh", "-c", script, VREL_CMD_SCAN_EXE}, env, "",
      RunOptions::Stdin::Close, box.project());
  // A nonzero exit here means the wrapper failed, not the hook, whose code is in rc.
  EXPECT_EQ(done.exit_code, 0) << done.err;
  NamespacedRun result;
  // The leading "0" turns an empty or missing rc into 0. stoi stops at the newline, so "2\n" gives
  // 2.
  result.run.exit_code = std::stoi("0" + read_whole(box.root() + "/rc"));
  result.run.out = read_whole(box.root() + "/out");
  result.run.err = read_whole(box.root() + "/err");
  result.run.log = box.log_entries();
  // Each "<name>.state" file becomes an entry keyed by its stem, for example "hook" for
  // hook.state.
  for (const auto& item : std::filesystem::directory_iterator(box.root())) {
    if (item.path().extension() != ".state") continue;
    std::string state = read_whole(item.path().string());
    while (!state.empty() && state.back() == '\n') state.pop_back();
    result.states[item.path().stem().string()] = state;
  }
  return result;
}

// A hook command that starts, in a new session, a process that writes its id to
// `<root>/<name>.pid` and sleeps.
std::string start_in_new_session(const std::string& name) {
  // setsid puts the sleeper in a session of its own. Its streams go to /dev/null, so it holds none
  // of the hook's output pipes.
  return "setsid sh -c 'echo $$ > {root}/" + name + ".pid; exec sleep 300' >/dev/null 2>&1 </dev/null";
}
// Waits until `<root>/<name>.pid` has been written.
std::string await_pid(const std::string& name) {
  // -s waits for a non-empty file, so the pid has been written in full before the hook goes on.
  return "while [ ! -s {root}/" + name + ".pid ]; do sleep 0.02; done";
}

// Covers a process in a new session, one orphaned by a double fork, and a plain background one.
// The hook waits for both pid files before it sleeps past its 1 s timeout, so all exist when it is
// ended.
TEST(E2eDeclaredHooksLeftovers, ALateHookIsEndedWithAllItStartedWhereverItWent) {
  if (!pid_namespaces_available()) GTEST_SKIP() << "PID namespaces are not available here";
  Sandbox box;
  box.git_init(box.project());
  // A process in its own session, one that also lost its parent (double fork), and a plain
  // background one; then the hook outlives its timeout.
  const std::string late = start_in_new_session("session") + " & (" + start_in_new_session("orphan") +
                           " &); sleep 300 & echo $! > {root}/background.pid; echo $$ > {root}/hook.pid; " +
                           await_pid("session") + "; " + await_pid("orphan") + "; sleep 300";
  // The late hook times out first. The second hook then refuses, which gives the exit 2 expected
  // below.
  box.write_file("project/.vrel/hooks.json",
                 test_support::expand(box, hooks_json("PreToolUse", std::vector<Hook>{{late, "", 1}, {kRefuse}})));
  const auto result = run_in_pid_namespace(box, bash_payload("make", box.project()));
  EXPECT_EQ(result.run.exit_code, 2) << result.run.err;
  EXPECT_EQ(result.run.out, deny_line("deny: not today"));
  const std::string timeout_line = "vrel_hook_timeout command=" + quoted(test_support::expand(box, late)) +
                                   " after=1s error=process timed out";
  // The timeout line quotes the expanded command, as in the test above.
  EXPECT_NE(std::find(result.run.log.begin(), result.run.log.end(), timeout_line), result.run.log.end());
  const std::map<std::string, std::string> all_gone = {
      {"background", "gone"}, {"hook", "gone"}, {"orphan", "gone"}, {"session", "gone"}};
  // Every recorded process must be gone, including the ones that left the hook's session or lost
  // their parent.
  EXPECT_EQ(result.states, all_gone);
}

// The first hook's helper was started by a hook that exited normally, so it must survive. Only the
// process left by the timed-out second hook is ended.
TEST(E2eDeclaredHooksLeftovers, AHookThatExitsKeepsItsHelperEvenWhenALaterHookIsEnded) {
  if (!pid_namespaces_available()) GTEST_SKIP() << "PID namespaces are not available here";
  Sandbox box;
  box.git_init(box.project());
  // The first hook starts a helper on purpose and exits; the second outlives its timeout
  // with a process of its own in a new session.
  const std::string helper = "(" + start_in_new_session("helper") + " &); " + await_pid("helper") + "; exit 0";
  const std::string late = start_in_new_session("session") + " & " + await_pid("session") + "; sleep 300";
  box.write_file("project/.vrel/hooks.json",
                 test_support::expand(box, hooks_json("PreToolUse", std::vector<Hook>{{helper}, {late, "", 1}})));
  const auto result = run_in_pid_namespace(box, bash_payload("make", box.project()));
  // The first hook exits 0 and the second times out, so nothing blocks and nothing is printed.
  EXPECT_EQ(result.run.exit_code, 0) << result.run.err;
  EXPECT_EQ(result.run.out, "");
  EXPECT_EQ(result.run.err, "");
  const std::map<std::string, std::string> states = {{"helper", "alive"}, {"session", "gone"}};
  EXPECT_EQ(result.states, states);
}

// A hook that exits 2 on its own, with no timeout, keeps both its new-session helper and its plain
// background sleep alive.
TEST(E2eDeclaredHooksLeftovers, AHookThatExitsKeepsItsBackgroundProcesses) {
  if (!pid_namespaces_available()) GTEST_SKIP() << "PID namespaces are not available here";
  Sandbox box;
  box.git_init(box.project());
  const std::string starter = start_in_new_session("helper") + " & sleep 300 >/dev/null 2>&1 & echo $! > " +
                              "{root}/background.pid; " + await_pid("helper") + "; echo 'deny: busy' >&2; exit 2";
  box.write_file("project/.vrel/hooks.json", test_support::expand(box, hooks_json("PreToolUse", starter)));
  const auto result = run_in_pid_namespace(box, bash_payload("make", box.project()));
  EXPECT_EQ(result.run.exit_code, 2);
  EXPECT_EQ(result.run.out, deny_line("deny: busy"));
  const std::map<std::string, std::string> states = {{"background", "alive"}, {"helper", "alive"}};
  EXPECT_EQ(result.states, states);
}

// Each stream gets 20,000,000 bytes. What is kept, and then printed or used as the reason, is
// limited to one mebibyte.
TEST(E2eDeclaredHooksMisbehaving, AFloodingHookIsCutToOneMebibyte) {
  Sandbox box;
  box.git_init(box.project());
  box.write_file("project/.vrel/hooks.json",
                 hooks_json("PreToolUse", "yes out | head -c 20000000; yes err | head -c 20000000 >&2; exit 2"));
  RunOptions options;
  options.stdin_text = bash_payload("make", box.project());
  const auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 2);
  // The kept output is printed as it was: 1 MiB of "out" lines.
  EXPECT_GE(run.out.size(), (1u << 20) - 4);
  EXPECT_LE(run.out.size(), (1u << 20) + 1);
  EXPECT_TRUE(run.out.starts_with("out\nout\n"));
  // The reason is the kept standard error.
  EXPECT_TRUE(run.err.starts_with(refusal("Bash", "err\nerr\n")));
  // The 200 extra bytes leave room for the refusal prefix and the closing newline around the kept
  // standard error.
  EXPECT_LE(run.err.size(), (1u << 20) + 200);
}

}  // namespace
