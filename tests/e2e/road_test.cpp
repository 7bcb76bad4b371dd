// The hook's road end to end: the real executable, real payloads, a fresh HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/e2e_case.hpp"

namespace {

using test_support::E2eCase;
using test_support::RunOptions;

// Exact stdout when the command gate refuses a blank payload: one line of hook JSON carrying a
// PreToolUse deny decision, ended by a newline. It matches what deny() would build for this
// reason, written out in full.
const std::string kGateEmpty =
    R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"the hook received an empty tool-call payload, so the command could not be verified. Retry it."}})"
    "\n";

// Refusal reason for the subagent id "sub-7". It appears twice in its case: on stderr as "[vrel] "
// + reason + newline, and inside deny() on stdout. It holds no quote or backslash, so the same
// text is valid in both places without JSON escaping.
const std::string kAgentReason =
    "[vrel_agent_depth_exceeded] subagent sub-7 may not create another agent. vrel allows the primary session to "
    "delegate, but not a subagent to delegate again — recursive delegation is how one request becomes hundreds. "
    "Do this work in the current agent, or hand it back to the session that started you. Unset "
    "VREL_BLOCK_RECURSIVE_AGENTS to disable this guard.";

// Builds the single stdout line the hook prints when it refuses a PreToolUse call. The reason is
// pasted in verbatim, so callers must pass it already JSON-escaped: a quote or backslash has to
// arrive as \" or \\. For example, deny("x") yields the hookSpecificOutput object with
// "permissionDecisionReason":"x", followed by a newline.
std::string deny(const std::string& reason_json_escaped) {
  // The raw string stops right after the opening quote of the reason value; the trailing literal
  // closes that string and both objects, then adds the newline.
  return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":")" +
         reason_json_escaped + "\"}}\n";
}

