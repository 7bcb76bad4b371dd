/*
 * Checks the conversions between the daemon's typed requests and responses and the quelm envelope
 * messages. Each request goes through daemon_request_to_proto into a proto::ClientToDaemon. Its
 * oneof index must equal the case's field number, and it must come back unchanged through
 * proto::encode and decode_client_to_daemon; encode_daemon_request_quelm is checked down to its
 * bytes. Responses go the other way: decode_daemon_response takes a FramePayload tagged
 * kPayloadProtocolVrel, holding envelope bytes, or kPayloadProtocolVrjs, holding JSON text, and
 * results are compared through types::diagnostic. The error cases pin the exact WireError
 * messages.
 */
#include "daemon/wire_quelm/daemon_msgs.hpp"

#include <gtest/gtest.h>

#include <string>

#include "daemon/wire_quelm/session.hpp"

namespace vrel_daemon::wire_quelm::daemon_msgs {
namespace {

using namespace std::string_literals;
using types::DaemonRequest;
using types::DaemonResponse;

// Builds one request per variant alternative, and kCaseField relies on index i here being the i-th
// alternative of DaemonRequest::Value; the default branch serves index 13, the last one the loops
// reach.
DaemonRequest request_case(std::size_t index) {
  using R = DaemonRequest;
  switch (index) {
    case 0: return {R::Create{}};
    case 1: return {R::Session{"s"}};
    case 2: return {R::ListLiveCwds{}};
    case 3: return {R::Terminate{"t"}};
    case 4: return {R::ApiSessionKill{"k"}};
    case 5: return {R::Interrupt{"i", types::CtrlCProfile{}}};
    case 6: return {R::AdoptKill{{3, 4}, "r"}};
    case 7: return {R::Gc{types::GcOp{types::GcOp::ListRepoVisits{}}}};
    case 8: return {R::Shutdown{"2.8.5", process_identity::ProcessIdentity{1, 2}}};
    case 9: return {R::ReapOrphans{}};
    case 10: return {R::Metrics{}};
    case 11: return {R::ProcSnapshot{9}};
    case 12: return {R::AcquireClientLease{{0, 0}}};
    default: return {R::ReleaseClientLease{{5, 6}}};
  }
}

// The envelope's case for each request, by field number.
constexpr std::size_t kCaseField[] = {1, 2, 3, 4, 14, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// The proto request variant's index equals its oneof field number, so comparing index() against
// kCaseField checks the chosen case; ApiSessionKill, fifth in the variant, sits at field 14. The
// encode and decode round trip must then return an equal message with the request id kept.
TEST(DaemonRequestToProto, EveryRequestTakesTheCaseOfItsName) {
  for (std::size_t i = 0; i < std::variant_size_v<DaemonRequest::Value>; ++i) {
    const auto message = daemon_request_to_proto(request_case(i), "cli-42");
    ASSERT_TRUE(message) << i;
    EXPECT_EQ(message->request.index(), kCaseField[i]) << request_case(i).op();
    EXPECT_EQ(message->request_id, "cli-42");
    const auto back = proto::decode_client_to_daemon(proto::encode(*message));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *message) << request_case(i).op();
  }
}

// Create and Gc carry their operands as JSON text, Interrupt always writes its Ctrl-C profile even
// when it holds only defaults, and empty identities stay present on the wire.
TEST(DaemonRequestToProto, CarriesJsonTextsAndPresence) {
  const auto create = daemon_request_to_proto(request_case(0), "");
  EXPECT_EQ(std::get<proto::CreateRequest>(create->request).spec_json, *types::to_json_text(types::WorkerLaunchSpec{}));
  const auto gc = daemon_request_to_proto(request_case(7), "");
  EXPECT_EQ(std::get<proto::GcRequest>(gc->request).payload_json, R"({"gc_op":"list_repo_visits"})");
  const auto interrupt = daemon_request_to_proto(request_case(5), "");
  EXPECT_TRUE(std::get<proto::InterruptRequest>(interrupt->request).ctrl_c);  // always written
  // A Shutdown with no version and no identity encodes as field 8 (key 0x42) with length zero, and
  // nothing follows because an empty request id is left out.
  const auto shutdown = daemon_request_to_proto({DaemonRequest::Shutdown{}}, "");
  EXPECT_EQ(proto::encode(*shutdown), "\x42\x00"s);
  // The identity {0, 0} is still written: field 12 (key 0x62) of length 2 holding field 1 (0x0a)
  // as an empty message, since the zeros inside it are omitted.
  const auto lease = daemon_request_to_proto(request_case(12), "");
  EXPECT_EQ(proto::encode(*lease), "\x62\x02\x0a\x00"s);

  // Byte 0xff is not valid UTF-8, so turning the launch spec into JSON text fails and the
  // conversion reports a Json-kind WireError carrying the JSON library's message.
  types::WorkerLaunchSpec bad;
  bad.plan.graphics.image_path = "\xff";
  const auto failed = daemon_request_to_proto({DaemonRequest::Create{bad}}, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), WireError::Kind::Json);
  EXPECT_EQ(failed.error().message(), "json conversion failed: path contains invalid UTF-8 characters");
}

// The expected bytes are field 7 (key 0x3a) wrapping field 1 (0x0a) with the operation's JSON,
// then the request id as field 100 (0xa2 0x06) of length 14. Each length is written as one byte,
// which is right only below 128, hence the ASSERT_LT; a 100-byte JSON, for example, gives lengths
// 102 and 100.
TEST(EncodeDaemonRequestQuelm, TheInsertAsTheHookSendsIt) {
  const types::GcOp insert{types::GcOp::Insert{"sibling-clone", "/src/lib", std::nullopt, std::nullopt, std::nullopt, 5}};
  const auto payload = encode_daemon_request_quelm({DaemonRequest::Gc{insert}}, "daemon-request");
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->payload_protocol, 0x5652454CU);
  const std::string json = types::to_json_text(insert);
  ASSERT_LT(json.size() + 2, 128U);
  const std::string expected = "\x3a"s + static_cast<char>(json.size() + 2) + "\x0a"s + static_cast<char>(json.size()) +
                               json + "\xa2\x06\x0e"s + "daemon-request";
  EXPECT_EQ(payload->bytes, expected);
  // With an empty request id only the empty ListLiveCwds message at field 3 remains.
  EXPECT_EQ(encode_daemon_request_quelm({DaemonRequest::ListLiveCwds{}}, "")->bytes, "\x1a\x00"s);
}

