// Our codec against code generated from vrel.proto: the same bytes both ways.
#include <gtest/gtest.h>

#include <string>

#include "daemon/wire_quelm/proto.hpp"
#include "vrel.pb.h"

namespace vrel_daemon::wire_quelm::proto {
namespace {

// Every request alternative, some with extreme values such as the largest uint32 pid and the
// largest uint64 value and some left empty, is written by our encode and parsed by the code
// generated from vrel.proto, both with and without a request id.
TEST(ProtoContract, RequestsParseAndReserializeIdentically) {
  const ClientToDaemon::Request requests[] = {
      CreateRequest{R"({"plan":{}})"},
      SessionRequest{"s"},
      ListLiveCwdsRequest{},
      TerminateRequest{"t"},
      InterruptRequest{"i", CtrlCProfile{1, 2, 3, 4, 5, 6, 7, 8, 9, true}},
      InterruptRequest{"", CtrlCProfile{.cli_pid = 0}},
      AdoptKillRequest{{1, 300, 4294967295U}, "why"},
      AdoptKillRequest{{}, ""},
      GcRequest{R"({"gc_op":"list_repo_visits"})"},
      ShutdownRequest{},
      ShutdownRequest{"2.8.5", ProcessIdentity{7, 1700000000}},
      ReapOrphansRequest{},
      MetricsRequest{},
      ProcSnapshotRequest{18446744073709551615ULL},
      AcquireClientLeaseRequest{ProcessIdentity{0, 0}},
      ReleaseClientLeaseRequest{ProcessIdentity{5, 0}},
      ApiSessionKillRequest{"k"},
  };
  for (const auto& request : requests) {
    for (const char* id : {"", "daemon-request"}) {
      const std::string bytes = encode(ClientToDaemon{request, id});
      vrel::v1::ClientToDaemon generated;
      ASSERT_TRUE(generated.ParseFromString(bytes)) << request.index();
      // The variant index doubles as the oneof field number, so it must equal the generated
      // request_case.
      EXPECT_EQ(static_cast<std::size_t>(generated.request_case()), request.index());
      EXPECT_EQ(generated.request_id(), id);
      // Reserializing with the generated code must give the same bytes, which ties our field
      // order, packing and presence to its own.
      EXPECT_EQ(generated.SerializeAsString(), bytes) << request.index();
    }
  }
  // Presence the generated code sees as we wrote it.
  vrel::v1::ClientToDaemon generated;
  // An empty reason, a profile with only a zero cli_pid and an all-zero identity are each written,
  // so the generated code reports them present, while daemon_kill_ms, never set, stays absent.
  ASSERT_TRUE(generated.ParseFromString(encode(ClientToDaemon{AdoptKillRequest{{}, ""}, ""})));
  EXPECT_TRUE(generated.adopt_kill().has_reason());
  ASSERT_TRUE(generated.ParseFromString(encode(ClientToDaemon{InterruptRequest{"", CtrlCProfile{.cli_pid = 0}}, ""})));
  EXPECT_TRUE(generated.interrupt().has_ctrl_c());
  EXPECT_TRUE(generated.interrupt().ctrl_c().has_cli_pid());
  EXPECT_FALSE(generated.interrupt().ctrl_c().has_daemon_kill_ms());
  ASSERT_TRUE(generated.ParseFromString(encode(ClientToDaemon{AcquireClientLeaseRequest{ProcessIdentity{}}, ""})));
  EXPECT_TRUE(generated.acquire_client_lease().has_identity());
}

// A snapshot with many fields set explicitly to zero, to empty strings or to false, plus a command
// list holding an empty entry.
vrel::v1::SessionSnapshot generated_session() {
  vrel::v1::SessionSnapshot s;
  s.set_id("s1");
  s.set_kind(vrel::v1::SESSION_KIND_PTY);
  s.set_cwd("/w");
  s.set_name("");
  s.set_created_at(0);
  s.set_detachable(true);
  s.set_background(false);
  s.set_attachable(false);
  s.set_repeat_interval_secs(60);
  s.set_repeat_next_run_at(61);
  s.set_repeat_running(true);
  s.set_daemon_pid(1);
  s.set_worker_pid(2);
  s.set_worker_port(65535);
  s.set_root_pid(0);
  s.set_exit_code(-1);
  s.mutable_ctrl_c()->set_daemon_kill_ms(0);
  s.mutable_ctrl_c()->set_fast_path(true);
  s.set_backend("claude");
  s.set_launch_mode("pty");
  s.set_repo_root("/r");
  s.add_command("a");
  s.add_command("");
  s.set_exited_at(9);
  s.set_daemon_pid_start(10);
  s.set_worker_pid_start(11);
  s.set_root_pid_start(0);
  return s;
}

// Slot i holds the reply case with field number i and slot 0 holds only a request id; our decoder
// must give variant index i and re-encode exactly the bytes the generated code wrote.
TEST(ProtoContract, RepliesDecodeAndReencodeIdentically) {
  std::vector<vrel::v1::DaemonToClient> replies(16);
  replies[1].mutable_created()->set_session_json("{}");
  *replies[2].mutable_session()->mutable_session() = generated_session();
  replies[3].mutable_live_cwds()->add_paths("/a");
  replies[3].mutable_live_cwds()->add_paths("");
  replies[4].mutable_terminated();
  *replies[5].mutable_interrupted()->mutable_session() = vrel::v1::SessionSnapshot{};
  replies[6].mutable_adopt_kill_ack()->set_accepted(3);
  replies[7].mutable_gc()->set_reply_json(R"({"gc_op":"insert_ok"})");
  replies[8].mutable_shutdown_ack()->set_pid(4294967295U);
  replies[9].mutable_error()->set_message("no");
  replies[10].mutable_reap_orphans_ack()->set_found(1);
  replies[11].mutable_metrics()->set_cpu_pct(12.5F);
  replies[12].mutable_proc_snapshot()->set_snapshot_json("{}");
  replies[13].mutable_client_lease_acquired()->set_lease_count(1);
  replies[14].mutable_client_lease_released();
  replies[15].mutable_api_session_killed()->set_session_id("k");
  replies[0].set_request_id("only-an-id");
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // Each reply except slot 0 also carries request id "r".
    if (i != 0) replies[i].set_request_id("r");
    const std::string bytes = replies[i].SerializeAsString();
    const auto decoded = decode_daemon_to_client(bytes);
    ASSERT_TRUE(decoded) << i << ": " << decoded.error();
    EXPECT_EQ(decoded->response.index(), i);
    EXPECT_EQ(encode(*decoded), bytes) << i;
  }
  // Values read back as the generated code wrote them: kind stays the raw number 2, empty and zero
  // values keep their given form, and ctrl_c holds only daemon_kill_ms and fast_path.
  const auto session = decode_daemon_to_client(replies[2].SerializeAsString());
  const SessionSnapshot& s = *std::get<SessionResponse>(session->response).session;
  EXPECT_EQ(s.kind, 2);
  EXPECT_EQ(s.name, "");
  EXPECT_EQ(s.created_at, 0U);
  EXPECT_EQ(s.background, false);
  EXPECT_EQ(s.root_pid, 0U);
  EXPECT_EQ(s.exit_code, -1);
  EXPECT_EQ(s.ctrl_c, (CtrlCProfile{.daemon_kill_ms = 0, .fast_path = true}));
  EXPECT_EQ(s.command, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(s.root_pid_start, 0U);
  // An interrupted reply whose snapshot has no fields must not report attachable.
  EXPECT_FALSE(std::get<InterruptedResponse>(decode_daemon_to_client(replies[5].SerializeAsString())->response)
                   .session->attachable);
}

}  // namespace
}  // namespace vrel_daemon::wire_quelm::proto
