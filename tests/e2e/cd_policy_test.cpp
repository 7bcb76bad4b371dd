// The directory-change policy end to end: real repositories (`git init`), real frontend
// hook files and `.vrel/hooks.json`, each row of the policy table, both denial texts with
// and without the hint, their harmless twins, the one-call override, and the roots that
// settings and VREL_HOOK_ROOTS add.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_case.hpp"

namespace {

using test_support::refusing;
using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;

std::string blocked(const std::string& message, const std::string& tool = "Bash") {
  const std::string line = refusing(message, tool);
  return "BLOCKED: " + line.substr(0, line.size() - 1);
}

std::string relaxed(const std::string& target, const std::string& roots) {
  return "Blocked `cd " + target + "`: it moves the session cwd outside the registered repos (" + roots +
         ") for every later tool call, where repo-relative tooling stops resolving and the session loses its "
         "orientation. Use `(cd DIR && CMD)`, `git -C DIR ...`, or an absolute path instead; a subshell `cd` is "
         "always allowed because it cannot leak. To change the policy set `bash.block_cd` in .vrel/settings.json, or "
         "bypass this one call with VREL_BAD_CMD_OVERRIDE=block-cd:<reason>.";
}

std::string hint_sentence(const std::string& hint) {
  return " This repo has a cwd-sensitive hook (" + hint +
         "), which resolves its script path against whatever cwd it inherits, so any drift breaks it.";
}

std::string strict(const std::string& target, const std::string& reason, const std::string& roots,
                   const std::string& hint = "") {
  return "Blocked `cd " + target + "`: it mutates the session cwd for every later tool call, and " + reason + "." +
         (hint.empty() ? std::string() : hint_sentence(hint)) +
         " Run the command without moving the session instead — `(cd DIR && CMD)`, `git -C DIR ...`, `cargo "
         "--manifest-path DIR/Cargo.toml ...`, or an absolute path; a subshell `cd` is always allowed because it "
         "cannot leak. `cd` back to a registered root (" +
         roots +
         ") stays allowed as the way to recover. To change the policy set `bash.block_cd` in .vrel/settings.json, or "
         "bypass this one call with VREL_BAD_CMD_OVERRIDE=block-cd:<reason>.";
}

const char* kNotRoot = "it is not a registered repo root";
const char* kUnresolved = "its target cannot be resolved without running the shell";

// A Claude settings file whose hook runs a script relative to the working directory.
const char* kSensitiveClaude =
    R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"python3 hooks/check.py"}]}]}})";
// A Claude settings file whose hook anchors itself.
const char* kAnchoredClaude =
    R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"cd \"$CLAUDE_PROJECT_DIR\" && python3 hooks/check.py"}]}]}})";
const char* kProjectHooks = R"({"hooks":{"PreToolUse":[{"command":"./hooks/check.sh","matcher":"Bash"}]}})";

const std::string kHint = "`python3 hooks/check.py` in {project}/.claude/settings.json";

std::string in_project(const char* command) { return bash_payload(command, "{project}"); }

