// Every built-in rule end to end: its denial with the exact text, and its harmless twin
// that passes silently.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_case.hpp"

namespace {

using test_support::refusing;
using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;
using test_support::rewrite_line;

// Exact refusal for find started at the filesystem root, as printed on stdout, stderr and in the
// log. It spells out the override form VREL_BAD_CMD_OVERRIDE="find-filesystem-root:<reason>".
// find_root_override_accepted uses that form and expects the accepted rule and quoted reason in
// the log. The BLOCKED log entry is the refusing() text minus its last character. The same text
// also comes back for find inside $(...), backticks, bash -c, a subshell, or after a heredoc that
// has closed.
const std::string kFindRoot =
    "`find /` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
    "process on the host can start (vrel#589). Scope the search to a real directory, or use the Glob/Grep tools. "
    "Note `-maxdepth` does not make this safe. To do it anyway, set "
    "VREL_BAD_CMD_OVERRIDE=\"find-filesystem-root:<your reason for needing the raw command>\" for this tool call "
    "and re-run the exact same command unchanged.";

// Refusal for the --watch form of gh pr checks. The same command without --watch runs once and
// passes.
const std::string kWatch =
    "GitHub CLI watch commands wait locally and do not cancel the remaining matrix on first required failure. Use "
    "`vrel tool run github/pr_merge_watch.py <PR>` instead.";
// Refusal for a loop that repeats gh pr checks with a sleep: both bash "while true" and PowerShell
// "while ($true)" are refused. A for loop over a fixed list passes, and so does a single
// PowerShell check followed by Start-Sleep with no loop. For the pwsh case, refusing() takes the
// shell name as its second argument.
const std::string kPolling =
    "Hand-written PR polling loops can wait for the entire matrix after a required check is already red. Use "
    "`vrel tool run github/pr_merge_watch.py <PR>` instead.";

const std::string kBareCargo =
    "Use `kavna cargo ...` instead of bare `cargo`. kavna resolves the pinned rustup-managed toolchain and avoids "
    "GNU/Chocolatey shims.";

// Refusal for a removal operand that begins with a variable not proven to hold one literal path.
// "$D/out" with no assignment is denied. After D=/srv/app/build, the command is rewritten to rm
// -rf "/srv/app/build/out" and allowed. If other work follows with && or &, the rewrite is kept
// but downgraded to ask. Every variable in an operand must be proven: printf -v B reassigns B
// after B=x, so "$A/$B" is denied.
const std::string kUnprovable =
    "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. a removal "
    "operand starts with an unprovable expansion followed by a slash. Retry using the validated literal path "
    "directly.";

// Wraps a command in a Bash tool-call payload whose cwd is "{project}". Cases for pwsh or cmd call
// bash_payload directly, with the shell name as its third argument.
std::string case_payload(const char* command) { return bash_payload(command, "{project}"); }

// Each refusal is paired with a harmless twin that must pass. Truncating writes (> and >&) to an
// unproven variable are denied, while >> and plain descriptor copies pass. Neither unset nor an
// assignment behind "false &&" proves a variable. A heredoc body is plain text unless it is fed to
// bash or its delimiter is unquoted. In an unquoted body, $(...) runs in the outer shell, so an
// assignment inside that body proves nothing. A heredoc closes only on its exact delimiter, and an
// escaped, quoted or arithmetic << opens none. The sentinel match ignores case.
const E2eCase kRuleCases[] = {
    // find over the whole filesystem
    {.name = "find_root_denied",
     .payload = case_payload("find / -name x"),
     .exit_code = 2,
     .out = deny_line(kFindRoot),
     .err = refusing(kFindRoot),
     .log = {"BLOCKED: " + refusing(kFindRoot).substr(0, refusing(kFindRoot).size() - 1)}},
    {.name = "find_relative_passes", .payload = case_payload("find . -name x"), .exit_code = 0, .out = "", .err = ""},
    {.name = "find_root_override_accepted",
     .payload = case_payload("find / -name x"),
     .env = {{"VREL_BAD_CMD_OVERRIDE", "find-filesystem-root:need the whole disk"}},
     .exit_code = 0,
     .out = "",
     .log_prefixes = {"BAD_CMD_OVERRIDE accepted rule=find-filesystem-root reason=\"need the whole disk\""}},
    {.name = "find_in_substitution_denied",
     .payload = case_payload("echo $(find / -name x)"),
     .exit_code = 2,
     .out = deny_line(kFindRoot)},
    {.name = "find_in_backticks_denied",
     .payload = case_payload("echo `find / -name x`"),
     .exit_code = 2,
     .out = deny_line(kFindRoot)},
    {.name = "find_in_nested_shell_denied",
     .payload = case_payload("bash -c 'find / -name x'"),
     .exit_code = 2,
     .out = deny_line(kFindRoot)},
    {.name = "find_in_subshell_denied",
     .payload = case_payload("(find / -name x)"),
     .exit_code = 2,
     .out = deny_line(kFindRoot)},
    {.name = "find_in_heredoc_body_is_not_a_command",
     .payload = case_payload("cat <<'EOF'\nfind / -name x\nEOF"),
     .exit_code = 0,
     .out = ""},
    // pull-request waiting
    {.name = "gh_watch_denied", .payload = case_payload("gh pr checks 12 --watch"), .exit_code = 2,
     .out = deny_line(kWatch)},
    {.name = "gh_checks_once_passes", .payload = case_payload("gh pr checks 12"), .exit_code = 0, .out = ""},
    {.name = "gh_polling_loop_denied",
     .payload = case_payload("while true; do gh pr checks 12; sleep 30; done"),
     .exit_code = 2,
     .out = deny_line(kPolling)},
    {.name = "for_list_loop_passes",
     .payload = case_payload("for i in 1 2; do gh pr checks $i; done"),
     .exit_code = 0,
     .out = ""},
    {.name = "powershell_polling_loop_denied",
     .payload = bash_payload("while ($true) { gh pr checks 12; Start-Sleep 30 }", "{project}", "pwsh"),
     .exit_code = 2,
     .out = deny_line(kPolling),
     .err = refusing(kPolling, "pwsh")},
    {.name = "powershell_single_check_passes",
     .payload = bash_payload("gh pr checks 12; Start-Sleep 30", "{project}", "pwsh"),
     .exit_code = 0,
     .out = ""},
    {.name = "cmd_nested_script_is_evaluated",
     .payload = bash_payload("cmd /C cargo build", "{project}", "cmd"),
     .exit_code = 2,
     .out = deny_line(kBareCargo)},
    // Rust toolchain
    {.name = "bare_cargo_denied", .payload = case_payload("cargo build"), .exit_code = 2, .out = deny_line(kBareCargo)},
    {.name = "kavna_cargo_passes", .payload = case_payload("kavna cargo build"), .exit_code = 0, .out = ""},
    {.name = "rust_rules_off_by_setting",
     .payload = case_payload("cargo build"),
     .files = {{"project/.vrel/settings.json", R"({"rust":{"use_kavna":false}})"}},
     .exit_code = 0,
     .out = ""},
    {.name = "legacy_trampoline_denied",
     .payload = case_payload("_cargo build"),
     .exit_code = 2,
     .out = deny_line("Use `kavna cargo ...` instead of legacy `_cargo`. The root Rust trampolines bypass kavna's "
                      "toolchain selection.")},
    {.name = "uv_run_cargo_denied",
     .payload = case_payload("uv run --with x cargo test"),
     .exit_code = 2,
     .out = deny_line("Use `kavna cargo ...` instead of `uv run cargo ...`. `uv run <rust-tool>` bypasses kavna's "
                      "toolchain selection.")},
    {.name = "uv_run_pytest_passes", .payload = case_payload("uv run pytest -q"), .exit_code = 0, .out = ""},
    {.name = "uv_run_in_hybrid_project_denied",
     .payload = case_payload("uv run pytest -q"),
     .files = {{"project/pyproject.toml", ""}, {"project/Cargo.toml", ""}},
     .exit_code = 2,
     .out = deny_line(
         "this hook fired because {project} contains both pyproject.toml and Cargo.toml (a Python+Rust hybrid "
         "project). `uv run` without --no-project / --no-sync / --frozen triggers the project auto-sync, which on a "
         "Rust-backed wheel is a full native rebuild. Pass `--no-project` for pure-Python scripts, `--no-sync` to use "
         "the existing venv, or `--frozen` to lock to the existing lockfile. Escape hatch for a legitimate "
         "full-rebuild: run `./test` (or `bash ./test`) - the canonical full-build entrypoint. Set "
         "VREL_UV_RUST_ALLOW_ALL=1 to bypass this gate with a warning. See halvorn/kavna#805.")},
    {.name = "uv_run_no_sync_in_hybrid_project_passes",
     .payload = case_payload("uv run --no-sync pytest -q"),
     .files = {{"project/pyproject.toml", ""}, {"project/Cargo.toml", ""}},
     .exit_code = 0,
     .out = ""},
    {.name = "uv_run_allow_all_warns",
     .payload = case_payload("uv run pytest"),
     .env = {{"VREL_UV_RUST_ALLOW_ALL", "1"}},
     .files = {{"project/pyproject.toml", ""}, {"project/Cargo.toml", ""}},
     .exit_code = 0,
     .out = "",
     .log = {"VREL_UV_RUST_ALLOW_ALL=1 bypassed hybrid block at {project}"},
     .err_contains = {"WARNING: AUTO COMPILING RUST because of uv run"}},
    // the sentinel
    {.name = "sentinel_denied",
     .payload = case_payload("echo \"BAD CMD\""),
     .exit_code = 2,
     .out = deny_line("command contains \"bad cmd\". Full command: 'echo \"BAD CMD\"'")},
    // removals
    {.name = "removal_of_unproven_variable_denied",
     .payload = case_payload("rm -rf \"$D/out\""),
     .exit_code = 2,
     .out = deny_line(kUnprovable),
     .log = {"rm_variable_resolution=denied"}},
    {.name = "removal_proven_is_rewritten_and_allowed",
     .payload = case_payload("D=/srv/app/build; rm -rf \"$D/out\""),
     .exit_code = 0,
     .out = rewrite_line("allow", "D=/srv/app/build; rm -rf \"/srv/app/build/out\""),
     .err = "",
     .log = {"rm_variable_resolution=rewritten", "allowed"}},
    {.name = "removal_rewrite_with_other_work_asks",
     .payload = case_payload("D=/srv/app/build; rm -rf \"$D/out\" && make"),
     .exit_code = 0,
     .out = rewrite_line("ask", "D=/srv/app/build; rm -rf \"/srv/app/build/out\" && make"),
     .log = {"rm_variable_resolution=rewrite_scoped_to_ask (compound has unvetted statements)", "allowed"}},
    {.name = "removal_rewrite_with_background_job_asks",
     .payload = case_payload("D=/srv/app/build; rm -rf \"$D/out\" & make"),
     .exit_code = 0,
     .log = {"rm_variable_resolution=rewrite_scoped_to_ask (compound has unvetted statements)"}},
    {.name = "plain_removal_passes", .payload = case_payload("rm -rf build"), .exit_code = 0, .out = "",
     .log = {"rm_variable_resolution=unchanged", "allowed"}},
    {.name = "rewrite_needs_object_tool_input",
     .payload = R"({"tool_name":"Bash","tool_input":"D=/srv/app/build; rm -rf \"$D/out\"","cwd":"{project}"})",
     .exit_code = 2,
     .out = deny_line("Blocked unsafe removal: the hook payload did not contain an object-shaped tool_input to "
                      "rewrite safely. Retry using a validated literal path directly.")},
    {.name = "rewrite_needs_string_command",
     .payload = R"({"tool_name":"Bash","tool_input":{"script":"D=/srv/app/build; rm -rf $D/out"},"cwd":"{project}"})",
     .exit_code = 2,
     .out = deny_line("Blocked unsafe removal: tool_input.command was missing or not a string, so the hook could not "
                      "rewrite it safely. Retry using a validated literal path directly.")},
    // truncating writes
    {.name = "truncating_write_unproven_denied",
     .payload = case_payload("echo hi > \"$OUT/log\""),
     .exit_code = 2,
     .out = deny_line("Blocked unsafe truncating write: the target \"\\\"$OUT/log\\\"\" begins with a path variable "
                      "that could not be proven to contain one nonempty literal path, so this write could truncate "
                      "or clobber a file under a filesystem root. Retry using a validated literal path directly."),
     .log = {"rm_variable_resolution=truncation_denied"}},
    {.name = "appending_write_passes", .payload = case_payload("echo hi >> \"$OUT/log\""), .exit_code = 0, .out = ""},
    {.name = "truncating_write_proven_passes",
     .payload = case_payload("OUT=/srv/app/logs; echo hi > \"$OUT/log\""),
     .exit_code = 0,
     .out = ""},
    {.name = "truncating_write_after_unset_denied",
     .payload = case_payload("OUT=/srv/app; unset OUT; echo x > \"$OUT/f\""),
     .exit_code = 2,
     .log = {"rm_variable_resolution=truncation_denied"}},
    {.name = "truncating_write_after_conditional_assignment_denied",
     .payload = case_payload("false && OUT=/srv/app; echo x > \"$OUT/f\""),
     .exit_code = 2,
     .log = {"rm_variable_resolution=truncation_denied"}},
    {.name = "descriptor_copy_to_file_word_is_a_write",
     .payload = case_payload("make >& \"$OUT/build.log\""),
     .exit_code = 2,
     .log = {"rm_variable_resolution=truncation_denied"}},
    {.name = "descriptor_copy_passes", .payload = case_payload("make 2>&1 >&2"), .exit_code = 0, .out = ""},
    // here-documents
    {.name = "heredoc_fed_to_bash_denied",
     .payload = case_payload("bash <<EOF\nrm -rf $X/*\nEOF"),
     .exit_code = 2,
     .log = {"rm_variable_resolution=heredoc_body_denied"}},
    {.name = "heredoc_fed_to_cat_passes",
     .payload = case_payload("cat <<'EOF'\nrm -rf $X/*\nEOF"),
     .exit_code = 0,
     .out = ""},
    {.name = "heredoc_substitution_runs_in_outer_shell",
     .payload = case_payload("cat <<EOF\n$(rm -rf ~)\nEOF"),
     .exit_code = 2},
    {.name = "heredoc_quoted_substitution_is_text",
     .payload = case_payload("cat <<'EOF'\n$(rm -rf ~)\nEOF"),
     .exit_code = 0,
     .out = ""},
    {.name = "heredoc_body_assignment_cannot_prove_outer_expansion",
     .payload = case_payload("bash <<EOF\nX=/srv/app\nrm -rf $X/cache\nEOF"),
     .exit_code = 2},
    {.name = "heredoc_quoted_body_assignment_proves",
     .payload = case_payload("bash <<'EOF'\nX=/srv/app\nrm -rf \"$X/cache\"\nEOF"),
     .exit_code = 0},
    {.name = "made_up_delimiter_cannot_hide_lines",
     .payload = case_payload("cat <<EOF-X\nhello\nEOF-X\nfind / -name x\nEOF"),
     .exit_code = 2,
     .out = deny_line(kFindRoot)},
    {.name = "escaped_heredoc_operator_hides_nothing",
     .payload = case_payload("echo \\<<EOF\nfind / -name x\nEOF"),
     .exit_code = 2,
     .out = deny_line(kFindRoot)},
    {.name = "arithmetic_shift_is_no_heredoc",
     .payload = case_payload("echo $((1<<2))\nfind / -name x\nEOF"),
     .exit_code = 2,
     .out = deny_line(kFindRoot)},
    {.name = "quoted_heredoc_operator_is_no_heredoc",
     .payload = case_payload("echo '<<EOF'\nfind / -name x\nEOF"),
     .exit_code = 2,
     .out = deny_line(kFindRoot)},
    // removal proof: a comment, a line continuation and a second variable cannot hide a removal
    {.name = "apostrophe_in_comment_does_not_unbalance_quotes",
     .payload = case_payload("# don't touch\nrm -rf \"$BUILD/\"*"),
     .exit_code = 2,
     .log = {"rm_variable_resolution=denied"}},
    {.name = "apostrophe_in_comment_twin_is_rewritten",
     .payload = case_payload("# don't touch\nBUILD=/srv/app/build\nrm -rf \"$BUILD/\"*"),
     .exit_code = 0,
     .out = rewrite_line("allow", "# don't touch\nBUILD=/srv/app/build\nrm -rf \"/srv/app/build/\"*")},
    {.name = "line_continuation_is_seen_through",
     .payload = case_payload("rm -rf $BUILD\\\n/*"),
     .exit_code = 2,
     .log = {"rm_variable_resolution=denied"}},
    {.name = "every_variable_of_an_operand_is_proven",
     .payload = case_payload("A=/srv/app; B=x; printf -v B %s ../..; rm -rf \"$A/$B\""),
     .exit_code = 2,
     .log = {"rm_variable_resolution=denied"}},
    {.name = "every_variable_of_an_operand_twin_is_rewritten",
     .payload = case_payload("A=/srv/app; B=cache; rm -rf \"$A/$B\""),
     .exit_code = 0,
     .out = rewrite_line("allow", "A=/srv/app; B=cache; rm -rf \"/srv/app/cache\"")},
};

// Same parameterized pattern as the road cases; the fixture has no setup of its own.
class RuleCases : public ::testing::TestWithParam<E2eCase> {};

// Each rule case is run and compared by check_case alone.
TEST_P(RuleCases, Run) { test_support::check_case(GetParam()); }

// Instances are named by their case's name field, so every name in the rule table must be unique
// and contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(E2e, RuleCases, ::testing::ValuesIn(kRuleCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