// One response per alternative, using edge values such as the largest 16-bit port, a negative exit
// code and a Ctrl-C profile whose only field is a zero pid.
DaemonResponse response_case(std::size_t index) {
  using S = DaemonResponse;
  const types::SessionSnapshot session{.id = "s", .kind = types::SessionKind::Subprocess, .command = {"x"},
                                       .attachable = false, .worker_port = 65535, .exit_code = -9,
                                       .ctrl_c = types::CtrlCProfile{.cli_pid = 0}};
  types::ProcTreeSnapshot tree;
  tree.rows.push_back(types::ProcRow{.pid = 1, .originator = "o", .cpu_pct = 0.5F, .tier = types::ProcTier::Warm});
  switch (index) {
    case 0: return {S::Created{session}};
    case 1: return {S::Session{session}};
    case 2: return {S::LiveCwds{{"/a"}}};
    case 3: return {S::Terminated{session}};
    case 4: return {S::ApiSessionKilled{"k"}};
    case 5: return {S::Interrupted{session}};
    case 6: return {S::AdoptKillAck{3}};
    case 7: return {S::Gc{types::GcReply{types::GcReply::Error{"e"}}}};
    case 8: return {S::ShutdownAck{7}};
    case 9: return {S::ReapOrphansAck{1, 2}};
    case 10: return {S::Metrics{3, 0.25F}};
    case 11: return {S::ProcSnapshot{tree}};
    case 12: return {S::ClientLeaseAcquired{4}};
    case 13: return {S::ClientLeaseReleased{5}};
    default: return {S::Error{"boom"}};
  }
}

