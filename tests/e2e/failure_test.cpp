// Failures that refuse, end to end: a payload larger than the hook reads. Each refusal with
// its exact text, each harmless twin passing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_case.hpp"
#include "support/sandbox.hpp"

namespace {

using test_support::deny_line;
using test_support::E2eCase;
using test_support::HookRun;
using test_support::RunOptions;
using test_support::Sandbox;

// The most the hook reads of a payload.
constexpr std::size_t kReadLimit = 1'048'575;

const std::string kOversized =
    "Blocked: the tool-call payload is larger than the 1,048,575 bytes the hook reads, so it is too large to screen. "
    "Shorten the command, or write long content to a file with a separate tool call first.";
const std::string kOversizedNote = "[block-bad-cmd hook] refusing an oversized payload: " + kOversized + "\n";

// A Bash call of exactly `size` bytes: `command`, and a description that fills the rest.
std::string payload_of_size(const std::string& command, std::size_t size) {
  const std::string head = R"({"tool_name":"Bash","tool_input":{"command":")" + command + R"(","description":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'd') + tail;
}

const E2eCase kSizeCases[] = {
    {.name = "one_byte_over_the_limit_is_refused_whatever_it_holds",
     .payload = payload_of_size("ls", kReadLimit + 1),
     .exit_code = 2,
     .out = deny_line(kOversized),
     .err = kOversizedNote,
     .log = {"BLOCKED: " + kOversized},
     .log_prefixes = {"stdin_read_incomplete mode=nonblocking reason=max_bytes bytes=", "raw_stdin_bytes="},
     .absent_log_prefixes = {"json_decode_error", "tool_name=", "allowed"}},
    {.name = "at_the_limit_it_is_screened",
     .payload = payload_of_size("ls", kReadLimit),
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {R"(tool_name="Bash" cwd="{project}" command="ls")", "allowed"},
     .absent_log_prefixes = {"stdin_read_incomplete", "BLOCKED"}},
    {.name = "at_the_limit_a_removal_is_judged_as_usual",
     .payload = payload_of_size("rm -rf /usr", kReadLimit),
     .exit_code = 2,
     .absent_log_prefixes = {"stdin_read_incomplete"},
     .err_contains = {"a removal operand is a literal filesystem or drive root"}},
    {.name = "over_the_limit_with_the_gate_on_the_same_refusal",
     .payload = payload_of_size("tap ls", kReadLimit + 1),
     .env = {{"VREL_CMD_GATE", "1"}},
     .exit_code = 2,
     .out = deny_line(kOversized),
     .err = kOversizedNote,
     .absent_log_prefixes = {"GATE-BLOCKED"}},
    // Other events screen what the read holds (here all of it: the block that passes the
    // limit is kept whole).
    {.name = "over_the_limit_under_another_event_goes_on",
     .payload = payload_of_size("ls", kReadLimit + 1),
     .args = {"--event", "PostToolUse"},
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {R"(tool_name="Bash" cwd="{project}" command="ls")", "allowed"},
     .log_prefixes = {"stdin_read_incomplete mode=nonblocking reason=max_bytes bytes="},
     .absent_log_prefixes = {"BLOCKED"}},
    {.name = "over_the_limit_for_cwd_changed_goes_on",
     .payload = payload_of_size("rm -rf /usr", kReadLimit + 1),
     .args = {"--event", "CwdChanged"},
     .exit_code = 0,
     .out = "",
     .absent_log_prefixes = {"BLOCKED"}},
};

class E2eFailureSize : public ::testing::TestWithParam<E2eCase> {};
TEST_P(E2eFailureSize, Run) { test_support::check_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(E2eFailure, E2eFailureSize, ::testing::ValuesIn(kSizeCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Well past the old bound of the scan for a removal (64 MiB): the hook stops at its limit.
TEST(E2eFailure, SeventyMegabytesEndingInARemovalAreRefused) {
  std::string command = "echo ";
  command.append(70'000'000, 'a');
  command += " ; rm -rf /usr";
  Sandbox box;
  RunOptions options;
  options.stdin_text = R"({"tool_name":"Bash","tool_input":{"command":")" + command + R"("}})";
  const HookRun run = box.run(options);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, deny_line(kOversized));
  EXPECT_EQ(run.err, kOversizedNote);
}

}  // namespace