const E2eCase kCdCases[] = {
    // auto, a sensitive frontend hook: Strict with the hint
    {.name = "strict_outside_denied_with_hint",
     .payload = in_project("cd /tmp && ls"),
     .files = {{"project/.claude/settings.json", kSensitiveClaude}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(strict("/tmp", kNotRoot, "{project}", kHint)),
     .err = refusing(strict("/tmp", kNotRoot, "{project}", kHint)),
     .log = {"block_cd_denied policy=Strict", blocked(strict("/tmp", kNotRoot, "{project}", kHint))}},
    {.name = "strict_subfolder_denied",
     .payload = in_project("cd src"),
     .files = {{"project/.claude/settings.json", kSensitiveClaude}, {"project/src/.keep", ""}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(strict("src", kNotRoot, "{project}", kHint))},
    {.name = "strict_unresolvable_denied",
     .payload = in_project("cd \"$WORK\""),
     .files = {{"project/.claude/settings.json", kSensitiveClaude}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(strict("$WORK", kUnresolved, "{project}", kHint))},
    {.name = "strict_subshell_twin_passes",
     .payload = in_project("(cd /tmp && ls) && bash -c 'cd /tmp'"),
     .files = {{"project/.claude/settings.json", kSensitiveClaude}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = "",
     .absent_log_prefixes = {"block_cd"}},
    {.name = "strict_back_to_the_root_passes",
     .payload = bash_payload("cd {project}", "{project}/src"),
     .files = {{"project/.claude/settings.json", kSensitiveClaude}, {"project/src/.keep", ""}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = ""},
    {.name = "strict_from_the_local_settings_file",
     .payload = in_project("cd /tmp"),
     .files = {{"project/.claude/settings.local.json", kSensitiveClaude}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(strict("/tmp", kNotRoot, "{project}",
                             "`python3 hooks/check.py` in {project}/.claude/settings.local.json"))},
    {.name = "strict_from_the_user_settings_file",
     .payload = in_project("cd /tmp"),
     .files = {{"home/.claude/settings.json", kSensitiveClaude}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(strict("/tmp", kNotRoot, "{project}", "`python3 hooks/check.py` in {home}/.claude/settings.json"))},
    {.name = "strict_long_hook_command_cut_in_the_hint",
     .payload = in_project("cd /tmp"),
     .files = {{"project/.codex/hooks.json",
                R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"python3   hooks/a-very-long-script-name-that-goes-on-and-on.py --flag value"}]}]}})"}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(strict("/tmp", kNotRoot, "{project}",
                             "`python3 hooks/a-very-long-script-name-that-goes-on-and-on.py…` in "
                             "{project}/.codex/hooks.json"))},

    // auto, hooks that do not depend on the working directory: Relaxed
    {.name = "relaxed_outside_denied",
     .payload = in_project("make && cd /tmp"),
     .files = {{"project/.claude/settings.json", kAnchoredClaude}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(relaxed("/tmp", "{project}")),
     .err = refusing(relaxed("/tmp", "{project}")),
     .log = {"block_cd_denied policy=Relaxed", blocked(relaxed("/tmp", "{project}"))}},
    {.name = "relaxed_inside_passes",
     .payload = in_project("cd src/deeper && make"),
     .files = {{"project/.claude/settings.json", kAnchoredClaude}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = ""},
    {.name = "relaxed_unresolvable_passes",
     .payload = in_project("cd $DIR"),
     .files = {{"project/.vrel/hooks.json", kProjectHooks}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = ""},
    {.name = "relaxed_from_project_hooks_json",
     .payload = in_project("cd .."),
     .files = {{"project/.vrel/hooks.json", kProjectHooks}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(relaxed("..", "{project}"))},
    {.name = "relaxed_home_of_a_bare_cd",
     .payload = in_project("cd"),
     .files = {{"project/.vrel/hooks.json", kProjectHooks}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(relaxed("<home>", "{project}"))},
    {.name = "relaxed_powershell_set_location",
     .payload = bash_payload("Set-Location -Path ~/x", "{project}", "pwsh"),
     .files = {{"project/.vrel/hooks.json", kProjectHooks}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(relaxed("~/x", "{project}")),
     .err = refusing(relaxed("~/x", "{project}"), "pwsh")},
    {.name = "relaxed_powershell_bare_keyword_passes",
     .payload = bash_payload("cd", "{project}", "pwsh"),
     .files = {{"project/.vrel/hooks.json", kProjectHooks}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = ""},
    {.name = "relaxed_child_root_from_settings_passes",
     .payload = in_project("cd ../shared/lib"),
     .files = {{"project/.vrel/hooks.json", kProjectHooks},
               {"project/.vrel/settings.json", R"({"hook_roots":{"children":["../shared"]}})"}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = ""},
    {.name = "relaxed_roots_listed_with_children_and_variable",
     .payload = in_project("cd /tmp"),
     .env = {{"VREL_HOOK_ROOTS", R"([{"path":"{root}/tools/x","kind":"extern"}])"}},
     .files = {{"project/.vrel/hooks.json", kProjectHooks},
               {"project/.vrel/settings.json", R"({"hook_roots":{"children":["../shared"]}})"}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(relaxed("/tmp", "{root}/tools/x, {project}, {root}/shared"))},
    {.name = "relaxed_root_from_variable_passes",
     .payload = in_project("cd {root}/tools/x/y"),
     .env = {{"VREL_HOOK_ROOTS", R"([{"path":"{root}/tools/x","kind":"extern"}])"}},
     .files = {{"project/.vrel/hooks.json", kProjectHooks}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = ""},
    {.name = "relaxed_extern_checkout_passes",
     .payload = in_project("cd ../project-extern/dep/src"),
     .files = {{"project/.vrel/hooks.json", kProjectHooks}, {"project-extern/dep/src/.keep", ""}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = ""},

    // the other rows of the table
    {.name = "auto_without_hooks_no_check",
     .payload = in_project("cd /tmp"),
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = "",
     .absent_log_prefixes = {"block_cd"}},
    {.name = "always_strict_without_hint",
     .payload = in_project("cd src"),
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":"always"}})"}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(strict("src", kNotRoot, "{project}")),
     .log = {"block_cd_denied policy=Strict"}},
    {.name = "always_ignores_sensitive_hooks_for_the_hint",
     .payload = in_project("cd src"),
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":true}})"},
               {"project/.claude/settings.json", kSensitiveClaude}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(strict("src", kNotRoot, "{project}"))},
    {.name = "always_without_repository_no_check",
     .payload = in_project("cd /tmp"),
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":"strict"}})"}},
     .exit_code = 0,
     .out = ""},
    {.name = "sensitive_hooks_without_repository_no_check",
     .payload = in_project("cd /tmp"),
     .files = {{"project/.claude/settings.json", kSensitiveClaude}},
     .exit_code = 0,
     .out = "",
     .absent_log_prefixes = {"block_cd"}},
    {.name = "off_no_check",
     .payload = in_project("cd /tmp"),
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":false}})"},
               {"project/.claude/settings.json", kSensitiveClaude}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = ""},
    {.name = "off_from_the_user_layer",
     .payload = in_project("cd /tmp"),
     .files = {{"home/.vrel/settings.json", R"({"bash":{"block_cd":"off"}})"},
               {"project/.claude/settings.json", kSensitiveClaude}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = ""},
    {.name = "repository_found_from_a_subfolder",
     .payload = bash_payload("cd /tmp", "{project}/src"),
     .files = {{"project/.claude/settings.json", kSensitiveClaude}, {"project/src/.keep", ""}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(strict("/tmp", kNotRoot, "{project}", kHint))},
    {.name = "malformed_hooks_json_noted_no_check",
     .payload = in_project("cd /tmp"),
     .files = {{"project/.vrel/hooks.json", "[]"}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = "vrel: failed to parse {project}/.vrel/hooks.json: hooks.json must contain a JSON object; ignoring\n"},
    // Declared hooks are not served here (no --event, VREL_HOOK_DISPATCH set), so only the
    // policy step could read the hook files.
    {.name = "no_keyword_reads_no_hook_file",
     .payload = in_project("ls /tmp"),
     .args = {},
     .env = {{"VREL_HOOK_DISPATCH", "1"}},
     .files = {{"project/.vrel/hooks.json", "[]"}, {"project/.claude/settings.json", kSensitiveClaude}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = ""},
    {.name = "evaluation_denial_comes_first",
     .payload = in_project("cd /tmp && find / -name x"),
     .files = {{"project/.claude/settings.json", kSensitiveClaude}},
     .git_repos = {"project"},
     .exit_code = 2,
     .absent_log_prefixes = {"block_cd"},
     .err_contains = {"`find /` walks the entire filesystem"}},

    // the one-call override
    {.name = "override_accepted_and_logged",
     .payload = in_project("cd /tmp"),
     .env = {{"VREL_BAD_CMD_OVERRIDE", "block-cd:inspecting a build folder"}},
     .files = {{"project/.claude/settings.json", kSensitiveClaude}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {R"({"accepted":true,"event":"bad_cmd_override","reason":"inspecting a build folder","rule_id":"block-cd"})",
             "block_cd_override_accepted policy=Strict reason=inspecting a build folder", "allowed"}},
    {.name = "override_relaxed_accepted",
     .payload = in_project("cd /tmp"),
     .env = {{"VREL_BAD_CMD_OVERRIDE", "block-cd: why not "}},
     .files = {{"project/.vrel/hooks.json", kProjectHooks}},
     .git_repos = {"project"},
     .exit_code = 0,
     .log = {"block_cd_override_accepted policy=Relaxed reason=why not"}},
    {.name = "override_of_another_rule_still_denied",
     .payload = in_project("cd /tmp"),
     .env = {{"VREL_BAD_CMD_OVERRIDE", "find-filesystem-root:reason"}},
     .files = {{"project/.claude/settings.json", kSensitiveClaude}},
     .git_repos = {"project"},
     .exit_code = 2,
     .out = deny_line(strict("/tmp", kNotRoot, "{project}", kHint)),
     .log = {R"({"accepted":false,"attempted_rule_id":"find-filesystem-root","event":"bad_cmd_override","rejection_reason":"id_mismatch","rule_id":"block-cd"})",
             "block_cd_denied policy=Strict"}},
};

class CdPolicyCases : public ::testing::TestWithParam<E2eCase> {};

TEST_P(CdPolicyCases, Run) { test_support::check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(E2e, CdPolicyCases, ::testing::ValuesIn(kCdCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
