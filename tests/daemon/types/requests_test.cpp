/*
 * Tests the wire forms of daemon requests and responses. Each request is written and compared with
 * an exact string keyed by an "op" tag in snake case. Responses are round-tripped with one sample
 * per variant, then decoded against a table of rules checked by diagnostic text or by an error
 * fragment. An unknown op must produce an error that quotes it and lists every response name.
 */
#include "daemon/types/requests.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vrel_daemon::types {
namespace {

using R = DaemonRequest;

TEST(DaemonRequest, EveryRequestWritesItsJsonForm) {
  // Positions are kind, path, repo_root, branch, agent_id and created_unix, in the key order the
  // expected JSON shows.
  const GcOp insert{GcOp::Insert{"sibling-clone", "/src/lib", std::nullopt, std::nullopt, std::nullopt, 42}};
  struct Case {
    DaemonRequest request;
    std::string json;
  };
  // Absent values are handled in two ways. AdoptKill writes a null reason, but Shutdown leaves out
  // client_version and expected_daemon keys when absent, so a bare Shutdown writes only its op. A
  // profile writes only the fields that are set.
  const Case cases[] = {
      {{R::Session{"s"}}, R"({"op":"session","session_id":"s"})"},
      {{R::ListLiveCwds{}}, R"({"op":"list_live_cwds"})"},
      {{R::Terminate{"t"}}, R"({"op":"terminate","session_id":"t"})"},
      {{R::ApiSessionKill{"k"}}, R"({"op":"api_session_kill","session_id":"k"})"},
      {{R::Interrupt{"i", CtrlCProfile{.cli_pid = 3}}}, R"({"op":"interrupt","session_id":"i","profile":{"cli_pid":3}})"},
      {{R::AdoptKill{{}, std::nullopt}}, R"({"op":"adopt_kill","pids":[],"reason":null})"},
      {{R::AdoptKill{{1, 4294967295U}, "why"}}, R"({"op":"adopt_kill","pids":[1,4294967295],"reason":"why"})"},
      {{R::Gc{insert}},
       R"({"op":"gc","payload":{"gc_op":"insert","kind":"sibling-clone","path":"/src/lib","repo_root":null,"branch":null,"agent_id":null,"created_unix":42}})"},
      {{R::Shutdown{}}, R"({"op":"shutdown"})"},
      {{R::Shutdown{"2.8.5", std::nullopt}}, R"({"op":"shutdown","client_version":"2.8.5"})"},
      {{R::Shutdown{std::nullopt, process_identity::ProcessIdentity{7, 8}}},
       R"({"op":"shutdown","expected_daemon":{"pid":7,"start_time":8}})"},
      {{R::ReapOrphans{}}, R"({"op":"reap_orphans"})"},
      {{R::Metrics{}}, R"({"op":"metrics"})"},
      {{R::ProcSnapshot{0}}, R"({"op":"proc_snapshot","include_dead_since_ms":0})"},
      {{R::AcquireClientLease{{1, 2}}}, R"({"op":"acquire_client_lease","identity":{"pid":1,"start_time":2}})"},
      {{R::ReleaseClientLease{{0, 0}}}, R"({"op":"release_client_lease","identity":{"pid":0,"start_time":0}})"},
  };
  for (const auto& c : cases) {
    const auto text = to_json_text(c.request);
    ASSERT_TRUE(text) << c.json;
    EXPECT_EQ(*text, c.json);
  }
  // Only the prefix is checked; the full spec text is pinned by the launch spec tests.
  const auto create = to_json_text(DaemonRequest{R::Create{}});
  ASSERT_TRUE(create);
  EXPECT_TRUE(create->starts_with(R"({"op":"create","spec":{"plan":{"command":[])")) << *create;
  WorkerLaunchSpec bad;
  bad.transcript_path = "\xff";
  // The spec writer's error passes through the request writer with its message unchanged.
  EXPECT_EQ(to_json_text(DaemonRequest{R::Create{bad}}).error(), "path contains invalid UTF-8 characters");
}

// Returns a response whose variant index equals `index`, so the case order must follow the
// alternatives of DaemonResponse::Value. Index 14 and any higher index fall to Error.
DaemonResponse sample(std::size_t index) {
  using S = DaemonResponse;
  const SessionSnapshot session{.id = "s", .kind = SessionKind::Pty, .command = {"a"}, .worker_port = 80};
  ProcTreeSnapshot tree;
  // Only pid, originator and tier are set; the rest of the row keeps its defaults.
  tree.rows.push_back(ProcRow{.pid = 1, .originator = "o", .tier = ProcTier::Hot});
  switch (index) {
    case 0: return {S::Created{session}};
    case 1: return {S::Session{session}};
    case 2: return {S::LiveCwds{{"/a", "/b"}}};
    case 3: return {S::Terminated{session}};
    case 4: return {S::ApiSessionKilled{"k"}};
    case 5: return {S::Interrupted{session}};
    // The 64-bit unsigned maximum checks that the count survives the text form without loss.
    case 6: return {S::AdoptKillAck{18446744073709551615ULL}};
    case 7: return {S::Gc{GcReply{GcReply::InsertOk{true}}}};
    case 8: return {S::ShutdownAck{4294967295U}};
    case 9: return {S::ReapOrphansAck{1, 2}};
    case 10: return {S::Metrics{3, 12.5F}};
    case 11: return {S::ProcSnapshot{tree}};
    case 12: return {S::ClientLeaseAcquired{5}};
    case 13: return {S::ClientLeaseReleased{6}};
    default: return {S::Error{"bad"}};
  }
}

TEST(DaemonResponse, EveryResponseRoundTrips) {
  // The loop runs to the variant count. A new alternative without its own case in sample falls to
  // Error and fails the index assertion below.
  for (std::size_t i = 0; i < std::variant_size_v<DaemonResponse::Value>; ++i) {
    const DaemonResponse response = sample(i);
    ASSERT_EQ(response.value.index(), i);
    const std::string text = json_record::dump_compact(to_json(response));
    const auto back = parse_daemon_response(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    // Responses are compared by diagnostic text and by rewritten JSON rather than by ==.
    EXPECT_EQ(diagnostic(*back), diagnostic(response)) << text;
    EXPECT_EQ(json_record::dump_compact(to_json(*back)), text);
  }
}

// One decoding rule. A null diagnostic means the text must be refused, and the error must then
// contain error_fragment; the default "" matches any error.
struct ResponseCase {
  const char* json;
  const char* diagnostic;  // nullptr: refused
  const char* error_fragment = "";
};

TEST(DaemonResponse, DecodesByTheReadingRules) {
  // Accepted cases show that key order does not matter, unknown keys are ignored, integer cpu_pct
  // reads as 3.0, and a tagged array ["shutdown_ack",7] works. Refused cases cover missing and
  // duplicate fields, a u32 overflow, wrong types, unknown variants and wrong array lengths.
  const ResponseCase cases[] = {
      {R"({"op":"gc","reply":{"gc_op":"insert_ok","inserted":true}})", "Gc { reply: InsertOk { inserted: true } }"},
      {R"({"reply":{"gc_op":"insert_ok","inserted":true},"op":"gc"})", "Gc { reply: InsertOk { inserted: true } }"},
      {R"({"op":"error","message":"m","extra":1})", "Error { message: \"m\" }"},
      {R"({"op":"metrics","pid":1,"cpu_pct":3})", "Metrics { pid: 1, cpu_pct: 3.0 }"},
      {R"(["shutdown_ack",7])", "ShutdownAck { pid: 7 }"},
      {R"({"op":"live_cwds","paths":[]})", "LiveCwds { paths: [] }"},
      {R"({"op":"gc"})", nullptr, "missing field `reply`"},
      {R"({"op":"shutdown_ack","pid":4294967296})", nullptr, "u32"},
      {R"({"op":"adopt_kill_ack","accepted":true})", nullptr, "boolean"},
      {R"({"op":"reap_orphans_ack","found":1})", nullptr, "missing field `reaped`"},
      {R"({"op":"error","message":"a","message":"b"})", nullptr, "duplicate field `message`"},
      {R"({"op":"gc","op":"gc","reply":{"gc_op":"watch_ok"}})", nullptr, "duplicate field `op`"},
      {R"({"message":"x"})", nullptr, "missing field `op`"},
      {R"({"op":"live_cwds","paths":[1]})", nullptr, "string"},
      {R"({"op":"created","session":{"id":"s"}})", nullptr, "missing field `kind`"},
      {R"({"op":"gc","reply":{"gc_op":"nope"}})", nullptr, "unknown variant"},
      {R"(["shutdown_ack"])", nullptr, "invalid length"},
      {R"(["shutdown_ack",1,2])", nullptr, "trailing"},
      {R"([])", nullptr, "invalid length"},
      {"7", nullptr, "tagged"},
  };
  for (const auto& c : cases) {
    const auto response = parse_daemon_response(c.json);
    if (c.diagnostic != nullptr) {
      ASSERT_TRUE(response) << c.json << ": " << response.error();
      EXPECT_EQ(diagnostic(*response), c.diagnostic) << c.json;
    } else {
      ASSERT_FALSE(response) << c.json;
      // The fragment is matched anywhere in the error, so messages may carry more context than is
      // checked here.
      EXPECT_NE(response.error().find(c.error_fragment), std::string::npos) << c.json << ": " << response.error();
    }
  }
}

TEST(DaemonResponse, UnknownOpListsTheFifteenResponses) {
  // "gc_reply" resembles a real op but is not one of the fifteen names listed below.
  const auto response = parse_daemon_response(R"({"op":"gc_reply"})");
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("\"gc_reply\""), std::string::npos) << response.error();
  for (const char* name : {"created", "session", "live_cwds", "terminated", "api_session_killed", "interrupted",
                           "adopt_kill_ack", "gc", "shutdown_ack", "reap_orphans_ack", "metrics", "proc_snapshot",
                           "client_lease_acquired", "client_lease_released", "error"}) {
    // Each expected op name must appear wrapped in backticks within the error text.
    EXPECT_NE(response.error().find("`" + std::string(name) + "`"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace vrel_daemon::types
