// The removal, truncation and `find /` promises end to end against shapes written to slip
// past them: `$HOME` behind runners, in subshells and compound bodies and as a start path
// of `find -delete`; `-c` scripts as the shell reads its options; wrappers nested past the
// limit; `find` behind wrappers and its start paths as the shell cooks them; truncating
// writes whose target is spelled another way. Each denial with its exact text, each
// harmless twin passing silently.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_case.hpp"

namespace {

using test_support::find_denial;
using test_support::refusing;
using test_support::removal_denial;
using test_support::truncation_denial;
using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;

const std::string kHomeRoot = removal_denial("a removal operand targets a home-directory root");
const std::string kLiteralRoot = removal_denial("a removal operand is a literal filesystem or drive root");
const std::string kNested = removal_denial("a nested or wrapped removal command cannot be proven safely");
const std::string kPipeline =
    removal_denial("a removal shares a pipeline with a `$VAR/` path that could not be proven safe");

constexpr const char* kProof = "rm_variable_resolution=denied";
constexpr const char* kScript = "rm_variable_resolution=nested_script_denied";
constexpr const char* kTruncation = "rm_variable_resolution=truncation_denied";

std::string payload(const char* command) { return bash_payload(command, "{project}"); }

std::string blocked(const std::string& reason) {
  return "BLOCKED: " + refusing(reason).substr(0, refusing(reason).size() - 1);
}

// A denial with the log line of the check that denied (none for a statement rule, which
// denies before the whole-command checks run).
E2eCase denied(const char* name, const char* command, const std::string& reason, const char* log = nullptr) {
  E2eCase c{.name = name,
            .payload = payload(command),
            .exit_code = 2,
            .out = deny_line(reason),
            .err = refusing(reason),
            .log = {blocked(reason)}};
  if (log != nullptr) {
    c.log.insert(c.log.begin(), log);
  } else {
    c.absent_log_prefixes = {"rm_variable_resolution="};
  }
  return c;
}

E2eCase passes(const char* name, const char* command) {
  return {.name = name, .payload = payload(command), .exit_code = 0, .out = "", .err = "", .log = {"allowed"}};
}

const E2eCase kCases[] = {
    // `$HOME` wherever a removal operand is judged.
    denied("home_behind_nice_denied", "nice rm -rf $HOME", kHomeRoot, kProof),
    denied("home_behind_timeout_denied", "timeout 5 rm -rf \"$HOME\"", kHomeRoot, kProof),
    denied("home_behind_nohup_denied", "nohup rm -rf ${HOME}", kHomeRoot, kProof),
    denied("home_behind_busybox_denied", "busybox rm -rf $HOME", kHomeRoot, kProof),
    denied("home_behind_sudo_cluster_denied", "sudo -Hu root rm -rf $HOME", kHomeRoot, kProof),
    denied("home_in_subshell_denied", "(rm -rf $HOME)", kHomeRoot, kProof),
    denied("home_in_subshell_after_cd_denied", "(cd src; rm -rf \"$HOME\")", kHomeRoot, kProof),
    denied("home_in_brace_group_denied", "{ echo bye; rm -rf $HOME; }", kHomeRoot, kProof),
    denied("home_in_if_body_denied", "if true; then rm -rf $HOME; fi", kHomeRoot, kProof),
    denied("home_in_loop_body_denied", "while true; do rm -rf $HOME; done", kHomeRoot, kProof),
    denied("home_after_bang_denied", "! rm -rf $HOME", kHomeRoot, kProof),
    denied("home_after_coproc_denied", "coproc rm -rf $HOME", kHomeRoot, kProof),
    denied("home_as_find_start_path_denied", "find $HOME -delete", kHomeRoot, kProof),
    denied("home_as_wrapped_find_start_path_denied", "nice find \"$HOME\" -exec rm -rf {} +", kHomeRoot, kProof),
    denied("tilde_as_sudo_find_start_path_denied", "sudo find ~ -delete", kPipeline, kProof),
    passes("relative_removal_behind_nice_passes", "nice rm -rf ./build"),
    passes("subshell_removal_of_a_folder_passes", "(cd build && rm -rf out)"),
    passes("subshell_cd_home_then_removal_passes", "(cd $HOME; rm -rf build)"),
    passes("if_body_removal_of_a_folder_passes", "if true; then rm -rf ./build; fi"),
    passes("home_proven_by_the_command_behind_nice_passes", "HOME=/srv/h; nice rm -rf \"$HOME\""),
    passes("find_delete_in_a_folder_passes", "find ./build -name '*.o' -delete"),
    passes("home_listing_beside_removal_passes", "ls $HOME; rm -rf ./build"),

    // `-c` scripts and wrapped programs as the shell reads them.
    denied("c_script_after_double_dash_denied", "bash -c -- 'rm -rf /usr'", kLiteralRoot),
    denied("c_script_after_long_option_holding_c_denied", "bash --norc -c 'rm -rf ~'", kHomeRoot),
    denied("c_script_after_rcfile_value_denied", "bash --rcfile rc -c 'rm -rf ~'", kHomeRoot),
    denied("c_script_after_option_value_denied", "sh -o errexit -ec 'rm -rf ~'", kHomeRoot),
    denied("c_script_behind_sudo_cluster_denied", "sudo -Hu root bash -c 'rm -rf ~'", kHomeRoot, kScript),
    // Runners stacked to any depth are read through.
    denied("removal_behind_nine_runners_denied", R"(nice nice nice nice nice nice nice nice nice rm -rf "$HOME")", kHomeRoot,
           kProof),
    passes("removal_behind_nine_runners_passes", "nice nice nice nice nice nice nice nice nice rm -rf /tmp/x"),
    passes("c_script_behind_nine_runners_passes", "nice nice nice nice nice nice nice nice nice bash -c 'rm -rf ./x'"),
    passes("c_script_after_double_dash_harmless_passes", "bash -c -- 'ls'"),
    passes("c_script_after_long_option_harmless_passes", "bash --norc -c 'rm -rf ./build'"),
    passes("script_file_with_c_in_its_name_passes", "bash script.sh ~"),
    passes("removal_behind_seven_runners_passes", "nice nice nice nice nice nice nice rm -rf ./build"),
    passes("sudo_cluster_harmless_passes", "sudo -Hu root rm -rf ./build"),

    // `find` behind wrappers, and its start paths as the shell reads them.
    denied("sudo_find_delete_of_root_folder_denied", "sudo find /usr -delete", kPipeline, kProof),
    denied("nice_find_delete_of_home_denied", "nice find ~ -delete", kPipeline, kProof),
    denied("env_find_delete_of_unproven_variable_denied", "env find $D/x -delete", kPipeline, kProof),
    denied("nice_find_of_root_denied", "nice find / -name x", find_denial("/")),
    denied("timeout_find_of_root_denied", "timeout 5 find / -name x", find_denial("/")),
    denied("find_of_ansi_c_root_denied", "find $'/' -name x", find_denial("/")),
    denied("escaped_find_of_root_denied", "f\\ind / -name x", find_denial("/")),
    denied("find_of_every_top_folder_denied", "find /* -name x", find_denial("/*")),
    denied("find_of_root_by_braces_denied", "find /{,} -name x", find_denial("/{,}")),
    passes("sudo_find_delete_in_a_folder_passes", "sudo find ./build -delete"),
    passes("nice_find_in_a_folder_passes", "nice find . -name x"),
    passes("find_of_two_deep_folders_by_braces_passes", "find /srv/{a,b} -name x"),
    passes("find_of_every_folder_in_tmp_passes", "find /tmp/* -name x"),

    // Truncating-write targets read as removal operands are.
    denied("write_to_escaped_slash_denied", "echo hi > $D\\/x", truncation_denial(R"("$D\\/x")"), kTruncation),
    denied("write_to_quoted_variable_escaped_slash_denied", "echo hi > \"$D\"\\/x",
           truncation_denial(R"("\"$D\"\\/x")"), kTruncation),
    denied("write_to_two_variables_denied", "echo hi > $D$E/x", truncation_denial(R"("$D$E/x")"), kTruncation),
    denied("write_to_two_braced_variables_denied", "echo hi > ${D}${E}/x", truncation_denial(R"("${D}${E}/x")"),
           kTruncation),
    denied("write_to_two_quoted_variables_denied", "echo hi > \"$D\"\"$E\"/x",
           truncation_denial(R"("\"$D\"\"$E\"/x")"), kTruncation),
    denied("write_to_all_arguments_denied", "echo hi > $@/x", truncation_denial(R"("$@/x")"), kTruncation),
    denied("write_to_joined_arguments_denied", "echo hi > \"$*\"/x", truncation_denial(R"("\"$*\"/x")"),
           kTruncation),
    denied("write_after_continued_line_denied", "echo hi > \\\n$D/x", truncation_denial(R"("$D/x")"), kTruncation),
    denied("escaped_dd_denied", "d\\d of=$D/x", truncation_denial(R"("\"${D}/x\"")"), kTruncation),
    denied("escaped_dd_operand_denied", "dd o\\f=$D/x", truncation_denial(R"("\"${D}/x\"")"), kTruncation),
    passes("proven_write_to_escaped_slash_passes", "D=/srv/app; echo hi > \"$D\"\\/x"),
    passes("proven_write_to_two_variables_passes", "D=/srv; E=/app; echo hi > $D$E/x"),
    passes("proven_escaped_dd_passes", "D=/srv/app; d\\d of=$D/x"),
    passes("write_to_escaped_relative_path_passes", "echo hi > ./x\\/y"),
};

class BypassProof : public ::testing::TestWithParam<E2eCase> {};

TEST_P(BypassProof, Run) { test_support::check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(E2e, BypassProof, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
