// The removal proof end to end for three shapes it once judged wrongly: a `{}` that the
// shell never expands, brace expansions that reach the home folder, and the text `eval`
// runs. Each denial with its exact text, each harmless twin passing silently.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_case.hpp"

namespace {

using test_support::refusing;
using test_support::removal_denial;
using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;

const std::string kHomeRoot = removal_denial("a removal operand targets a home-directory root");
const std::string kLiteralRoot = removal_denial("a removal operand is a literal filesystem or drive root");
const std::string kBrace = removal_denial("a removal operand uses brace expansion that can produce a filesystem root");
const std::string kControlFlow = removal_denial("control flow prevents proving one value on every path");

std::string payload(const char* command) { return bash_payload(command, "{project}"); }

// Refused by the removal proof of the whole command: exit 2, the decision, the note, the log.
E2eCase denied(const char* name, const char* command, const std::string& reason) {
  return {.name = name,
          .payload = payload(command),
          .exit_code = 2,
          .out = deny_line(reason),
          .err = refusing(reason),
          .log = {"rm_variable_resolution=denied",
                  "BLOCKED: " + refusing(reason).substr(0, refusing(reason).size() - 1)}};
}

E2eCase passes(const char* name, const char* command) {
  return {.name = name, .payload = payload(command), .exit_code = 0, .out = "", .err = "", .log = {"allowed"}};
}

const E2eCase kCases[] = {
    // `{}` names itself: the shell expands no empty group.
    passes("find_exec_rm_each_passes", "find . -name '*.txt' -exec rm {} \\;"),
    passes("find_exec_rm_batch_passes", "find . -exec rm -f {} +"),
    passes("rm_of_empty_braces_passes", "rm -f {}"),
    passes("rm_of_empty_braces_in_a_name_passes", "rm -f ./{}.bak"),
    denied("brace_range_still_denied", "rm -rf {a..z}", kBrace),
    denied("brace_of_one_alternative_still_denied", "rm -rf {a}", kBrace),
    denied("brace_reaching_a_root_still_denied", "rm -rf /{usr,tmp}", kBrace),
    denied("empty_braces_beside_a_group_denied", "rm -rf {}/{usr,tmp}", kBrace),

    // Braces expand before the tilde.
    denied("home_and_ssh_by_braces_denied", "rm -rf ~/{,.ssh}", kHomeRoot),
    denied("home_dot_by_braces_denied", "rm -rf ~/{.,x}", kHomeRoot),
    denied("tilde_as_an_alternative_denied", "rm -rf {~,/tmp/x}", kHomeRoot),
    denied("other_home_by_braces_denied", "rm -rf ~root{,/x}", kHomeRoot),
    passes("two_folders_in_home_by_braces_pass", "rm -rf ~/{a,b}"),
    passes("home_proven_by_the_command_with_braces_passes", "HOME=/srv/h; rm -rf ~/{,x}"),

    // The text `eval` runs is proven as a script of its own.
    denied("eval_of_home_removal_denied", "eval 'rm -rf ~'", kHomeRoot),
    denied("eval_of_root_removal_denied", "eval \"rm -rf /usr\"", kLiteralRoot),
    denied("eval_of_split_words_denied", "eval rm -rf '/usr'", kLiteralRoot),
    denied("builtin_eval_of_home_removal_denied", "builtin eval 'rm -rf ~'", kHomeRoot),
    denied("eval_of_unproven_variable_is_control_flow", "eval 'rm -rf \"$D/x\"'", kControlFlow),
    passes("eval_of_relative_removal_passes", "eval 'rm -rf ./build'"),
    passes("eval_without_removal_passes", "eval 'echo ~'"),
};

class ScreeningMends : public ::testing::TestWithParam<E2eCase> {};

TEST_P(ScreeningMends, Run) { test_support::check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(E2e, ScreeningMends, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
