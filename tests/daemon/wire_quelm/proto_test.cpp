/*
 * Pins the byte-level behaviour of the envelope codec: encode for ClientToDaemon and
 * DaemonToClient, and the decoders decode_client_to_daemon and decode_daemon_to_client, which
 * return the message or an error string. Expected bytes are written out as protobuf wire data, and
 * ld builds length-delimited fields through protozero so their length varints come out right. The
 * tests cover presence of empty and zero values, packed and unpacked repeated fields, skipping
 * unknown fields of every wire type, proto3 merge and replace, and each decoding error, including
 * the nesting limit of 100.
 */
#include "daemon/wire_quelm/proto.hpp"

#include <gtest/gtest.h>

#include <string>

#include <protozero/basic_pbf_writer.hpp>
#include <protozero/buffer_string.hpp>

namespace vrel_daemon::wire_quelm::proto {
namespace {

using namespace std::string_literals;

// A length-delimited field: its key byte as written in the vectors, then the length and
// the body (protozero writes the length varint).
std::string ld(char key, const std::string& body) {
  std::string out;
  protozero::basic_pbf_writer<std::string> writer{out};
  // key >> 3 is the field number. add_bytes writes wire type 2, so the check holds only for a key
  // with wire type 2 and a field number below 16, whose key fits one byte; 0x3a, for example,
  // gives field 7.
  writer.add_bytes(static_cast<std::uint32_t>(static_cast<unsigned char>(key)) >> 3U, body);
  EXPECT_EQ(out.front(), key);
  return out;
}

// Field 17 of a session snapshot (ctrl_c) holding `body`.
std::string ctrl_c_field(const std::string& body) {
  std::string out;
  protozero::basic_pbf_writer<std::string> writer{out};
  // Field 17 needs the two-byte key 0x8a 0x01, which ld cannot take as a single char.
  writer.add_bytes(17, body);
  return out;
}

// 0xa2 0x06 is the varint 802, that is field 100 (802 >> 3) with wire type 2, and 0x0e is the
// length 14 of the text.
const std::string kDaemonRequestId = "\xa2\x06\x0e"s + "daemon-request";  // field 100, wire type 2

// Each case is checked twice, with the request id appended at the end and with an empty id that is
// left out; decoding must give back the same message.
TEST(ProtoClientToDaemon, EveryCaseEncodesToItsBytes) {
  const std::string insert_json =
      R"({"gc_op":"insert","kind":"worktree","path":"/a","repo_root":null,"branch":null,"agent_id":null,"created_unix":1})";
  struct Case {
    const char* name;
    ClientToDaemon::Request request;
    std::string bytes;  // without the request id
  };
  // A zero cli_pid is still written (0x08 0x00) and an empty profile stays as 0x12 0x00, while an
  // empty session id is dropped. The pids 1 and 300 are packed as 0x01 0xac 0x02, 300 being 0x2c +
  // 2 * 128. An absent reason is dropped but an empty one is kept, and a zero proc_snapshot value
  // is dropped, leaving an empty message.
  const Case cases[] = {
      {"create", CreateRequest{"{}"}, ld('\x0a', ld('\x0a', "{}"))},
      {"session", SessionRequest{"s"}, "\x12\x03\x0a\x01s"s},
      {"list_live_cwds", ListLiveCwdsRequest{}, "\x1a\x00"s},
      {"terminate", TerminateRequest{"t"}, "\x22\x03\x0a\x01t"s},
      {"interrupt", InterruptRequest{"i", CtrlCProfile{.cli_pid = 0}}, "\x2a\x07\x0a\x01i\x12\x02\x08\x00"s},
      {"interrupt, empty profile", InterruptRequest{"", CtrlCProfile{}}, "\x2a\x02\x12\x00"s},
      {"interrupt, fast path", InterruptRequest{"", CtrlCProfile{.daemon_kill_ms = 300, .fast_path = true}},
       "\x2a\x07\x12\x05\x48\xac\x02\x50\x01"s},
      {"adopt_kill", AdoptKillRequest{{1, 300}, std::nullopt}, "\x32\x05\x0a\x03\x01\xac\x02"s},
      {"adopt_kill, empty reason", AdoptKillRequest{{}, ""}, "\x32\x02\x12\x00"s},
      {"gc", GcRequest{insert_json}, ld('\x3a', ld('\x0a', insert_json))},
      {"shutdown", ShutdownRequest{}, "\x42\x00"s},
      {"shutdown, all present", ShutdownRequest{"", ProcessIdentity{0, 0}}, "\x42\x04\x0a\x00\x12\x00"s},
      {"reap_orphans", ReapOrphansRequest{}, "\x4a\x00"s},
      {"metrics", MetricsRequest{}, "\x52\x00"s},
      {"proc_snapshot, 0", ProcSnapshotRequest{0}, "\x5a\x00"s},
      {"proc_snapshot", ProcSnapshotRequest{300}, "\x5a\x03\x08\xac\x02"s},
      {"acquire_client_lease, zeros", AcquireClientLeaseRequest{ProcessIdentity{0, 0}}, "\x62\x02\x0a\x00"s},
      {"acquire_client_lease", AcquireClientLeaseRequest{ProcessIdentity{1, 2}}, "\x62\x06\x0a\x04\x08\x01\x10\x02"s},
      {"release_client_lease", ReleaseClientLeaseRequest{ProcessIdentity{0, 5}}, "\x6a\x04\x0a\x02\x10\x05"s},
      {"api_session_kill", ApiSessionKillRequest{"k"}, "\x72\x03\x0a\x01k"s},
  };
  for (const auto& c : cases) {
    const ClientToDaemon message{c.request, "daemon-request"};
    EXPECT_EQ(encode(message), c.bytes + kDaemonRequestId) << c.name;
    EXPECT_EQ(encode(ClientToDaemon{c.request, ""}), c.bytes) << c.name;
    const auto back = decode_client_to_daemon(encode(message));
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(*back, message) << c.name;
  }
  // A message with no case and no id encodes to nothing.
  EXPECT_EQ(encode(ClientToDaemon{}), "");
}

// The same pids come first packed in one length-delimited field 1 (0x0a) and then as two varint
// fields (0x08 each); both must decode to {1, 300}.
TEST(ProtoClientToDaemon, RepeatedUint32ReadPackedOrNot) {
  const auto packed = decode_client_to_daemon("\x32\x05\x0a\x03\x01\xac\x02"s);
  const auto unpacked = decode_client_to_daemon("\x32\x05\x08\x01\x08\xac\x02"s);
  ASSERT_TRUE(packed && unpacked);
  EXPECT_EQ(std::get<AdoptKillRequest>(packed->request).pids, (std::vector<std::uint32_t>{1, 300}));
  EXPECT_EQ(*packed, *unpacked);
}

// Envelope field 2 holding a session reply whose own field 2 holds the snapshot fields.
std::string session_bytes(const std::string& fields) { return ld('\x12', ld('\x12', fields)); }  // session reply

TEST(ProtoDaemonToClient, DecodesEveryCase) {
  struct Case {
    const char* name;
    std::string bytes;
    DaemonToClient::Response expected;
  };
  // The session reply carries its snapshot either as JSON text or as a message. The message case
  // sets attachable to false explicitly, a port of 70000 that this layer keeps as a plain number,
  // and a profile with only cli_pid.
  SessionResponse with_json;
  with_json.session_json = "{}";
  SessionResponse with_message;
  with_message.session = SessionSnapshot{.id = "s", .kind = 2, .attachable = false, .worker_port = 70000,
                                         .ctrl_c = CtrlCProfile{.cli_pid = 7}, .command = {"a", "b"}};
  // In the snapshot bytes, 0x40 0x00 is field 8 set to 0, 0x70 0xf0 0xa2 0x04 is field 14 set to
  // 112 + 34 * 128 + 4 * 16384 = 70000, 0x8a 0x01 starts field 17, and each 0xaa 0x01 starts a
  // field 21 command string.
  const Case cases[] = {
      {"created", "\x0a\x04\x0a\x02{}"s, CreatedResponse{{"{}", std::nullopt}}},
      {"session json", "\x12\x04\x0a\x02{}"s, with_json},
      {"session message",
       session_bytes("\x0a\x01s\x10\x02\x40\x00\x70\xf0\xa2\x04\x8a\x01\x02\x08\x07\xaa\x01\x01\x61\xaa\x01\x01\x62"s),
       with_message},
      {"live_cwds", "\x1a\x06\x0a\x01/\x0a\x01x"s, LiveCwdsResponse{{"/", "x"}}},
      {"terminated", "\x22\x00"s, TerminatedResponse{}},
      {"interrupted", "\x2a\x00"s, InterruptedResponse{}},
      {"adopt_kill_ack", "\x32\x02\x08\x05"s, AdoptKillAckResponse{5}},
      {"gc", "\x3a\x04\x0a\x02{}"s, GcResponse{"{}"}},
      {"shutdown_ack", "\x42\x02\x08\x09"s, ShutdownAckResponse{9}},
      {"error", "\x4a\x04\x0a\x02no"s, ErrorResponse{"no"}},
      {"reap_orphans_ack", "\x52\x04\x08\x01\x10\x02"s, ReapOrphansAckResponse{1, 2}},
      {"metrics", "\x5a\x07\x08\x03\x15\x00\x00\x48\x41"s, MetricsResponse{3, 12.5F}},
      {"proc_snapshot", "\x62\x04\x0a\x02[]"s, ProcSnapshotResponse{"[]"}},
      {"client_lease_acquired", "\x6a\x02\x08\x01"s, ClientLeaseAcquiredResponse{1}},
      {"client_lease_released", "\x72\x02\x08\x02"s, ClientLeaseReleasedResponse{2}},
      {"api_session_killed", "\x7a\x03\x0a\x01k"s, ApiSessionKilledResponse{"k"}},
  };
  for (const auto& c : cases) {
    // The request id is appended as field 100 to every case, and decoding the re-encoded result
    // must give it back unchanged.
    const auto decoded = decode_daemon_to_client(c.bytes + "\xa2\x06\x02id"s);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->response, c.expected) << c.name;
    EXPECT_EQ(decoded->request_id, "id") << c.name;
    EXPECT_EQ(decode_daemon_to_client(encode(*decoded)), decoded) << c.name;
  }
}

TEST(ProtoDaemonToClient, MetricsCarriesAFixed32Float) {
  // cpu_pct goes as field 2 with wire type 5 (key 0x15), four little-endian bytes of the IEEE
  // float 1.0; the zero first field is left out, so the body is five bytes.
  const std::string bytes = encode(DaemonToClient{MetricsResponse{0, 1.0F}, ""});
  EXPECT_EQ(bytes, "\x5a\x05\x15\x00\x00\x80\x3f"s);
}

TEST(ProtoDaemonToClient, SkipsWhatItDoesNotKnow) {
  // Unknown fields of each wire type go before and after the shutdown ack: 0xf8 0x07 is 1016,
  // field 127 as a varint; a group at field 127 opens with 0xfb 0x07 and closes with 0xfc 0x07;
  // 0xc0 0xb8 0x02 is 40000, field 5000. All are skipped, and empty input decodes to a message
  // with no case.
  const std::string unknown =
      "\xf8\x07\x01"s                       // field 127, varint
      "\xf9\x07\x01\x02\x03\x04\x05\x06\x07\x08"s  // fixed64
      "\xfd\x07\x01\x02\x03\x04"s           // fixed32
      "\xfa\x07\x01x"s                      // length-delimited
      "\xfb\x07\x08\x01\xfc\x07"s           // a group holding a varint
      "\xc0\xb8\x02\x01"s;                  // field 5000 (above the reserved-looking range)
  const auto decoded = decode_daemon_to_client(unknown + "\x42\x02\x08\x09"s + unknown);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->response, DaemonToClient::Response{ShutdownAckResponse{9}});
  EXPECT_TRUE(decode_daemon_to_client(""));
}

