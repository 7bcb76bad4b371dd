// Commands bash reads otherwise than the statement splitters do, end to end: a redirection
// that ends a word, quotes inside substitutions, continued lines, the command behind
// reserved words and leading redirections, case items and function bodies, and a removal
// past the first mebibyte of the payload. Each refusal with its exact text, each harmless
// twin passing silently.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_case.hpp"
#include "support/sandbox.hpp"

namespace {

using test_support::refusing;
using test_support::removal_denial;
using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;

const std::string kLiteralRoot = removal_denial("a removal operand is a literal filesystem or drive root");
const std::string kHomeRoot = removal_denial("a removal operand targets a home-directory root");
const std::string kUnreadable = removal_denial("the command has malformed quoting or shell structure");
const std::string kSharedPipeline =
    removal_denial("a removal shares a pipeline with a `$VAR/` path that could not be proven safe");
const std::string kInSubstitution = removal_denial("the removal appears inside a command or process substitution");

const std::string kFindRoot =
    "`find /` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
    "process on the host can start (vrel#589). Scope the search to a real directory, or use the Glob/Grep tools. "
    "Note `-maxdepth` does not make this safe. To do it anyway, set "
    "VREL_BAD_CMD_OVERRIDE=\"find-filesystem-root:<your reason for needing the raw command>\" for this tool call "
    "and re-run the exact same command unchanged.";

constexpr const char* kDenied = "rm_variable_resolution=denied";
constexpr const char* kHeredocDenied = "rm_variable_resolution=heredoc_body_denied";
constexpr const char* kHereStringDenied = "rm_variable_resolution=here_string_denied";

std::string payload(const char* command) { return bash_payload(command, "{project}"); }

E2eCase denied(const char* name, const char* command, const std::string& reason, const char* log) {
  E2eCase c{.name = name,
            .payload = payload(command),
            .exit_code = 2,
            .out = deny_line(reason),
            .err = refusing(reason)};
  if (log != nullptr) c.log.emplace_back(log);
  c.log.push_back("BLOCKED: " + refusing(reason).substr(0, refusing(reason).size() - 1));
  return c;
}

E2eCase passes(const char* name, const char* command) {
  return {.name = name, .payload = payload(command), .exit_code = 0, .out = "", .err = "", .log = {"allowed"}};
}

const E2eCase kCases[] = {
    // A redirection ends the word before it.
    denied("root_before_redirection_denied", "rm -rf /usr</dev/null", kLiteralRoot, kDenied),
    denied("home_before_redirection_denied", "rm -rf ~</dev/null", kHomeRoot, kDenied),
    denied("root_before_both_outputs_denied", "rm -rf /usr&>/dev/null", kLiteralRoot, kDenied),
    denied("root_before_redirection_behind_sudo_denied", "sudo rm -rf /usr</dev/null", kLiteralRoot, kDenied),
    denied("root_before_redirection_in_c_script_denied", "bash -c 'rm -rf /usr</dev/null'", kLiteralRoot,
           nullptr),
    denied("root_before_redirection_in_substitution_denied", "echo $(rm -rf /usr</dev/null)", kInSubstitution,
           kDenied),
    denied("find_root_before_redirection_denied", "find /</dev/null -name x", kFindRoot, nullptr),
    denied("find_usr_before_redirection_deletes_denied", "find /usr</dev/null -delete", kSharedPipeline, kDenied),
    passes("relative_before_redirection_passes", "rm -rf ./build</dev/null"),
    passes("find_here_before_redirection_passes", "find .</dev/null -name x"),
    passes("redirected_echo_passes", "echo hi>/dev/null 2>&1"),

    // Quotes inside substitutions open a context of their own; continued lines join.
    denied("root_beside_quote_in_substitution_denied", "rm -rf /usr; echo \"$(echo \"'\")\"", kLiteralRoot,
           kDenied),
    denied("home_beside_quote_in_parameter_denied", "rm -rf ~; echo \"${x//'\"'/}\"", kHomeRoot, kDenied),
    denied("home_before_continued_comment_denied", "rm -rf ~ \\\n#'", kHomeRoot, kDenied),
    denied("root_in_unreadable_text_denied", "rm -rf /usr; echo \"unterminated", kUnreadable, kDenied),
    passes("relative_beside_quote_in_substitution_passes", "rm -rf ./build; echo \"$(echo \"'\")\""),
    passes("quote_in_parameter_passes", "echo \"${x//'\"'/}\""),
    passes("continued_line_passes", "ls \\\n  -la"),

    // The command behind reserved words, leading redirections, case items and functions.
    denied("heredoc_before_shell_denied", "<<EOF bash\nrm -rf /usr\nEOF", kLiteralRoot, kHeredocDenied),
    denied("here_string_before_shell_denied", "<<<'rm -rf ~' sh", kHomeRoot, kHereStringDenied),
    denied("redirection_before_shell_with_heredoc_denied", "2>/dev/null bash <<EOF\nrm -rf /usr\nEOF",
           kLiteralRoot, kHeredocDenied),
    denied("find_root_after_then_denied", "if true; then find / -name x; fi", kFindRoot, nullptr),
    denied("find_root_after_bang_denied", "! find / -name x", kFindRoot, nullptr),
    denied("find_root_in_function_body_denied", "f() { find / -name x; }; f", kFindRoot, nullptr),
    denied("find_root_in_case_item_denied", "case $x in a) find / -name x;; esac", kFindRoot, nullptr),
    denied("c_script_behind_time_denied", "time -p bash -c 'rm -rf ~'", kHomeRoot, nullptr),
    denied("root_removal_after_then_denied", "if true; then rm -rf /usr; fi", kSharedPipeline, kDenied),
    passes("find_here_after_then_passes", "if true; then find . -name x; fi"),
    passes("heredoc_before_cat_passes", "<<EOF cat\nrm -rf /usr\nEOF"),
    passes("here_string_before_cat_passes", "<<<'rm -rf ~' cat"),
    passes("c_script_behind_time_passes", "time -p bash -c 'ls'"),
    passes("function_body_passes", "f() { ls -la; }; f"),
};

class BypassShell : public ::testing::TestWithParam<E2eCase> {};

TEST_P(BypassShell, Run) { test_support::check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(E2e, BypassShell, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A payload longer than the read keeps is refused under "PreToolUse" whatever it holds, so a
// removal past the first mebibyte never runs unscreened; padding alone is refused the same
// way. Under another event nothing is refused.
TEST(E2eBypassShell, RemovalPastTheFirstMebibyte) {
  const std::string padding(2u << 20, 'a');
  const std::string reason =
      "Blocked: the tool-call payload is larger than the 1,048,575 bytes the hook reads, so it is too large to "
      "screen. Shorten the command, or write long content to a file with a separate tool call first.";
  const std::string commands[] = {
      "echo " + padding + " ; rm -rf /usr",
      "echo " + padding + padding + " ; rm -rf /usr ; echo " + padding,
      "echo " + padding,
      "echo " + padding + " farm rmx /bin/rmx",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command.substr(command.size() - 20));
    test_support::Sandbox box;
    test_support::RunOptions options;
    options.stdin_text = R"({"tool_name":"Bash","tool_input":{"command":")" + command + R"("}})";
    auto run = box.run(options);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, deny_line(reason));
    EXPECT_EQ(run.err, "[block-bad-cmd hook] refusing an oversized payload: " + reason + "\n");

    options.args = {"--event", "PostToolUse"};
    run = box.run(options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
