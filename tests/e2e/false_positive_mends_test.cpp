// Three readings end to end that once refused harmless commands: a Codex command list whose
// elements were joined without quoting (so one element could read as several words or
// statements), a body fed to Python read as shell text (its braces taken for brace
// expansion), and an input duplication onto a braced expansion (its `&` taken for a
// background job) or a background job after an escaped `<` or `>` (its `&` taken for a
// duplication). Each refusal its reading still owes, with its exact text; each harmless
// twin passing.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_case.hpp"

namespace {

using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;
using test_support::refusing;
using test_support::removal_denial;

const std::string kUnprovenSlash =
    removal_denial("a removal operand starts with an unprovable expansion followed by a slash");
const std::string kKavna =
    "Use `kavna cargo ...` instead of bare `cargo`. kavna resolves the pinned rustup-managed toolchain and avoids "
    "GNU/Chocolatey shims.";

// ---- Codex command lists ----------------------------------------------------------------

const char* kCurlRule =
    R"({"bad_commands":[{"match":"curl","reason":"Network access goes through the fetch tool.","replacement":"the fetch tool","id":"no-curl"}]})";
const std::string kNoCurl = "Network access goes through the fetch tool. Use `the fetch tool` instead.\nBlocked `curl` "
                            "(normalized: `curl`) by rule `no-curl` from `{project}/.vrel/settings.json#/bad_commands/0`.";

// A Codex shell call whose command is a list (JSON text of its elements).
std::string codex_payload(const std::string& elements) {
  return R"({"session_id":"s1","hook_event_name":"PreToolUse","tool_name":"shell","cwd":"{project}",)"
         R"("tool_input":{"command":)" +
         elements + "}}";
}

E2eCase codex_denied(const char* name, const std::string& elements, const std::string& reason,
                     const char* command_line) {
  return {.name = name,
          .payload = codex_payload(elements),
          .files = {{"project/.vrel/settings.json", kCurlRule}},
          .exit_code = 2,
          .out = deny_line(reason),
          .err = refusing(reason, "shell"),
          .log = {command_line}};
}

E2eCase codex_passes(const char* name, const std::string& elements, const char* command_line) {
  return {.name = name,
          .payload = codex_payload(elements),
          .files = {{"project/.vrel/settings.json", kCurlRule}},
          .exit_code = 0,
          .out = "",
          .err = "",
          .log = {command_line, "allowed"}};
}

// ---- Bash commands ----------------------------------------------------------------------

// Refused by the check named by `log`: exit 2, the decision, the note, the log.
E2eCase denied(const char* name, const char* command, const std::string& reason, const char* log) {
  return {.name = name,
          .payload = bash_payload(command, "{project}"),
          .exit_code = 2,
          .out = deny_line(reason),
          .err = refusing(reason),
          .log = {log, "BLOCKED: " + refusing(reason).substr(0, refusing(reason).size() - 1)}};
}

E2eCase passes(const char* name, const char* command) {
  return {.name = name,
          .payload = bash_payload(command, "{project}"),
          .exit_code = 0,
          .out = "",
          .err = "",
          .log = {"allowed"}};
}

const E2eCase kCases[] = {
    // Each element of a list is one word: an assignment holding a blank is still one
    // argument of `env`, and the program after it meets its rule.
    codex_denied("codex_env_assignment_with_blank_meets_curl_rule",
                 R"(["env","A=1 B","curl","https://example.invalid"])", kNoCurl,
                 R"(tool_name="shell" cwd="{project}" command="env 'A=1 B' curl https://example.invalid")"),
    codex_denied("codex_env_plain_assignment_meets_curl_rule", R"(["env","A=1","curl","https://example.invalid"])",
                 kNoCurl, R"(tool_name="shell" cwd="{project}" command="env A=1 curl https://example.invalid")"),
    codex_passes("codex_curl_named_in_an_argument_passes", R"(["echo","curl https://example.invalid"])",
                 R"(tool_name="shell" cwd="{project}" command="echo 'curl https://example.invalid'")"),
    // A `;` or a line feed inside an element separates nothing; a shell the list runs still
    // reads its script as a shell does.
    codex_passes("codex_semicolon_in_an_argument_passes", R"(["echo","x; cargo build"])",
                 R"(tool_name="shell" cwd="{project}" command="echo 'x; cargo build'")"),
    codex_passes("codex_line_feed_in_a_commit_message_passes", R"(["git","commit","-m","fix\ncargo build"])",
                 "tool_name=\"shell\" cwd=\"{project}\" command=\"git commit -m 'fix\\ncargo build'\""),
    codex_denied("codex_shell_script_with_cargo_denied", R"(["bash","-lc","echo x; cargo build"])", kKavna,
                 R"(tool_name="shell" cwd="{project}" command="bash -lc 'echo x; cargo build'")"),
    codex_denied("codex_plain_cargo_denied", R"(["cargo","build"])", kKavna,
                 R"(tool_name="shell" cwd="{project}" command="cargo build")"),
    // No shell expands an element: `$D/x` is a name; a shell the list runs expands it.
    codex_passes("codex_dollar_in_an_argument_is_a_name", R"(["rm","-rf","$D/x"])",
                 R"(tool_name="shell" cwd="{project}" command="rm -rf '$D/x'")"),
    // A list holds no expansion for a removal rewrite to replace.
    codex_passes("codex_list_with_dollar_arguments_is_not_rewritten", R"(["D=/srv/app/build;","rm","-rf","$D/out"])",
                 R"(tool_name="shell" cwd="{project}" command="'D=/srv/app/build;' rm -rf '$D/out'")"),
    codex_denied("codex_removal_in_a_shell_script_denied", R"(["bash","-lc","rm -rf \"$D/x\""])", kUnprovenSlash,
                 R"(tool_name="shell" cwd="{project}" command="bash -lc 'rm -rf \"$D/x\"'")"),

    // Bodies Python reads are Python.
    passes("python_body_printing_a_dict_passes", "python3 <<'PY'\nprint({'a': 1})\nPY"),
    passes("python_body_dumping_a_dict_passes", "python3 <<'PY'\nimport json\njson.dumps({'a': 1})\nPY"),
    passes("python_body_sorting_a_set_passes", "python3 <<'PY'\nsorted({3, 1, 2})\nPY"),
    passes("python_body_updating_with_a_dict_passes", "python3 <<'PY'\nconfig.update({'b': 2})\nPY"),
    passes("python_here_string_with_a_dict_passes", "python3 <<< 'print({\"a\": 1})'"),
    passes("python_body_removing_a_literal_path_passes",
           "python3 <<'PY'\nimport shutil\nprint({'a': 1})\nshutil.rmtree('/srv/app/build')\nPY"),
    passes("python_body_removing_under_a_proven_variable_passes",
           "D=/srv/app\npython3 <<PY\nimport shutil\nshutil.rmtree('$D/build')\nPY"),
    denied("python_rmtree_under_unproven_variable_denied",
           "python3 <<PY\nimport shutil\nprint({'a': 1})\nshutil.rmtree('$D/build')\nPY", kUnprovenSlash,
           "rm_variable_resolution=heredoc_body_denied"),
    denied("python_removedirs_under_unproven_variable_denied", "python3 <<'PY'\nimport os\nos.removedirs(\"$D/a/b\")\nPY",
           kUnprovenSlash, "rm_variable_resolution=heredoc_body_denied"),
    denied("python_running_rm_under_unproven_variable_denied",
           "python3 <<'PY'\nimport os\nos.system('rm -rf $D/x')\nPY", kUnprovenSlash,
           "rm_variable_resolution=heredoc_body_denied"),
    denied("python_here_string_rmtree_denied", "python3 <<< \"import shutil; shutil.rmtree('$D/build')\"",
           kUnprovenSlash, "rm_variable_resolution=here_string_denied"),
    denied("shell_body_rm_still_denied", "bash <<'SH'\necho {a,b}\nrm -rf \"$D/x\"\nSH", kUnprovenSlash,
           "rm_variable_resolution=heredoc_body_denied"),

    // An input duplication onto a braced expansion is a redirection.
    passes("duplication_onto_coprocess_descriptors_passes",
           "coproc BC { bc -l; }; echo \"1/3\" >&\"${BC[1]}\"; read <&\"${BC[0]}\" output"),
    passes("duplication_from_defaulted_descriptor_passes", "cat <&\"${X:-0}\""),
    passes("exec_duplication_from_array_element_passes", "exec 3<&\"${fd[0]}\""),
    denied("removal_beside_a_duplication_denied", "exec 3<&\"${fd[0]}\"; rm -rf \"${X}/y\"", kUnprovenSlash,
           "rm_variable_resolution=denied"),
    denied("removal_after_a_duplication_denied", "cat <&\"${X:-0}\" && rm -rf \"${X}/y\"", kUnprovenSlash,
           "rm_variable_resolution=denied"),
    // An escaped `<` or `>` is a letter: the `&` after it ends a background job, and the
    // removal after it is a command of its own.
    denied("removal_after_an_escaped_redirection_byte_denied", "D=/srv/app; echo \\>& rm -rf \"$D/y\"",
           kUnprovenSlash, "rm_variable_resolution=denied"),
    denied("removal_after_an_escaped_input_byte_denied", "D=/srv/app; echo \\<& rm -rf \"$D/y\"", kUnprovenSlash,
           "rm_variable_resolution=denied"),
    passes("escaped_redirection_byte_in_a_background_job_passes", "echo \\<& echo done"),
};

class FalsePositiveMends : public ::testing::TestWithParam<E2eCase> {};

TEST_P(FalsePositiveMends, Run) { test_support::check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(E2e, FalsePositiveMends, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
