/*
 * Tests the frame lane, which sends one daemon request as a procvane frame, and the stderr notes
 * printed when a broker refuses adoption. A FakeDaemon in the state folder records the frames it
 * receives as hex lines, which received_frames decodes. FakeBroker listens on the per-user broker
 * socket under a private TMPDIR and answers a single hello. Each lane test builds a Lane that
 * unsets the procvane variables. It then checks whether try_send_via_frame_lane reports a handled
 * reply and what reached the daemon or the broker.
 */
#include "daemon/rp_broker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

#include "daemon/wire_quelm/daemon_msgs.hpp"
#include "daemon/wire_quelm/proto.hpp"
#include "platform/machine_id.hpp"
#include "procvane/endpoint.hpp"
#include "procvane/frame.hpp"
#include "support/fake_daemon.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace {

// A Refused adopt error carrying the given code, the only kind adopt_miss_note turns into a note.
procvane::AdoptError refused(std::uint32_t code) {
  return procvane::AdoptError{procvane::AdoptErrorKind::Refused, code, "refused"};
}

TEST(AdoptMissNote, EachRefusalCodeHasItsNote) {
  // Codes 1, 2, 4, 5 and 8 get their own wording, and only 1 adds an upgrade hint; the other codes
  // name their enum value. Every note ends with the TCP fallback.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "[vrel] note: broker refused vrel (code Unspecified). Falling back to TCP."},
      {1, "[vrel] note: broker refused vrel (version unsupported); upgrade procvane. Falling back to TCP."},
      {2, "[vrel] note: broker has no vrel.servicedef (service unknown). Falling back to TCP."},
      {3, "[vrel] note: broker refused vrel (code ErrorBackendSpawnFailed). Falling back to TCP."},
      {4, "[vrel] note: broker rate-limited vrel. Falling back to TCP."},
      {5, "[vrel] note: broker is shutting down. Falling back to TCP."},
      {6, "[vrel] note: broker refused vrel (code ErrorPeerRejected). Falling back to TCP."},
      {7, "[vrel] note: broker refused vrel (code ErrorInternal). Falling back to TCP."},
      {8, "[vrel] note: broker refused vrel (daemon version blocked). Falling back to TCP."},
      {9, "[vrel] note: broker refused vrel (code ErrorFdPressure). Falling back to TCP."},
  };
  for (const auto& [code, note] : cases) {
    EXPECT_EQ(vrel_daemon::rp_broker::errors::adopt_miss_note(refused(code)), std::string(note)) << code;
  }
}

TEST(AdoptMissNote, OtherFailuresAreSilent) {
  for (const auto kind : {procvane::AdoptErrorKind::Disabled, procvane::AdoptErrorKind::Unreachable,
                          procvane::AdoptErrorKind::Protocol, procvane::AdoptErrorKind::TimedOut,
                          procvane::AdoptErrorKind::Io}) {
    // Kinds other than Refused print nothing, even when a code is set.
    EXPECT_FALSE(vrel_daemon::rp_broker::errors::adopt_miss_note(procvane::AdoptError{kind, 2, "x"}));
  }
}

// ---- the lane against a stand-in daemon and broker --------------------------------------

using namespace std::chrono_literals;
using test_support::FakeDaemon;
using test_support::ScopedEnv;
using test_support::ScratchDir;

// Turns each pair of hex digits into one byte; an odd trailing digit is dropped, and a pair that
// is not hex makes stoi throw.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// The frame bodies the stand-in daemon received.
std::vector<procvane::Envelope> received_frames(const std::string& record) {
  std::vector<procvane::Envelope> frames;
  for (const std::string& line : test_support::recorded_requests(record)) {
    // Only lines that start with "frame " carry a body; other recorded lines, and bodies that do
    // not decode, are skipped.
    if (line.rfind("frame ", 0) != 0) continue;
    auto envelope = procvane::decode_envelope(unhex(line.substr(6)));
    if (envelope) frames.push_back(*envelope);
  }
  return frames;
}