// Each response is encoded with daemon_response_to_proto and must decode to the same diagnostic
// text; its JSON form is then sent under kPayloadProtocolVrjs followed by a blank, tab, CR and LF,
// which the decoder must accept.
TEST(DecodeDaemonResponse, EveryResponseRoundTripsThroughTheEnvelope) {
  for (std::size_t i = 0; i < std::variant_size_v<DaemonResponse::Value>; ++i) {
    const DaemonResponse response = response_case(i);
    const FramePayload payload{kPayloadProtocolVrel, proto::encode(daemon_response_to_proto(response, "r"))};
    const auto back = decode_daemon_response(payload);
    ASSERT_TRUE(back) << response.op() << ": " << back.error().message();
    EXPECT_EQ(types::diagnostic(*back), types::diagnostic(response));
    // The same response as JSON text under "VRJS".
    const FramePayload json{kPayloadProtocolVrjs, json_record::dump_compact(types::to_json(response)) + " \t\r\n"};
    const auto from_json = decode_daemon_response(json);
    ASSERT_TRUE(from_json) << from_json.error().message();
    EXPECT_EQ(types::diagnostic(*from_json), types::diagnostic(response));
  }
}

// One failing payload: the message is compared exactly unless prefix is set, in which case it must
// start the actual message and more text must follow.
struct ErrorCase {
  const char* name;
  FramePayload payload;
  const char* message;  // exact, or a prefix when `prefix`
  bool prefix = false;
};

// Wraps snapshot fields as field 2 of the session reply and that as field 2 of the envelope. Each
// length is a single byte, so the fields must stay at most 125 bytes; three bytes of fields, for
// example, give an inner length 3 and an outer length 5.
std::string session_reply(const std::string& snapshot_fields) {
  const std::string snapshot = "\x12"s + static_cast<char>(snapshot_fields.size()) + snapshot_fields;
  return "\x12"s + static_cast<char>(snapshot.size()) + snapshot;
}

