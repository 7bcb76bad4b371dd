// Registration of checkouts with the daemon, end to end: the real hook against the
// stand-in daemon, with real sockets on this machine.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "daemon/wire_quelm/base64.hpp"
#include "support/e2e_case.hpp"
#include "support/fake_daemon.hpp"

namespace {

using test_support::bash_payload;
using test_support::FakeDaemon;
using test_support::HookRun;
using test_support::RunOptions;
using test_support::Sandbox;

// One test's sandbox. `state` and `record` use box.root() in their default initializers, so `box`
// must stay the first member: members are built in declaration order.
struct Registration {
  Sandbox box;
  std::string state = box.root() + "/state";
  std::string record = box.root() + "/requests";

  // Builds a Bash payload for `command` run in the project and points VREL_DAEMON_STATE_DIR at
  // `state`. `env` is taken by value so the caller's extra variables go along. emplace keeps an
  // existing key, so a caller that passes its own VREL_DAEMON_STATE_DIR keeps that value.
  HookRun run(const std::string& command, std::map<std::string, std::string> env = {}) const {
    RunOptions options;
    options.stdin_text = bash_payload(command, box.project());
    env.emplace("VREL_DAEMON_STATE_DIR", state);
    options.env = std::move(env);
    return box.run(options);
  }

  // The request lines that FakeDaemon wrote to `record`, one entry per request, read back after
  // the hook has run.
  [[nodiscard]] std::vector<std::string> requests() const { return test_support::recorded_requests(record); }
};

// Exact whole-line match; a substring of a log entry does not count.
bool has_line(const HookRun& run, const std::string& line) {
  for (const auto& entry : run.log) {
    if (entry == line) return true;
  }
  return false;
}

// The JSON request the hook sends for a clone into `path`, up to its creation time.
std::string json_request_prefix(const std::string& kind, const std::string& path) {
  // Stops just before the value of created_unix, which changes from run to run, so tests compare
  // only up to it. repo_root, branch and agent_id are all null for these clones.
  return R"({"op":"gc","payload":{"gc_op":"insert","kind":")" + kind + R"(","path":")" + path +
         R"(","repo_root":null,"branch":null,"agent_id":null,"created_unix":)";
}