// A broker on the current user's broker socket (under a private TMPDIR) that answers
// one hello with `reply` (a hello reply payload) or, when `reply` is empty, never.
class FakeBroker {
 public:
  // TMPDIR stays set for the broker's whole life so the client computes the same socket path; if
  // any step fails, ready() stays false and no thread starts.
  FakeBroker(const ScratchDir& dir, std::string reply) : tmpdir_("TMPDIR", dir.path()) {
    const auto uuid = platform::platform_uuid();
    if (!uuid) return;
    const auto path = procvane::broker_socket_path(::getuid(), *uuid, dir.path());
    if (!path) return;
    // Makes the .rp-<uid> folder in the scratch dir before listening on the path.
    dir.make_dir(".rp-" + std::to_string(::getuid()));
    auto listener = platform::listen_local(*path);
    if (!listener) return;
    ready_ = true;
    // The thread owns the listener and the reply, and every wait shares one three-second deadline,
    // so joining it ends within about that time.
    thread_ = std::thread([this, fd = std::move(*listener), reply = std::move(reply)]() mutable {
      const auto deadline = platform::SteadyClock::now() + 3s;
      auto connection = platform::accept_connection(fd.get(), deadline);
      if (!connection) return;
      auto body = procvane::read_frame(connection->get(), deadline);
      if (!body) return;
      if (auto envelope = procvane::decode_envelope(*body)) hello_ = std::move(*envelope);
      // With no reply, it holds the connection open by waiting for a byte, so the client runs into
      // its hello timeout rather than a closed socket.
      if (reply.empty()) {
        char byte;
        (void)platform::receive_some(connection->get(), &byte, 1, deadline);
        return;
      }
      // A response with request_id 1 answers the hello, which the client sends with id 1, as
      // BrokerNegotiatesTheSessionsPipe checks.
      procvane::Envelope answer;
      answer.kind = procvane::kResponse;
      answer.request_id = 1;
      answer.payload = reply;
      (void)procvane::write_frame(connection->get(), procvane::encode_envelope(answer), deadline);
    });
  }
  ~FakeBroker() {
    // Joining here means tmpdir_, destroyed after this body, restores TMPDIR only once the thread
    // is done.
    if (thread_.joinable()) thread_.join();
  }

  [[nodiscard]] bool ready() const { return ready_; }
  // The hello frame received (after the exchange has ended).
  std::optional<procvane::Envelope> hello() {
    // Joining first makes reading hello_ from this thread free of a race with the broker thread.
    if (thread_.joinable()) thread_.join();
    return hello_;
  }

 private:
  ScopedEnv tmpdir_;
  bool ready_ = false;
  std::thread thread_;
  std::optional<procvane::Envelope> hello_;
};

// A hello reply whose field 1 is a nested message carrying the pipe path in its field 3.
std::string negotiated(const std::string& pipe) {
  std::string inner;
  protozero::pbf_writer(inner).add_string(3, pipe);
  std::string out;
  protozero::pbf_writer(out).add_message(1, inner);
  return out;
}

// A hello reply whose field 2 is a nested message with a text in field 1 and the refusal code as
// an enum in field 4.
std::string refused_with(std::uint32_t code) {
  std::string inner;
  protozero::pbf_writer writer(inner);
  writer.add_string(1, "no");
  writer.add_enum(4, static_cast<std::int32_t>(code));
  std::string out;
  protozero::pbf_writer(out).add_message(2, inner);
  return out;
}

// An identity file whose direct endpoint is `path`.
std::string identity_naming(const std::string& path) {
  return R"({"pid":1,"exe_path":"/x","exe_sha256":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
         R"("boot_id":"b","ipc_endpoint":{"namespace_id":"n","path":")" +
         path + R"("},"started_at_unix_ms":1})";
}

// A request as the client sends it on this lane, and the frame payload that carries it.
const vrel_daemon::types::DaemonRequest kMetrics{vrel_daemon::types::DaemonRequest::Metrics{}};