// The cases cover a reply with only a request id, a session kind that is missing, out of range (3)
// or negative (-1 as a ten-byte varint), a port of 70000 (varint 0xf0 0xa2 0x04) that the 16-bit
// field refuses, an empty session reply, JSON text that is cut short or followed by text, bytes
// that are not a message, and payload tags other than the two known ones.
TEST(DecodeDaemonResponse, ErrorsAndTheirMessages) {
  const ErrorCase cases[] = {
      {"request id only", {kPayloadProtocolVrel, "\xa2\x06\x01x"s}, "missing daemon response quelm payload"},
      {"kind 0", {kPayloadProtocolVrel, session_reply("\x0a\x01s"s)}, "missing session kind quelm payload"},
      {"kind 3", {kPayloadProtocolVrel, session_reply("\x10\x03"s)}, "invalid session kind enum value 3"},
      {"kind -1", {kPayloadProtocolVrel, session_reply("\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s)},
       "invalid session kind enum value -1"},
      {"port 70000", {kPayloadProtocolVrel, session_reply("\x10\x01\x70\xf0\xa2\x04"s)},
       "session.worker_port value 70000 exceeds the largest unsigned 16-bit number 65535"},
      {"no session at all", {kPayloadProtocolVrel, "\x12\x00"s}, "json conversion failed: ", true},
      {"gc reply not JSON", {kPayloadProtocolVrel, "\x3a\x03\x0a\x01{"s}, "json conversion failed: ", true},
      {"gc reply with trailing text", {kPayloadProtocolVrel, "\x3a\x18\x0a\x16{\"gc_op\":\"watch_ok\"} x"s},
       "json conversion failed: ", true},
      {"proc snapshot incomplete", {kPayloadProtocolVrel, "\x62\x04\x0a\x02{}"s}, "json conversion failed: missing field `schema_version`"},
      {"undecodable", {kPayloadProtocolVrel, "\x0e"s}, "quelm decode failed: ", true},
      {"VRJS trailing text", {kPayloadProtocolVrjs, R"({"op":"error","message":"m"} x)"}, "json conversion failed: ", true},
      {"VRJS empty", {kPayloadProtocolVrjs, ""}, "json conversion failed: ", true},
      {"unknown tag", {1, "AA"}, "unsupported vrel payload_protocol 0x00000001"},
      {"tag read from +5652454", {0x05652454, ""}, "unsupported vrel payload_protocol 0x05652454"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_daemon_response(c.payload);
    ASSERT_FALSE(decoded) << c.name;
    const std::string message = decoded.error().message();
    // In prefix mode the EXPECT_GT also makes sure some detail follows the fixed prefix.
    if (c.prefix) {
      EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
      EXPECT_GT(message.size(), std::string_view(c.message).size()) << c.name;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
    }
  }
}

TEST(DecodeDaemonResponse, SessionFromMessageOrJson) {
  // The message wins over the JSON text; absent flags take their defaults.
  const auto from_message = decode_daemon_response({kPayloadProtocolVrel, "\x12\x08\x0a\x02{}\x12\x02\x10\x01"s});
  ASSERT_TRUE(from_message) << from_message.error().message();
  const auto& s = std::get<DaemonResponse::Session>(from_message->value).session;
  EXPECT_TRUE(s.attachable);
  EXPECT_FALSE(s.detachable || s.background || s.repeat_running);
  EXPECT_EQ(s.kind, types::SessionKind::Subprocess);
  EXPECT_EQ(s.worker_pid_start, 0U);

  // With no snapshot message, the Created reply (field 1, key 0x0a) is read from its session_json
  // text, and the fields that text leaves out do not stop the decode.
  const std::string json = R"({"id":"j","kind":"pty","daemon_pid":1,"worker_pid":2,"worker_port":3})";
  const auto from_json =
      decode_daemon_response({kPayloadProtocolVrel, "\x0a"s + static_cast<char>(json.size() + 2) + "\x0a"s +
                                                        static_cast<char>(json.size()) + json});
  ASSERT_TRUE(from_json) << from_json.error().message();
  EXPECT_EQ(std::get<DaemonResponse::Created>(from_json->value).session.id, "j");
}

// A Gc reply carries only JSON text in its field 1, and that text decodes into the GcReply variant
// shown by its diagnostic form.
TEST(DecodeDaemonResponse, GcReplyFromItsJsonText) {
  const std::string json = R"({"gc_op":"insert_ok","inserted":true})";
  const auto decoded = decode_daemon_response(
      {kPayloadProtocolVrel, "\x3a"s + static_cast<char>(json.size() + 2) + "\x0a"s + static_cast<char>(json.size()) + json});
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(types::diagnostic(*decoded), "Gc { reply: InsertOk { inserted: true } }");
}

// Each builder wraps its argument in fixed text; invalid_daemon_wire quotes the value exactly as
// given.
TEST(WireError, Messages) {
  EXPECT_EQ(WireError::invalid_daemon_wire("protobuf").message(),
            "unsupported VREL_DAEMON_WIRE value \"protobuf\"; expected json or quelm");
  EXPECT_EQ(WireError::invalid_frame_line("missing protocol or payload").message(),
            "invalid vrel daemon frame line: missing protocol or payload");
  EXPECT_EQ(WireError::base64("bad").message(), "frame payload base64 decode failed: bad");
}

}  // namespace
}  // namespace vrel_daemon::wire_quelm::daemon_msgs