// Each case pairs a payload, arguments and environment with the exit code, stdout, stderr and log
// lines the hook must produce. Exit 2 with a deny line marks a refusal. VREL_CMD_GATE is trimmed
// (" on " works) but case-sensitive ("ON" leaves it off). With the gate off, empty, non-JSON and
// array payloads exit 0 and only log. An undecodable payload whose text names rm -rf is refused
// anyway, but only under PreToolUse. Byte counts: "  \n " logs 4. The double-mark case logs 20,
// the length of {"tool_name":"Read"} alone, so the six mark bytes are stripped before counting.
const E2eCase kRoadCases[] = {
    {.name = "plain_allow_prints_nothing",
     .payload = R"({"tool_name":"Bash","tool_input":{"command":"ls -la"},"cwd":"{project}"})",
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {R"(tool_name="Bash" cwd="{project}" command="ls -la")", "allowed"},
     .log_prefixes = {"raw_stdin_bytes="}},
    {.name = "missing_cwd_is_the_working_folder",
     .payload = R"({"tool_name":"Bash","tool_input":{"command":"ls -la"}})",
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {R"(tool_name="Bash" cwd="{project}" command="ls -la")", "allowed"}},
    {.name = "empty_cwd_is_the_working_folder",
     .payload = R"({"tool_name":"Bash","tool_input":{"command":"ls -la"},"cwd":""})",
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {R"(tool_name="Bash" cwd="{project}" command="ls -la")", "allowed"}},
    {.name = "empty_payload_gate_off_is_allowed",
     .payload = "",
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {"raw_stdin_bytes=0", "allowed"}},
    {.name = "blank_payload_gate_on_is_refused",
     .payload = "  \n ",
     .env = {{"VREL_CMD_GATE", " on "}},
     .exit_code = 2,
     .out = kGateEmpty,
     .err = "[vrel cmd-gate] the hook received an empty tool-call payload, so the command could not be verified. "
            "Retry it.\n",
     .log = {"raw_stdin_bytes=4",
             "GATE-BLOCKED: [vrel cmd-gate] the hook received an empty tool-call payload, so the command could not "
             "be verified. Retry it."}},
    {.name = "gate_value_is_case_sensitive",
     .payload = "",
     .env = {{"VREL_CMD_GATE", "ON"}},
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {"allowed"}},
    {.name = "not_json_gate_off_passes",
     .payload = "this is not json",
     .exit_code = 0,
     .out = "",
     .err = "",
     .log_prefixes = {"json_decode_error: "}},
    {.name = "not_json_gate_on_is_refused_through_the_gate",
     .payload = "{oops",
     .env = {{"VREL_CMD_GATE", "1"}},
     .exit_code = 2,
     .out = deny("the hook could not decode the tool-call payload, so the command could not be verified. Retry it."),
     .err = "[vrel cmd-gate] the hook could not decode the tool-call payload, so the command could not be verified. "
            "Retry it.\n"},
    {.name = "unreadable_payload_naming_a_removal_is_refused",
     .payload = R"({"tool_name":"Bash","tool_input":{"command":"rm -rf \"$DIR/\"*"})",
     .exit_code = 2,
     .out = deny("Blocked unsafe removal: the hook could not decode the tool-call payload, so the hook could not "
                 "check the removal it contains. Retry the command, or issue the removal as its own tool call using "
                 "literal paths."),
     .err = "[block-bad-cmd hook] refusing an unverifiable payload: Blocked unsafe removal: the hook could not "
            "decode the tool-call payload, so the hook could not check the removal it contains. Retry the command, "
            "or issue the removal as its own tool call using literal paths.\n"},
    {.name = "unreadable_payload_naming_a_removal_passes_other_events",
     .payload = R"({"tool_name":"Bash","tool_input":{"command":"rm -rf \"$DIR/\"*"})",
     .args = {"--event", "PostToolUse"},
     .exit_code = 0,
     .out = ""},
    {.name = "shell_call_without_command_naming_a_removal_is_refused",
     .payload = R"({"tool_name":"Bash","tool_input":{"cmd":"rm -rf \"$DIR/\"*"}})",
     .exit_code = 2,
     .out = deny("Blocked unsafe removal: the hook could not extract a command from the tool-call payload, so the "
                 "hook could not check the removal it contains. Retry the command, or issue the removal as its own "
                 "tool call using literal paths.")},
    {.name = "array_payload_is_unsupported_shape",
     .payload = "[]",
     .exit_code = 0,
     .out = "",
     .err = "",
     .log = {"raw_stdin_bytes=2", "unsupported_payload_shape"}},
    {.name = "array_payload_gate_on",
     .payload = "[1]",
     .env = {{"VREL_CMD_GATE", "enforce"}},
     .exit_code = 2,
     .out = deny("the hook could not recognize the tool-call payload shape, so the command could not be verified. "
                 "Retry it.")},
    {.name = "recursive_agent_guard_refuses_subagent",
     .payload = R"({"tool_name":"AGENT","tool_input":{"prompt":"x"},"agent_id":"sub-7"})",
     .env = {{"VREL_BLOCK_RECURSIVE_AGENTS", " TRUE "}},
     .exit_code = 2,
     .out = deny(
         "[vrel_agent_depth_exceeded] subagent sub-7 may not create another agent. vrel allows the primary session "
         "to delegate, but not a subagent to delegate again — recursive delegation is how one request becomes "
         "hundreds. Do this work in the current agent, or hand it back to the session that started you. Unset "
         "VREL_BLOCK_RECURSIVE_AGENTS to disable this guard."),
     .err = "[vrel] " + kAgentReason + "\n",
     .log_prefixes = {"RECURSIVE-AGENT-BLOCKED: [vrel_agent_depth_exceeded] subagent sub-7"}},
    {.name = "recursive_agent_guard_primary_session_passes",
     .payload = R"({"tool_name":"Agent","tool_input":{"prompt":"x"},"agent_id":""})",
     .env = {{"VREL_BLOCK_RECURSIVE_AGENTS", "1"}},
     .exit_code = 0,
     .out = "",
     .err = ""},
    {.name = "recursive_agent_guard_off_by_default",
     .payload = R"({"tool_name":"workflow","agent_id":"a1"})",
     .exit_code = 0,
     .out = ""},
    {.name = "recursive_agent_guard_other_tool_passes",
     .payload = R"({"tool_name":"agents","agent_id":"a1"})",
     .env = {{"VREL_BLOCK_RECURSIVE_AGENTS", "yes"}},
     .exit_code = 0,
     .out = ""},
    {.name = "blank_command_gate_on_is_refused",
     .payload = R"({"tool_name":"bash","tool_input":{"command":"   "}})",
     .env = {{"VREL_CMD_GATE", "1"}},
     .exit_code = 2,
     .out = deny("the hook could not extract a command from the tool-call payload, so the command could not be "
                 "verified. Retry it.")},
    {.name = "blank_command_gate_off_goes_on",
     .payload = R"({"tool_name":"Bash","tool_input":{"command":"  "}})",
     .exit_code = 0,
     .out = "",
     .log = {"allowed"}},
    {.name = "unknown_event_takes_road_without_gate",
     .payload = "",
     .args = {"--event=Stop"},
     .env = {{"VREL_CMD_GATE", "1"}},
     .exit_code = 0,
     .out = "",
     .log = {"raw_stdin_bytes=0", "allowed"}},
    {.name = "cwd_changed_is_report_only",
     .payload = R"({"new_cwd":"/"})",
     .args = {"--event", "CwdChanged"},
     .exit_code = 0,
     .out = "",
     .absent_log_prefixes = {"raw_stdin_bytes="}},
    {.name = "invalid_utf8_and_nul_never_crash",
     .payload = std::string("{\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"ls \xff\xfe\"}}\x00\x01", 52),
     .exit_code = 0,
     .out = "",
     .log_prefixes = {"json_decode_error: "}},
    {.name = "invalid_utf8_inside_strings_is_replaced",
     .payload = "{\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"echo \xff\"}}",
     .exit_code = 0,
     .out = "",
     .log = {"tool_name=\"Bash\" cwd=\"{project}\" command=\"echo \xEF\xBF\xBD\"", "allowed"}},
    {.name = "byte_order_marks_are_removed",
     .payload = "\xEF\xBB\xBF\xEF\xBB\xBF{\"tool_name\":\"Read\"}",
     .exit_code = 0,
     .out = "",
     .log = {"raw_stdin_bytes=20", "allowed"}},
};