// Encodes kMetrics with client id cli-<pid> so it can be compared byte for byte with the payload
// the daemon received; gives an empty string if conversion fails.
std::string encoded_request() {
  auto message = vrel_daemon::wire_quelm::daemon_msgs::daemon_request_to_proto(
      kMetrics, "cli-" + std::to_string(::getpid()));
  return message ? vrel_daemon::wire_quelm::proto::encode(*message) : std::string();
}

platform::Folder folder(const std::string& path) {
  auto opened = platform::Folder::open(path);
  if (!opened) {
    // Reports the path and error, then aborts, since no test can go on without the folder.
    ADD_FAILURE() << path << ": " << opened.error().message;
    std::abort();
  }
  return std::move(*opened);
}

bool sent(const std::string& state_dir) {
  // True only when the lane got and accepted a reply; skipped, refused and mismatched replies all
  // give false.
  return vrel_daemon::rp_broker::try_send_via_frame_lane(folder(state_dir), kMetrics).has_value();
}

// Scratch paths for the state folder, the daemon socket and the request record, with both procvane
// variables unset while the Lane lives.
struct Lane {
  ScratchDir dir;
  std::string state = dir.path() + "/state";
  std::string socket = dir.path() + "/d.sock";
  std::string record = dir.path() + "/requests";
  ScopedEnv no_disable{"PROCVANE_DISABLE", nullptr};
  ScopedEnv no_timeout{"PROCVANE_BROKER_CLIENT_TIMEOUT_MS", nullptr};
};

TEST(FrameLane, DirectSocketCarriesOneRequestFrame) {
  Lane lane;
  FakeDaemon daemon(lane.state, {"--socket", lane.socket, "--record", lane.record});
  ASSERT_TRUE(sent(lane.state));
  const auto frames = received_frames(lane.record);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].envelope_version, 1u);
  EXPECT_EQ(frames[0].kind, procvane::kRequest);
  EXPECT_EQ(frames[0].payload_protocol, 31820u);
  // The single request on the direct socket carries request id 1.
  EXPECT_EQ(frames[0].request_id, 1u);
  EXPECT_EQ(frames[0].payload, encoded_request());
  // The body starts with envelope_version 1 and payload_protocol 31820.
  const auto lines = test_support::recorded_requests(lane.record);
  EXPECT_EQ(lines[0].substr(0, 6 + 12), "frame 080118ccf801");
}

TEST(FrameLane, ReplyFramesThatDoNotAnswerTheRequestAreNotHandled) {
  // In each mode the fake daemon answers wrongly or hangs up; none of these may count as a handled
  // reply.
  for (const char* mode : {"wrong-id", "wrong-protocol", "kind-request", "close"}) {
    Lane lane;
    FakeDaemon daemon(lane.state, {"--socket", lane.socket, "--frame-reply", mode});
    EXPECT_FALSE(sent(lane.state)) << mode;
  }
}

TEST(FrameLane, DisabledOrWithoutIdentityTheLaneIsSkipped) {
  Lane lane;
  FakeDaemon daemon(lane.state, {"--socket", lane.socket, "--record", lane.record});
  {
    // PROCVANE_DISABLE=1 turns the lane off before any identity is read, so adopt_settings gives
    // nothing.
    ScopedEnv disable("PROCVANE_DISABLE", "1");
    EXPECT_FALSE(vrel_daemon::rp_broker::adopt_settings(folder(lane.state)));
    EXPECT_FALSE(sent(lane.state));
  }
  {
    // Any other value: the identity is read, then adoption is refused locally, silently.
    ScopedEnv disable("PROCVANE_DISABLE", "0");
    EXPECT_TRUE(vrel_daemon::rp_broker::adopt_settings(folder(lane.state)));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sent(lane.state));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  // Neither attempt reached the daemon: no frame was recorded.
  EXPECT_TRUE(received_frames(lane.record).empty());
  ::unlink((lane.state + "/daemon-identity.json").c_str());
  EXPECT_FALSE(sent(lane.state));
}

