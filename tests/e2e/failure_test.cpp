// Failures that refuse, end to end: a payload larger than the hook reads, and an internal
// error (the heap exhausted under `ulimit -v`) on the road of a call. Each refusal with its
// exact text, each harmless twin passing.
#include <gtest/gtest.h>

#include <map>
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

// --- internal errors ----------------------------------------------------------------------

const std::string kInternalError = "[vrel] internal error: std::bad_alloc\n";
const std::string kFailedRemoval =
    "Blocked unsafe removal: the hook failed with an internal error, so it could not check the removal this call may "
    "contain. Retry the command, or issue the removal as its own tool call using literal paths.";
const std::string kFailedGate =
    "the hook failed with an internal error, so the command could not be verified. Retry it.";

// A Bash call whose command echoes 0.9 MB before `tail`.
std::string large_call(const std::string& head, const std::string& tail) {
  return R"({"tool_name":"Bash","tool_input":{"command":")" + head + "echo " + std::string(900'000, 'a') + " ; " +
         tail + R"("}})";
}

struct LowMemoryCase {
  const char* name;
  unsigned kib;  // ulimit -v
  std::string payload;
  std::vector<std::string> args = {"--event", "PreToolUse"};
  std::map<std::string, std::string> env;
  int exit_code;
  std::string out;
  std::string err;
  std::vector<std::string> log;  // the last entries of the log
};

// The limits: in 6000 KiB not even the test of the payload for a removal fits after the
// failure, so the call is refused without knowing; in 10000 KiB the evaluation of the command
// fails and the test after it finishes (on the release build that holds from about 8500 to
// 11800 KiB). A small call runs through in either.
TEST(E2eFailure, AnInternalErrorRefusesWhereAnUnreadablePayloadWould) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit under ulimit -v (run against the release build)";
#endif
  const LowMemoryCase cases[] = {
      {.name = "removal_when_memory_runs_out_early",
       .kib = 6000,
       .payload = large_call("", "rm -rf /usr"),
       .exit_code = 2,
       .out = deny_line(kFailedRemoval),
       .err = kInternalError + "[block-bad-cmd hook] refusing an unverifiable payload: " + kFailedRemoval + "\n",
       .log = {"internal_error: std::bad_alloc", "BLOCKED: " + kFailedRemoval}},
      {.name = "no_removal_refused_when_the_test_cannot_run",
       .kib = 6000,
       .payload = large_call("", "ls /usr"),
       .exit_code = 2,
       .out = deny_line(kFailedRemoval),
       .err = kInternalError + "[block-bad-cmd hook] refusing an unverifiable payload: " + kFailedRemoval + "\n",
       .log = {"internal_error: std::bad_alloc", "BLOCKED: " + kFailedRemoval}},
      {.name = "removal_when_memory_runs_out_in_the_evaluation",
       .kib = 10000,
       .payload = large_call("", "rm -rf /usr"),
       .exit_code = 2,
       .out = deny_line(kFailedRemoval),
       .err = kInternalError + "[block-bad-cmd hook] refusing an unverifiable payload: " + kFailedRemoval + "\n",
       .log = {"internal_error: std::bad_alloc", "BLOCKED: " + kFailedRemoval}},
      {.name = "find_delete_when_memory_runs_out_in_the_evaluation",
       .kib = 10000,
       .payload = large_call("", "find / -delete"),
       .exit_code = 2,
       .out = deny_line(kFailedRemoval),
       .err = kInternalError + "[block-bad-cmd hook] refusing an unverifiable payload: " + kFailedRemoval + "\n",
       .log = {"internal_error: std::bad_alloc", "BLOCKED: " + kFailedRemoval}},
      {.name = "no_removal_goes_on",
       .kib = 10000,
       .payload = large_call("", "ls /usr"),
       .exit_code = 0,
       .out = "",
       .err = kInternalError,
       .log = {"internal_error: std::bad_alloc"}},
      {.name = "gate_on_refuses_through_the_gate",
       .kib = 10000,
       .payload = large_call("tap ", "tap ls /usr"),
       .env = {{"VREL_CMD_GATE", "1"}},
       .exit_code = 2,
       .out = deny_line(kFailedGate),
       .err = kInternalError + "[vrel cmd-gate] " + kFailedGate + "\n",
       .log = {"internal_error: std::bad_alloc", "GATE-BLOCKED: [vrel cmd-gate] " + kFailedGate}},
      {.name = "another_event_goes_on",
       .kib = 10000,
       .payload = large_call("", "rm -rf /usr"),
       .args = {"--event", "PostToolUse"},
       .exit_code = 0,
       .out = "",
       .err = kInternalError,
       .log = {"internal_error: std::bad_alloc"}},
      {.name = "a_small_call_runs_through",
       .kib = 6000,
       .payload = R"({"tool_name":"Bash","tool_input":{"command":"ls"}})",
       .exit_code = 0,
       .out = "",
       .err = "",
       .log = {R"(tool_name="Bash" cwd="{project}" command="ls")", "rm_variable_resolution=unchanged", "allowed"}},
  };
  for (const LowMemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    RunOptions options;
    // The log as earlier calls leave it: a failing call appends to it, it makes no folders.
    options.stdin_text = R"({"tool_name":"Bash","tool_input":{"command":"true"}})";
    ASSERT_EQ(box.run(options).exit_code, 0);
    options.stdin_text = c.payload;
    options.args = c.args;
    options.env = c.env;
    options.address_space_kib = c.kib;
    const HookRun run = box.run(options);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    // The log ends with these entries; what the road logged before them depends on where
    // the memory ran out.
    std::vector<std::string> expected;
    for (const std::string& entry : c.log) expected.push_back(test_support::expand(box, entry));
    ASSERT_GE(run.log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(run.log.end() - static_cast<long>(expected.size()), run.log.end()), expected);
  }
}

}  // namespace