// With the JSON wire, the log still names the clone git-clone, while the request sent to the
// daemon gives the kind as sibling-clone.
TEST(E2eDaemon, AllowedCloneIsRegisteredInJsonLines) {
  Registration r;
  FakeDaemon daemon(r.state, {"--record", r.record});
  const auto run = r.run("git clone https://example.invalid/tool.git /tmp/tool", {{"VREL_DAEMON_WIRE", "json"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(has_line(run, "git_path_capture_tracked kind=git-clone path=\"/tmp/tool\"")) << testing::PrintToString(run.log);
  EXPECT_EQ(run.log.back(), "allowed");
  const auto requests = r.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Each recorded line starts with the transport, "tcp " here, and then the request exactly as
  // sent.
  const std::string prefix = "tcp " + json_request_prefix("sibling-clone", "/tmp/tool");
  EXPECT_EQ(requests[0].substr(0, prefix.size()), prefix);
  // The prefix stops at the timestamp, so checking the last character shows the JSON object is
  // closed after the time value.
  EXPECT_EQ(requests[0].back(), '}');
}

// With no VREL_DAEMON_WIRE set, the hook sends a frame line. "../feature" is relative to the
// project, so the log path is the sandbox root plus "/feature".
TEST(E2eDaemon, DefaultWireIsTheFrameLine) {
  Registration r;
  FakeDaemon daemon(r.state, {"--record", r.record, "--reply", "insert-ok-frame"});
  const auto run = r.run("git worktree add ../feature");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(has_line(run, "git_path_capture_tracked kind=git-worktree-add path=\"" + r.box.root() + "/feature\""))
      << testing::PrintToString(run.log);
  const auto requests = r.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Compared as literal text: the header words, then a space before the base64 body.
  const std::string prefix = "tcp VREL-FRAME/1 5652454c ";
  ASSERT_EQ(requests[0].substr(0, prefix.size()), prefix);
  // decode returns a value that either holds the bytes or carries an error(). The ASSERT below
  // prints that error if decoding failed.
  const auto message = vrel_daemon::wire_quelm::base64::decode(requests[0].substr(prefix.size()));
  ASSERT_TRUE(message) << message.error();
  // ClientToDaemon: the gc case (field 7) holding the operation's JSON, then request_id.
  EXPECT_EQ(message->substr(0, 1), "\x3a");
  // substr(22) drops `{"op":"gc","payload":{`, which is 22 characters. Only the operation's own
  // fields, from "gc_op" on, are looked for inside the message. The opening braces may be framed
  // differently there.
  EXPECT_NE(message->find(json_request_prefix("worktree", r.box.root() + "/feature").substr(22)), std::string::npos);
  // The request_id travels after the gc case and is looked for as plain text.
  EXPECT_NE(message->find("daemon-request"), std::string::npos);
}

// A daemon error reply only adds a log line that carries the daemon's message. The tool call still
// ends in "allowed" with exit 0.
TEST(E2eDaemon, DaemonRefusalIsLoggedAndTheCallStillAllowed) {
  Registration r;
  FakeDaemon daemon(r.state, {"--reply", "error"});
  const auto run = r.run("git clone https://example.invalid/tool.git /tmp/tool");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(has_line(run,
                       "git_path_capture_daemon_insert_failed kind=git-clone path=\"/tmp/tool\" "
                       "error=registry is read-only"))
      << testing::PrintToString(run.log);
  EXPECT_EQ(run.log.back(), "allowed");
}

// Every case asks for the unsupported wire "protobuf". When the daemon is missing, older (2.8.4)
// or newer (2.9.0) than this vrel (2.8.5), the bring-up error is logged in its place. Only the
// matching version reaches the wire error. In no case does the call fail.
TEST(E2eDaemon, BringupOutcomesReachTheLog) {
  struct Case {
    const char* name;
    std::vector<std::string> daemon_args;  // empty: no daemon
    std::string error;
  };
  const Case cases[] = {
      {"no daemon, no permission", {},
       "daemon spawn is not allowed from this vrel mode; only a normal vrel launch may set VREL_ALLOW_DAEMON_SPAWN=1"},
      {"older daemon, no permission", {"--version", "2.8.4"},
       "daemon replacement is not allowed from this vrel mode; only a normal vrel launch may set "
       "VREL_ALLOW_DAEMON_SPAWN=1"},
      {"newer daemon", {"--version", "2.9.0"},
       "refusing to stop daemon version 2.9.0 with older vrel 2.8.5; upgrade vrel or stop the daemon from version "
       "2.9.0"},
      {"wire variable names no format", {"--version", "2.8.5"},
       "unsupported VREL_DAEMON_WIRE value \"protobuf\"; expected json or quelm"},
  };
  for (const Case& c : cases) {
    Registration r;
    // std::optional lets the "no daemon" case start nothing, while the other cases start
    // FakeDaemon with their arguments.
    std::optional<FakeDaemon> daemon;
    if (!c.daemon_args.empty()) daemon.emplace(r.state, c.daemon_args);
    const auto run = r.run("git clone https://example.invalid/tool.git /tmp/tool", {{"VREL_DAEMON_WIRE", "protobuf"}});
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_TRUE(has_line(run, "git_path_capture_daemon_insert_failed kind=git-clone path=\"/tmp/tool\" error=" +
                                  c.error))
        << c.name << "\n" << testing::PrintToString(run.log);
    if (daemon) {
      // try_wait gives no exit status while the daemon runs. value_or(nullopt) counts a failed
      // wait as still running, so the check fails only when the daemon is seen to have exited.
      EXPECT_FALSE(daemon->child().try_wait().value_or(std::nullopt)) << c.name << ": daemon was stopped";
    }
  }
}

// When the state names a direct socket, the request goes there and is recorded as a frame line. 18
// is the length of "frame " (6) plus the 12 hex digits compared.
TEST(E2eDaemon, DirectSocketOfTheBrokerLaneTakesTheRequest) {
  Registration r;
  const std::string socket = r.box.root() + "/d.sock";
  FakeDaemon daemon(r.state, {"--record", r.record, "--socket", socket});
  const auto run = r.run("git clone https://example.invalid/tool.git /tmp/tool");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(has_line(run, "git_path_capture_tracked kind=git-clone path=\"/tmp/tool\"")) << testing::PrintToString(run.log);
  const auto requests = r.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, 18), "frame 080118ccf801");
}

// Neither a plain allowed command nor a denied one (exit 2) registers anything. access(F_OK) being
// nonzero shows the state directory was never created.
TEST(E2eDaemon, NothingToRegisterLeavesTheStateDirectoryAlone) {
  Registration r;
  const auto allowed = r.run("ls -la");
  EXPECT_EQ(allowed.exit_code, 0);
  const auto denied = r.run("find / -name x");
  EXPECT_EQ(denied.exit_code, 2);
  EXPECT_NE(::access(r.state.c_str(), F_OK), 0);
}

// Twelve clones in one command.
std::string twelve_clones() {
  std::string command;
  for (int i = 1; i <= 12; ++i) {
    if (i > 1) command += "; ";
    command += "git clone https://example.invalid/t" + std::to_string(i) + ".git /tmp/t" + std::to_string(i);
  }
  return command;
}

// Counts log entries that both start with `prefix` and end with `suffix`. Here the suffix is the
// quote that closes the path, so any of t1..t12 matches.
std::size_t count_prefixed(const HookRun& run, const std::string& prefix, const std::string& suffix) {
  std::size_t count = 0;
  for (const auto& entry : run.log) {
    if (entry.starts_with(prefix) && entry.ends_with(suffix)) ++count;
  }
  return count;
}

// FakeDaemon never replies. The first clone waits out the time budget. The other eleven are logged
// as not tried and never sent, so only one request is recorded.
TEST(E2eDaemon, ADaemonThatNeverAnswersCostsOneBudgetNotOneWaitPerClone) {
  Registration r;
  FakeDaemon daemon(r.state, {"--reply", "hang", "--record", r.record});
  const auto began = std::chrono::steady_clock::now();
  const auto run = r.run(twelve_clones());
  // Wall time of the whole hook run. It is compared with a bound far below twelve waits.
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(has_line(run, "git_path_capture_daemon_insert_failed kind=git-clone path=\"/tmp/t1\" "
                            "error=timed out waiting for the daemon's reply"))
      << testing::PrintToString(run.log);
  for (int i = 2; i <= 12; ++i) {
    EXPECT_TRUE(has_line(run, "git_path_capture_daemon_insert_failed kind=git-clone path=\"/tmp/t" + std::to_string(i) +
                                  "\" error=not tried: the daemon did not answer an earlier registration of this call"))
        << i << "\n" << testing::PrintToString(run.log);
  }
  EXPECT_EQ(run.log.back(), "allowed");
  EXPECT_EQ(r.requests().size(), 1u);  // one request, the others never sent
  // One budget of 10 s in all, not 10 s for each of the twelve.
  EXPECT_LT(took, std::chrono::seconds(60));
}

// With a daemon that answers, each of the twelve clones is sent and logged as tracked. The
// one-budget rule above only stops clones after a failure.
TEST(E2eDaemon, ADaemonThatAnswersTakesEveryClone) {
  Registration r;
  FakeDaemon daemon(r.state, {"--record", r.record});
  const auto run = r.run(twelve_clones(), {{"VREL_DAEMON_WIRE", "json"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(count_prefixed(run, "git_path_capture_tracked kind=git-clone path=\"/tmp/t", "\""), 12u)
      << testing::PrintToString(run.log);
  EXPECT_EQ(r.requests().size(), 12u);
}

}  // namespace