TEST(FrameLane, BrokerNegotiatesTheSessionsPipe) {
  Lane lane;
  FakeDaemon daemon(lane.state, {"--socket", lane.socket, "--record", lane.record});
  // The identity names a socket nobody listens on: the broker has to step in.
  lane.dir.write_file("state/daemon-identity.json", identity_naming(lane.dir.path() + "/gone.sock"));
  // The broker negotiates the fake daemon's real socket, so the request still lands there.
  FakeBroker broker(lane.dir, negotiated(lane.socket));
  if (!broker.ready()) GTEST_SKIP() << "no machine id for the broker's socket name";
  ASSERT_TRUE(sent(lane.state));
  const auto hello = broker.hello();
  ASSERT_TRUE(hello);
  // The hello carries payload_protocol 0 and request id 1, unlike the request frames, which carry
  // 31820.
  EXPECT_EQ(hello->payload_protocol, 0u);
  EXPECT_EQ(hello->request_id, 1u);
  procvane::Hello expected;
  expected.service_name = "vrel";
  expected.client_version = "2.8.5";
  expected.client_pid = static_cast<std::uint32_t>(::getpid());
  expected.kit_name = "procvane";
  expected.kit_version = "4.9.0";
  // The encoded hello must match field for field, including this process's pid.
  EXPECT_EQ(hello->payload, procvane::encode_hello(expected));
  const auto frames = received_frames(lane.record);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, encoded_request());
}

TEST(FrameLane, BrokerRefusalIsNotedAndNotHandled) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {2, "[vrel] note: broker has no vrel.servicedef (service unknown). Falling back to TCP.\n"},
      {6, "[vrel] note: broker refused vrel (code ErrorPeerRejected). Falling back to TCP.\n"},
  };
  // Each refusal prints its note exactly once, ending in a newline, and the send reports not
  // handled.
  for (const auto& [code, note] : cases) {
    Lane lane;
    // No daemon runs and the identity names a missing socket, so only the broker path is open.
    lane.dir.write_file("state/daemon-identity.json", identity_naming("/nonexistent/d.sock"));
    FakeBroker broker(lane.dir, refused_with(code));
    if (!broker.ready()) GTEST_SKIP() << "no machine id for the broker's socket name";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sent(lane.state));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), note);
  }
}

TEST(FrameLane, SilentBrokerCostsTheConfiguredTime) {
  Lane lane;
  lane.dir.write_file("state/daemon-identity.json", identity_naming("/nonexistent/d.sock"));
  // Spaces around the number are accepted, so the hello timeout becomes 200ms.
  ScopedEnv timeout("PROCVANE_BROKER_CLIENT_TIMEOUT_MS", " 200 ");
  FakeBroker broker(lane.dir, "");
  if (!broker.ready()) GTEST_SKIP() << "no machine id for the broker's socket name";
  const auto began = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(sent(lane.state));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const auto spent = std::chrono::steady_clock::now() - began;
  // At least the configured 200ms but far below the 30000ms default, showing the variable was
  // used.
  EXPECT_GE(spent, 200ms);
  EXPECT_LT(spent, 2s);
}

TEST(AdoptSettings, HelloTimeoutFromTheEnvironment) {
  const std::pair<const char*, std::chrono::milliseconds> cases[] = {
      {nullptr, 30000ms}, {"1500", 1500ms}, {" 250\n", 250ms}, {"0", 30000ms}, {"fast", 30000ms}, {"-5", 30000ms}};
  for (const auto& [value, expected] : cases) {
    ScopedEnv timeout("PROCVANE_BROKER_CLIENT_TIMEOUT_MS", value);
    procvane::AdoptSettings settings;
    procvane::apply_environment(settings);
    EXPECT_EQ(settings.hello_timeout, expected) << (value ? value : "(unset)");
  }
}

}  // namespace
