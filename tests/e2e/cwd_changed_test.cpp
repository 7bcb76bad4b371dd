// "CwdChanged" end to end: the drift warning under each policy, the declared CwdChanged
// hooks run and their refusal only reported, every log line in its order, exit status 0
// whatever happens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e_case.hpp"

namespace {

using test_support::E2eCase;

// Every case runs the hook with these arguments, so the CwdChanged handling is the path under test
// in all of them.
const std::vector<std::string> kEvent = {"--event", "CwdChanged"};

// Returns a compact hooks.json that declares one hook for one event, e.g. hooks_json("PreToolUse",
// "true") gives {"hooks":{"PreToolUse":[{"command":"true"}]}}. In these cases a declared file,
// even one for another event, is enough to move the drift policy from Off to Relaxed.
std::string hooks_json(const std::string& event, const std::string& command) {
  return nlohmann::json{{"hooks", {{event, {{{"command", command}}}}}}}.dump();
}

// Builds the exact stderr text of the drift warning, which must match byte for byte and ends in a
// newline. cwd is the new folder as logged and phrase is kOutside or kNotARoot. roots lists the
// registered roots joined by ", ", such as "{project}/lib, {project}" when settings.json adds lib
// as a child root.
std::string drift(const std::string& cwd, const std::string& phrase, const std::string& roots) {
  return "[vrel] CwdChanged: the session cwd moved to " + cwd + ", " + phrase + " (" + roots +
         "). A chdir from an alias or a script can bypass the PreToolUse scanner, which is why this event exists. "
         "Nothing was blocked and vrel's hooks stay correctly rooted (containment is resolved per path), but `cd` back "
         "into a registered repo to restore the invariant. This is a hygiene warning; to silence it set "
         "`bash.block_cd` to false or migrate every hook to .vrel/hooks.json.\n";
}
// Wording under the Relaxed policy: a cwd anywhere below a root, such as {project}/src/deep, stays
// quiet. Only a cwd outside every root, such as /tmp, gets this phrase.
const std::string kOutside = "outside the registered repos the `bash.block_cd` policy pins the session to";
// Wording under the Strict policy (block_cd "always"): only a cwd equal to a root is quiet. So
// {project}/src warns while {project}/lib does not, and /tmp gets this phrase rather than
// kOutside.
const std::string kNotARoot = "which the `bash.block_cd` policy pins to a registered root";

// Builds the stderr note for a CwdChanged hook that exited 2. reason is the hook's own text
// without its final newline: kStay's stderr, or the hook's stdout in hook_output_is_never_printed,
// where that text appears only inside this note.
std::string not_enforceable(const std::string& reason) {
  return "[vrel] a declared CwdChanged hook refused this move (" + reason +
         ") — but the cwd has already changed and CwdChanged refusals cannot be enforced, so nothing was blocked.\n";
}

// Refuses by writing its reason to stderr and exiting 2, which the log records as vrel_hook_ran
// with exit=2 and then vrel_hook_blocked, each quoting the command.
const std::string kStay = "echo 'stay in the repo' >&2; exit 2";
// Counts the bytes the hook receives on stdin and refuses with that count, so the refusal text
// shows what input reached the hook; an empty payload yields "got 0 bytes".
const std::string kCountInput = "n=$(wc -c); echo \"got $n bytes\" >&2; exit 2";

// Each case gives stdin, arguments, files under the sandbox, git repos, environment, the expected
// exit code, stdout and stderr, log lines in order, and log prefixes that must not appear. Read
// together, the cases show five rules. A string new_cwd wins over cwd. A blank or non-string
// new_cwd logs {project} and ignores cwd. Malformed JSON skips both the event and the hooks. A
// non-object JSON still gets the drift check. No hooks run when the cwd leaves the project or when
// there is no project.
const E2eCase kCwdCases[] = {
    {.name = "no_hooks_no_warning",
     .payload = R"({"cwd":"{project}/src"})",
     .args = kEvent,
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {"cwd_changed_event cwd=\"{project}/src\"", "cwd_changed_drift_check policy=Off", "allowed"},
     .absent_log_prefixes = {"cwd_changed_drift_warning_emitted", "raw_stdin_bytes"}},
    {.name = "relaxed_outside_the_roots_warns",
     .payload = R"({"cwd":"/tmp"})",
     .args = kEvent,
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", "true")}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = drift("/tmp", kOutside, "{project}"),
     .log = {"cwd_changed_event cwd=\"/tmp\"", "cwd_changed_drift_check policy=Relaxed",
             "cwd_changed_drift_warning_emitted", "allowed"}},
    {.name = "relaxed_inside_a_root_is_quiet",
     .payload = R"({"new_cwd":"{project}/src/deep","cwd":"/tmp"})",
     .args = kEvent,
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", "true")}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = "",
     .log = {"cwd_changed_event cwd=\"{project}/src/deep\"", "cwd_changed_drift_check policy=Relaxed", "allowed"},
     .absent_log_prefixes = {"cwd_changed_drift_warning_emitted"}},
    {.name = "strict_below_a_root_warns",
     .payload = R"({"new_cwd":"{project}/src"})",
     .args = kEvent,
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":"always"},"hook_roots":{"children":["lib"]}})"}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = drift("{project}/src", kNotARoot, "{project}/lib, {project}"),
     .log = {"cwd_changed_drift_check policy=Strict", "cwd_changed_drift_warning_emitted", "allowed"}},
    {.name = "strict_on_a_root_is_quiet",
     .payload = R"({"new_cwd":"{project}/lib"})",
     .args = kEvent,
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":"always"},"hook_roots":{"children":["lib"]}})"}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = "",
     .log = {"cwd_changed_drift_check policy=Strict", "allowed"}},
    {.name = "block_cd_off_never_warns",
     .payload = R"({"cwd":"/tmp"})",
     .args = kEvent,
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":false}})"},
               {"project/.vrel/hooks.json", hooks_json("PreToolUse", "true")}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = "",
     .log = {"cwd_changed_drift_check policy=Off", "allowed"}},
    {.name = "new_cwd_not_a_string_is_the_current_folder",
     .payload = R"({"new_cwd":5,"cwd":"/w/repo"})",
     .args = kEvent,
     .git_repos = {"project"},
     .exit_code = 0,
     .log = {"cwd_changed_event cwd=\"{project}\"", "allowed"}},
    {.name = "blank_new_cwd_is_the_current_folder",
     .payload = R"({"new_cwd":"   ","cwd":"/w/repo"})",
     .args = kEvent,
     .git_repos = {"project"},
     .exit_code = 0,
     .log = {"cwd_changed_event cwd=\"{project}\"", "allowed"}},
    {.name = "not_json_is_only_logged",
     .payload = "{oops",
     .args = kEvent,
     .files = {{"project/.vrel/hooks.json", hooks_json("CwdChanged", kStay)}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = "",
     .log_prefixes = {"cwd_changed_json_decode_error: ", "allowed"},
     .absent_log_prefixes = {"cwd_changed_event", "vrel_hook_"}},
    {.name = "array_payload_gets_the_drift_check_but_no_hooks",
     .payload = "[1,2]",
     .args = kEvent,
     .files = {{"project/.vrel/hooks.json", hooks_json("CwdChanged", kStay)}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = "",
     .log = {"cwd_changed_event cwd=\"{project}\"", "cwd_changed_drift_check policy=Relaxed", "allowed"},
     .absent_log_prefixes = {"cwd_changed_denial_not_enforceable"}},
    {.name = "refusing_hook_is_reported_not_enforced",
     .payload = R"({"cwd":"{project}/src"})",
     .args = kEvent,
     .files = {{"project/.vrel/hooks.json", hooks_json("CwdChanged", kStay)}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = not_enforceable("stay in the repo"),
     .log = {"cwd_changed_event cwd=\"{project}/src\"", "cwd_changed_drift_check policy=Relaxed",
             "vrel_hook_ran command=\"echo 'stay in the repo' >&2; exit 2\" exit=2",
             "vrel_hook_blocked command=\"echo 'stay in the repo' >&2; exit 2\"",
             "cwd_changed_denial_not_enforceable: stay in the repo", "allowed"}},
    {.name = "moving_out_of_the_project_warns_and_runs_no_hooks",
     .payload = R"({"cwd":"/tmp"})",
     .args = kEvent,
     .env = {{"CLAUDE_PROJECT_DIR", "{project}"}},
     .files = {{"project/.vrel/hooks.json", hooks_json("CwdChanged", kStay)}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = drift("/tmp", kOutside, "{project}"),
     .log = {"cwd_changed_drift_warning_emitted", "allowed"},
     .absent_log_prefixes = {"vrel_hook_", "cwd_changed_denial_not_enforceable"}},
    {.name = "hook_output_is_never_printed",
     .payload = R"({"new_cwd":"{project}"})",
     .args = kEvent,
     .files = {{"project/.vrel/hooks.json", hooks_json("CwdChanged", "echo '{\"decision\":\"block\"}'; exit 2")}},
     .git_repos = {"project"},
     .exit_code = 0,
     .out = "",
     .err = not_enforceable("{\"decision\":\"block\"}")},
    {.name = "empty_input_reaches_the_hooks_empty",
     .payload = "",
     .args = kEvent,
     .files = {{"project/.vrel/hooks.json", hooks_json("CwdChanged", kCountInput)}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = not_enforceable("got 0 bytes"),
     .log = {"cwd_changed_event cwd=\"{project}\"", "cwd_changed_drift_check policy=Relaxed",
             "cwd_changed_denial_not_enforceable: got 0 bytes", "allowed"}},
    {.name = "hooks_run_whatever_dispatch_says",
     .payload = R"({"new_cwd":"{project}"})",
     .args = kEvent,
     .env = {{"VREL_HOOK_DISPATCH", "1"}},
     .files = {{"project/.vrel/hooks.json", hooks_json("CwdChanged", kStay)}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = not_enforceable("stay in the repo")},
    {.name = "pre_tool_use_hooks_do_not_run_for_the_event",
     .payload = R"({"new_cwd":"{project}"})",
     .args = kEvent,
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", kStay)}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = ""},
    {.name = "without_a_project_no_drift_check_and_no_hooks",
     .payload = R"({"cwd":"/tmp"})",
     .args = kEvent,
     .files = {{"project/.vrel/hooks.json", hooks_json("CwdChanged", kStay)}},
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {"cwd_changed_event cwd=\"/tmp\"", "allowed"},
     .absent_log_prefixes = {"cwd_changed_drift_check"}},
    {.name = "claude_project_dir_not_a_folder_falls_back_to_the_repository",
     .payload = R"({"cwd":"/tmp"})",
     .args = kEvent,
     .env = {{"CLAUDE_PROJECT_DIR", "{root}/no-such-folder"}},
     .files = {{"project/.vrel/hooks.json", hooks_json("PreToolUse", "true")}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = drift("/tmp", kOutside, "{project}"),
     .log = {"cwd_changed_drift_check policy=Relaxed"}},
    {.name = "claude_project_dir_names_the_project",
     .payload = R"({"cwd":"/tmp"})",
     .args = kEvent,
     .env = {{"CLAUDE_PROJECT_DIR", "{project}"}},
     .files = {{"project/.vrel/settings.json", R"({"bash":{"block_cd":"always"}})"}},
     .git_repos = {"project"},
     .exit_code = 0,
     .err = drift("/tmp", kNotARoot, "{project}"),
     .log = {"cwd_changed_drift_check policy=Strict"}},
};

// Parameterised fixture; the case value itself carries every input and expectation.
class CwdCases : public ::testing::TestWithParam<E2eCase> {};
// check_case from the shared support code runs the hook for one case and checks all of that case's
// expectations.
TEST_P(CwdCases, Run) { test_support::check_case(GetParam()); }
// Names each test after its case's .name, which uses only letters and underscores, as gtest
// parameter names require.
INSTANTIATE_TEST_SUITE_P(E2eCwdChanged, CwdCases, ::testing::ValuesIn(kCwdCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