TEST(ProtoDaemonToClient, MergesAndReplacesLikeProto3) {
  // The same message case twice merges; another case replaces it; the last scalar wins.
  const auto merged = decode_daemon_to_client("\x52\x02\x08\x01\x52\x02\x10\x02"s);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->response, DaemonToClient::Response(ReapOrphansAckResponse{1, 2}));
  // The shutdown_ack replaces the reap_orphans_ack, and the second shutdown_ack merges into the
  // first, its pid 10 overwriting 9.
  const auto replaced = decode_daemon_to_client("\x52\x02\x08\x01\x42\x02\x08\x09\x42\x02\x08\x0a"s);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->response, DaemonToClient::Response{ShutdownAckResponse{10}});
}

std::string nested_groups(int depth) {
  std::string out;
  // 0x9b 0x06 is 795, field 99 with wire type 3 (start group), and 0x9c 0x06 is 796, the matching
  // end group; depth groups open and then close in reverse order.
  for (int i = 0; i < depth; ++i) out += "\x9b\x06"s;  // field 99, start group
  for (int i = 0; i < depth; ++i) out += "\x9c\x06"s;  // field 99, end group
  return out;
}

TEST(ProtoDaemonToClient, DecodingErrors) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* fragment;
  };
  // Each input must fail with an error containing its fragment. The key 0x80 0x80 0x80 0x80 0x10
  // is 2^32; wire type 7 is caught inside the error reply's body; field 7 (gc) sent as a varint is
  // refused; an error message holding byte 0xff is not UTF-8.
  const Case cases[] = {
      {"varint of eleven bytes", "\x08\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"s, "ten bytes"},
      {"key of eleven bytes", "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"s, "ten bytes"},
      {"wire type 6", "\x0e"s, "wire type value 6"},
      {"wire type 7", "\x4a\x01\x0f"s, "wire type value 7"},
      {"field number 0", "\x02\x00"s, "field number 0"},
      {"key beyond 32 bits", "\x80\x80\x80\x80\x10\x00"s, "32 bits"},
      {"length beyond the data", "\x3a\x05\x0a\x03{}"s, "beyond the data"},
      {"length beyond an inner message", "\x3a\x02\x0a\x05"s, "beyond the data"},
      {"truncated varint", "\x42\x02\x08\x80"s, "end of data"},
      {"truncated fixed32", "\x5a\x04\x15\x00\x00\x48"s, "beyond the data"},
      {"end group without start", "\x0c"s, "end-group"},
      {"group without end", "\x9b\x06\x08\x01"s, "end of data"},
      {"mismatched group end", "\x9b\x06\x0c"s, "does not match"},
      {"known field, wrong wire type", "\x38\x01"s, "invalid wire type 0 for field 7"},
      {"string not UTF-8", "\x4a\x03\x0a\x01\xff"s, "UTF-8"},
      {"groups nested 101 deep", nested_groups(101), "recursion limit"},
      {"groups nested 98 deep inside a session's profile", session_bytes(ctrl_c_field(nested_groups(98))),
       "recursion limit"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_daemon_to_client(c.bytes);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_NE(decoded.error().find(c.fragment), std::string::npos) << c.name << ": " << decoded.error();
  }
  // Groups and nested messages count toward one limit of 100: 100 groups at the top decode and 101
  // fail. Inside the envelope, the session reply, the snapshot and the ctrl_c message take three
  // levels, so 97 groups pass and 98 fail.
  EXPECT_TRUE(decode_daemon_to_client(nested_groups(100)));
  EXPECT_TRUE(decode_daemon_to_client(session_bytes(ctrl_c_field(nested_groups(97)))));
}

}  // namespace
}  // namespace vrel_daemon::wire_quelm::proto