// Parameterized fixture with no state or setup of its own; all the work of a case happens in
// check_case.
class RoadCases : public ::testing::TestWithParam<E2eCase> {};

// One instance per table entry; the run and every comparison against the expected exit code,
// streams and log happen inside check_case.
TEST_P(RoadCases, Run) { test_support::check_case(GetParam()); }

// Names each instance after the case's name field, so a failure reports as
// E2e/RoadCases.Run/<name>. gtest requires these names to be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(E2e, RoadCases, ::testing::ValuesIn(kRoadCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Ten thousand levels of nested arrays must end as an ordinary decode failure, not a crash or a
// refusal: exit 0, nothing on stdout, and the decoder's error on the second log line.
TEST(E2eRoad, DeeplyNestedPayloadIsAParseError) {
  test_support::Sandbox box;
  RunOptions options;
  // 20,000 bytes in all: 10,000 opening brackets, then as many closing ones. The brackets are
  // balanced, so only the depth can make decoding fail.
  options.stdin_text = std::string(10'000, '[') + std::string(10'000, ']');
  const auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  // ASSERT rather than EXPECT, so log[1] is never read when fewer than two lines were logged.
  ASSERT_GE(run.log.size(), 2u);
  EXPECT_TRUE(run.log[1].starts_with("json_decode_error: ")) << run.log[1];
}

// The read stops at its cap; under "PreToolUse" the payload is then refused as too large to
// screen, under another event it goes on.
TEST(E2eRoad, OversizedPayloadStopsAtTheByteCap) {
  // Runs the same oversized payload once per event, each in a fresh Sandbox built inside the loop,
  // so neither run's log reaches the other's checks.
  for (const bool pre_tool_use : {true, false}) {
    // Tags every failure in this pass with the flag's value, so the two passes can be told apart.
    SCOPED_TRACE(pre_tool_use);
    test_support::Sandbox box;
    RunOptions options;
    // 2 * 1024 * 1024 = 2,097,152 letters between two quotes gives 2,097,154 bytes. That is more
    // than the read accepts, since the log must report reason=max_bytes.
    options.stdin_text = "\"" + std::string(2 * 1024 * 1024, 'a') + "\"";
    options.args = {"--event", pre_tool_use ? "PreToolUse" : "PostToolUse"};
    const auto run = box.run(options);
    // A truncated read is refused (exit 2) only under PreToolUse; under PostToolUse the hook goes
    // on and exits 0.
    EXPECT_EQ(run.exit_code, pre_tool_use ? 2 : 0);
    // Only the start of the deny line is compared, because the reason text is not pinned here.
    // Comparing the result with pre_tool_use checks both directions: PreToolUse must print the
    // deny prefix, and PostToolUse must not.
    EXPECT_EQ(run.out.starts_with(R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny")"),
              pre_tool_use)
        << run.out;
    ASSERT_GE(run.log.size(), 1u);
    // The first log line records the cut-short read. The count after bytes= is left unchecked.
    EXPECT_TRUE(run.log[0].starts_with("stdin_read_incomplete mode=nonblocking reason=max_bytes bytes="))
        << run.log[0];
  }
}

// Stdin stays open after the payload, so end of input never comes. The reader must give up once no
// bytes arrive for 0.05 seconds and still evaluate what it has. The payload is 20 bytes for
// {"tool_name":"Bash", plus 13 for "tool_input": plus 17 for {"command":"ls"}}, which makes the
// bytes=50 in the log. The final "allowed" shows the partial read was still a whole command.
TEST(E2eRoad, StdinLeftOpenStopsAfterIdleTimeout) {
  test_support::Sandbox box;
  RunOptions options;
  options.stdin_text = R"({"tool_name":"Bash","tool_input":{"command":"ls"}})";
  options.stdin_mode = RunOptions::Stdin::KeepOpen;
  // A fractional number of seconds is accepted as the idle timeout.
  options.env = {{"VREL_HOOK_STDIN_IDLE_TIMEOUT_SEC", "0.05"}};
  const auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_GE(run.log.size(), 1u);
  EXPECT_EQ(run.log[0], "stdin_read_incomplete mode=nonblocking reason=idle bytes=50");
  EXPECT_EQ(run.log.back(), "allowed");
}

// Stdin is open but nothing is ever written. The log must name the 0.1 second deadline, not the
// idle timer, as the reason, with zero bytes read.
TEST(E2eRoad, SilentOpenStdinStopsAtDeadline) {
  test_support::Sandbox box;
  RunOptions options;
  options.stdin_mode = RunOptions::Stdin::KeepOpen;
  options.env = {{"VREL_HOOK_STDIN_DEADLINE_SEC", "0.1"}};
  const auto run = box.run(options);
  // An empty read with the gate off still ends in exit 0.
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_GE(run.log.size(), 1u);
  EXPECT_EQ(run.log[0], "stdin_read_incomplete mode=nonblocking reason=deadline bytes=0");
}

// With no stdin at all, the input reads as zero bytes and takes the same path as an empty payload:
// a zero count first, "allowed" last, and nothing on stdout.
TEST(E2eRoad, ClosedStdinReadsAsEmpty) {
  test_support::Sandbox box;
  RunOptions options;
  options.stdin_mode = RunOptions::Stdin::None;
  const auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.front(), "raw_stdin_bytes=0");
  EXPECT_EQ(run.log.back(), "allowed");
}

// The log lives under HOME. Without HOME, the hook writes no log and still exits 0 instead of
// failing.
TEST(E2eRoad, NoHomeMeansNoLogAndNoFailure) {
  test_support::Sandbox box;
  RunOptions options;
  options.stdin_text = R"({"tool_name":"Bash","tool_input":{"command":"ls"}})";
  options.unset_env = {"HOME"};
  const auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.log.empty());
  // unset_env is cleared so the second run has HOME present but empty, a separate case from HOME
  // missing. Only its exit code is checked.
  options.unset_env = {};
  options.env = {{"HOME", ""}};
  EXPECT_EQ(box.run(options).exit_code, 0);
}

TEST(E2eRoad, LogFolderAndFileArePrivate) {
  test_support::Sandbox box;
  RunOptions options;
  // "{}" is the smallest payload; any run that logs creates the folder and the file.
  options.stdin_text = "{}";
  (void)box.run(options);
  struct stat st {};
  ASSERT_EQ(::stat((box.home() + "/.vrel/tools/hooks").c_str(), &st), 0);
  // The mode is masked with 0777 so file-type bits drop out. The folder must be owner-only read,
  // write and search (0700), and the log file owner-only read and write (0600).
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(box.log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
