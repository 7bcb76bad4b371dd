// The removal proof and the whole-command checks end to end, for the shapes they once
// judged wrongly: brace groups, `$HOME` as a whole operand, rewrites that still remove
// through unproven operands, `unlink`, scripts fed to shells behind wrappers and through
// here-strings, `builtin` and `command` before what assigns, and truncating writes the
// shell performs where the probe did not look (also after a here-document the scan cannot
// end). Each denial with its exact text, each
// harmless twin passing as it should.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_case.hpp"

namespace {

using test_support::refusing;
using test_support::removal_denial;
using test_support::truncation_denial;
using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;
using test_support::rewrite_line;

const std::string kHomeRoot = removal_denial("a removal operand targets a home-directory root");
const std::string kUnprovenSlash =
    removal_denial("a removal operand starts with an unprovable expansion followed by a slash");
const std::string kControlFlow = removal_denial("control flow prevents proving one value on every path");
const std::string kAskUnproven = "rm_variable_resolution=rewrite_scoped_to_ask (removal has unproven operands)";

std::string payload(const char* command) { return bash_payload(command, "{project}"); }

// A denial: exit 2, the deny decision, the note, and the log line of the check that denied.
E2eCase denied(const char* name, const char* command, const std::string& reason, const char* log) {
  return {.name = name,
          .payload = payload(command),
          .exit_code = 2,
          .out = deny_line(reason),
          .err = refusing(reason),
          .log = {log, "BLOCKED: " + refusing(reason).substr(0, refusing(reason).size() - 1)}};
}

// A harmless twin: allowed silently.
E2eCase passes(const char* name, const char* command) {
  return {.name = name, .payload = payload(command), .exit_code = 0, .out = "", .err = "", .log = {"allowed"}};
}

const E2eCase kCases[] = {
    // Brace groups only group statements.
    passes("brace_group_passes", "{ ls; }"),
    passes("brace_group_after_and_passes", "ls && { echo a; }"),
    passes("redirected_brace_group_passes", "{ echo hi; date; } > out.txt"),
    denied("brace_group_with_unproven_removal_denied", "{ rm -rf \"$D/x\"; }", kControlFlow,
           "rm_variable_resolution=denied"),
    denied("assignment_inside_brace_group_proves_nothing", "false && { :; HOME=/srv/h; }; rm -rf ~",
           removal_denial("a removal operand expands `~` against an unprovable HOME"), "rm_variable_resolution=denied"),

    // `$HOME` as the whole operand is the home root.
    denied("home_quoted_denied", "rm -rf \"$HOME\"", kHomeRoot, "rm_variable_resolution=denied"),
    denied("home_unquoted_denied", "rm -rf $HOME", kHomeRoot, "rm_variable_resolution=denied"),
    denied("home_braced_denied", "rm -rf ${HOME}", kHomeRoot, "rm_variable_resolution=denied"),
    denied("home_with_trailing_slash_denied", "rm -rf \"$HOME/\"", kHomeRoot, "rm_variable_resolution=denied"),
    denied("home_behind_sudo_denied", "sudo rm -rf $HOME", kHomeRoot, "rm_variable_resolution=denied"),
    passes("other_lone_variable_passes", "rm -f \"$TMPFILE\""),
    passes("home_proven_by_the_command_passes", "HOME=/srv/h; rm -rf \"$HOME\""),

    // A rewrite is allowed only when every operand of every removal was proven.
    {.name = "rewrite_with_unproven_operand_asks",
     .payload = payload("D=/srv/ab; rm -rf \"$D/x\" \"$E\""),
     .exit_code = 0,
     .out = rewrite_line("ask", "D=/srv/ab; rm -rf \"/srv/ab/x\" \"$E\""),
     .err = "",
     .log = {"rm_variable_resolution=rewritten", kAskUnproven, "allowed"}},
    {.name = "rewrite_with_unproven_glob_operand_asks",
     .payload = payload("D=/srv/ab; rm -rf \"$D/x\" $E*"),
     .exit_code = 0,
     .out = rewrite_line("ask", "D=/srv/ab; rm -rf \"/srv/ab/x\" $E*"),
     .log = {kAskUnproven, "allowed"}},
    {.name = "rewrite_with_unproven_second_removal_asks",
     .payload = payload("D=/srv/ab; rm -rf \"$D/x\"; rm -f \"$E\""),
     .exit_code = 0,
     .out = rewrite_line("ask", "D=/srv/ab; rm -rf \"/srv/ab/x\"; rm -f \"$E\""),
     .log = {kAskUnproven, "allowed"}},
    {.name = "rewrite_with_proven_operands_is_allowed",
     .payload = payload("D=/srv/ab; rm -rf \"$D/x\" \"$D\" build; unlink \"$D/y\""),
     .exit_code = 0,
     .out = rewrite_line("allow", "D=/srv/ab; rm -rf \"/srv/ab/x\" \"$D\" build; unlink \"/srv/ab/y\""),
     .err = "",
     .log = {"rm_variable_resolution=rewritten", "allowed"},
     .absent_log_prefixes = {"rm_variable_resolution=rewrite_scoped_to_ask"}},

    // `unlink` is a removal.
    denied("unlink_of_unproven_variable_denied", "unlink \"$D/x\"", kUnprovenSlash, "rm_variable_resolution=denied"),
    denied("unlink_behind_sudo_denied", "sudo unlink \"$D/x\"", kUnprovenSlash, "rm_variable_resolution=denied"),
    {.name = "unlink_of_proven_variable_is_rewritten",
     .payload = payload("D=/srv/ab; unlink \"$D/x\""),
     .exit_code = 0,
     .out = rewrite_line("allow", "D=/srv/ab; unlink \"/srv/ab/x\""),
     .log = {"rm_variable_resolution=rewritten", "allowed"}},
    passes("unlink_of_literal_passes", "unlink build/x"),
    {.name = "unreadable_payload_naming_unlink_is_refused",
     .payload = R"({"tool_name":"Bash","tool_input":{"command":"unlink \"$DIR/x\""})",
     .exit_code = 2,
     .out = deny_line("Blocked unsafe removal: the hook could not decode the tool-call payload, so the hook could not "
                      "check the removal it contains. Retry the command, or issue the removal as its own tool call "
                      "using literal paths.")},
    {.name = "unreadable_payload_without_removal_passes",
     .payload = R"({"tool_name":"Bash","tool_input":{"command":"link \"$DIR/x\""})",
     .exit_code = 0,
     .out = ""},

    // Scripts fed to a shell behind wrappers, and through here-strings.
    denied("heredoc_to_sudo_bash_denied", "sudo bash <<'EOF'\nrm -rf \"$X\"/*\nEOF", kUnprovenSlash,
           "rm_variable_resolution=heredoc_body_denied"),
    denied("heredoc_to_timeout_bash_denied", "timeout 9 bash <<'EOF'\nrm -rf ~\nEOF", kHomeRoot,
           "rm_variable_resolution=heredoc_body_denied"),
    passes("heredoc_to_sudo_cat_passes", "sudo cat <<'EOF'\nrm -rf \"$X\"/*\nEOF"),
    denied("here_string_to_bash_denied", "bash <<< 'rm -rf ~'", kHomeRoot, "rm_variable_resolution=here_string_denied"),
    denied("here_string_through_pipeline_denied", "cat <<< 'rm -rf ~' | env bash", kHomeRoot,
           "rm_variable_resolution=here_string_denied"),
    passes("here_string_to_cat_passes", "cat <<< 'rm -rf ~'"),
    denied("c_script_of_wrapped_shell_denied", "nice bash -c 'rm -rf ~'", kHomeRoot,
           "rm_variable_resolution=nested_script_denied"),

    // `builtin` and `command` before what assigns or evaluates.
    denied("builtin_read_leaves_no_proven_value", "F=/srv/ab; builtin read F <<< /etc; : > \"$F/passwd\"",
           truncation_denial(R"("\"$F/passwd\"")"), "rm_variable_resolution=truncation_denied"),
    denied("command_read_leaves_no_proven_value", "F=/srv/ab; command read F <<< /etc; rm -rf \"$F/x\"",
           kUnprovenSlash, "rm_variable_resolution=denied"),
    denied("builtin_eval_is_control_flow", "builtin eval \"rm -rf \\$D/x\"", kControlFlow,
           "rm_variable_resolution=denied"),
    passes("builtin_echo_keeps_the_proven_value", "F=/srv/ab; builtin echo F; : > \"$F/passwd\""),

    // Truncating writes the shell performs where the probe did not look.
    denied("write_after_comment_with_apostrophe_denied", "# don't\n: > \"$F/x\"", truncation_denial(R"("\"$F/x\"")"),
           "rm_variable_resolution=truncation_denied"),
    passes("write_after_comment_with_apostrophe_proven_passes", "F=/srv/ab\n# don't\n: > \"$F/x\""),
    denied("write_in_quoted_substitution_denied", "echo \"$(: > \"$F/x\")\"", truncation_denial(R"("\"$F/x\"")"),
           "rm_variable_resolution=truncation_denied"),
    passes("write_in_quoted_substitution_proven_passes", "F=/srv/ab; echo \"$(: > \"$F/x\")\""),
    denied("dd_behind_sudo_denied", "sudo dd of=\"$F/x\"", truncation_denial(R"("$F/x")"),
           "rm_variable_resolution=truncation_denied"),
    passes("dd_behind_sudo_proven_passes", "F=/srv/ab; sudo dd of=\"$F/x\""),
    denied("truncate_behind_nice_denied", "nice truncate -s0 \"$F/x\"", truncation_denial(R"("$F/x")"),
           "rm_variable_resolution=truncation_denied"),
    denied("write_in_c_script_denied", "bash -c ': > \"$F/x\"'", truncation_denial(R"("\"$F/x\"")"),
           "rm_variable_resolution=truncation_denied"),
    passes("write_in_c_script_proven_passes", "bash -c 'F=/srv/ab; : > \"$F/x\"'"),
    denied("write_in_heredoc_fed_to_shell_denied", "bash <<'EOF'\n: > \"$F/x\"\nEOF", truncation_denial(R"("\"$F/x\"")"),
           "rm_variable_resolution=truncation_denied"),
    passes("write_in_heredoc_read_by_cat_passes", "cat <<'EOF'\n: > \"$F/x\"\nEOF"),
    // A here-document ended by the empty line (`<<""`) whose body holds a `<<`: the write
    // after the empty line runs.
    denied("write_after_body_ended_by_empty_line_denied", "cat <<\"\"\n<<X\n\n: > \"$F/x\"\nX",
           truncation_denial(R"("\"$F/x\"")"), "rm_variable_resolution=truncation_denied"),
    passes("append_after_body_ended_by_empty_line_passes", "cat <<\"\"\n<<X\n\n: >> \"$F/x\"\nX"),
};

class ScreeningFixesRm : public ::testing::TestWithParam<E2eCase> {};

TEST_P(ScreeningFixesRm, Run) { test_support::check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(E2e, ScreeningFixesRm, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
