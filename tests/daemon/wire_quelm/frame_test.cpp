/*
 * Checks the line-level daemon wire: choosing a format from VREL_DAEMON_WIRE, writing a request as
 * one line, and reading reply lines back. In the JSON format a request is compact JSON ending in
 * one LF. In the quelm format it is a frame line of "VREL-FRAME/1", an eight-hex-digit payload
 * protocol and the envelope bytes in padded Base64. decode_wire_frame_line has three outcomes, a
 * frame, an empty optional for a line that is no frame, and an error for a malformed frame, while
 * decode_daemon_response_line accepts either a frame or a plain JSON reply.
 */
#include "daemon/wire_quelm/frame.hpp"

#include <gtest/gtest.h>

#include <string>

#include "daemon/wire_quelm/wire_quelm.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace std::string_literals;
using vrel_daemon::types::DaemonRequest;
using vrel_daemon::types::DaemonResponse;
using vrel_daemon::types::GcOp;
using vrel_daemon::types::GcReply;
namespace wire = vrel_daemon::wire_quelm;

// A Gc insert with only kind, path and created_unix set; the other optional fields stay unset and
// show up as null in the JSON form.
DaemonRequest insert_request() {
  GcOp::Insert insert;
  insert.kind = "sibling-clone";
  insert.path = "/src/lib";
  insert.created_unix = 42;
  return DaemonRequest{DaemonRequest::Gc{GcOp{insert}}};
}

// Unset, empty and non-UTF-8 values fall back to quelm; other values are trimmed and compared
// without regard to case, the "legacy" forms choose JSON, and an unknown value gives no format.
TEST(WireFormat, FromTheEnvironment) {
  struct Case {
    const char* value;
    std::optional<wire::DaemonWireFormat> format;
  };
  const Case cases[] = {
      {nullptr, wire::DaemonWireFormat::Quelm},   {"", wire::DaemonWireFormat::Quelm},
      {" quelm ", wire::DaemonWireFormat::Quelm}, {" JSON ", wire::DaemonWireFormat::Json},
      {"Legacy", wire::DaemonWireFormat::Json},   {"legacy-json", wire::DaemonWireFormat::Json},
      {"\xff", wire::DaemonWireFormat::Quelm},    {"protobuf", std::nullopt},
  };
  for (const Case& c : cases) {
    test_support::ScopedEnv env("VREL_DAEMON_WIRE", c.value);
    const auto format = wire::daemon_wire_format_from_env();
    ASSERT_EQ(format.has_value(), c.format.has_value()) << (c.value ? c.value : "(unset)");
    if (c.format) {
      EXPECT_EQ(*format, *c.format) << c.value;
    }
  }
  // The error quotes the value as set, blanks and capitals included, not its trimmed form.
  test_support::ScopedEnv env("VREL_DAEMON_WIRE", " ProtoBuf ");
  EXPECT_EQ(wire::daemon_wire_format_from_env().error().message(),
            "unsupported VREL_DAEMON_WIRE value \" ProtoBuf \"; expected json or quelm");
}

// Every optional insert field is written as null, and the text holds no blanks beyond those inside
// values.
TEST(RequestLine, JsonIsCompactWithOneLineFeed) {
  EXPECT_EQ(wire::encode_daemon_request_line(insert_request(), wire::DaemonWireFormat::Json),
            R"({"op":"gc","payload":{"gc_op":"insert","kind":"sibling-clone","path":"/src/lib","repo_root":null,)"
            R"("branch":null,"agent_id":null,"created_unix":42}})"
            "\n"s);
}

// The prefix is 22 characters: 13 for "VREL-FRAME/1 ", eight lower-case hex digits and one blank.
// The only LF is the last character, so the Base64 text holds no line breaks.
TEST(RequestLine, FrameLineCarriesTheEnvelopeInPaddedBase64) {
  const auto line = wire::encode_daemon_request_line(insert_request(), wire::DaemonWireFormat::Quelm);
  ASSERT_TRUE(line) << line.error().message();
  ASSERT_EQ(line->substr(0, 22), "VREL-FRAME/1 5652454c ");
  ASSERT_EQ(line->back(), '\n');
  EXPECT_EQ(line->find('\n'), line->size() - 1);
  const auto decoded = wire::frame::decode_wire_frame_line(*line);
  ASSERT_TRUE(decoded && *decoded);
  EXPECT_EQ((*decoded)->payload_protocol, wire::kPayloadProtocolVrel);
  // Field 7 (gc) with the operation's JSON, then field 100 with "daemon-request".
  const std::string& bytes = (*decoded)->bytes;
  EXPECT_EQ(bytes.substr(0, 1), "\x3a");
  // The last 17 bytes are the request id field: key 0xa2 0x06, length 14 and the 14 characters.
  EXPECT_EQ(bytes.substr(bytes.size() - 17), "\xa2\x06\x0e" "daemon-request"s);
}

// Accepted variations: a trailing LF or CR LF is stripped, hex digits may be upper case, the line
// end may be missing, and an eight-character field with a leading plus reads as 0x05652454. The
// bytes column holds the decoded Base64.
TEST(FrameLine, WellFormedLines) {
  struct Case {
    std::string line;
    std::uint32_t tag;
    std::string bytes;
  };
  const Case cases[] = {
      {"VREL-FRAME/1 5652454c AA==\n", 0x5652454C, "\0"s},
      {"VREL-FRAME/1 5652454C AA==\r\n", 0x5652454C, "\0"s},  // upper-case digits, CR LF
      {"VREL-FRAME/1 56524a53 e30=", 0x56524A53, "{}"},
      {"VREL-FRAME/1 +5652454 AA==", 0x05652454, "\0"s},
  };
  for (const Case& c : cases) {
    const auto decoded = wire::frame::decode_wire_frame_line(c.line);
    ASSERT_TRUE(decoded) << c.line << decoded.error().message();
    ASSERT_TRUE(*decoded) << c.line;
    EXPECT_EQ((*decoded)->payload_protocol, c.tag) << c.line;
    EXPECT_EQ((*decoded)->bytes, c.bytes) << c.line;
  }
}

// These give success with an empty optional: the prefix must appear exactly, in upper case, with
// version 1 and a following blank.
TEST(FrameLine, OtherLinesAreNotFrameLines) {
  for (const char* line : {"", "{\"op\":\"error\",\"message\":\"x\"}\n", "VREL-FRAME/1", "vrel-frame/1 5652454c AA==",
                           "VREL-FRAME/2 5652454c AA=="}) {
    const auto decoded = wire::frame::decode_wire_frame_line(line);
    ASSERT_TRUE(decoded) << line;
    EXPECT_FALSE(*decoded) << line;
  }
}

// Once the prefix matches, failures are invalid_frame_line errors: a missing payload, a protocol
// other than eight characters, an empty payload, or eight characters that do not parse as hex, a
// leading minus among them.
TEST(FrameLine, MalformedFrameLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"VREL-FRAME/1 5652454c", "invalid vrel daemon frame line: missing protocol or payload"},
      {"VREL-FRAME/1 5652454 abc", "invalid vrel daemon frame line: expected 8-digit protocol and non-empty payload"},
      {"VREL-FRAME/1 5652454c ", "invalid vrel daemon frame line: expected 8-digit protocol and non-empty payload"},
      {"VREL-FRAME/1 zzzzzzzz abc", "invalid vrel daemon frame line: invalid payload protocol \"zzzzzzzz\""},
      {"VREL-FRAME/1 -5652454 AA==", "invalid vrel daemon frame line: invalid payload protocol \"-5652454\""},
  };
  for (const auto& [line, message] : cases) {
    const auto decoded = wire::frame::decode_wire_frame_line(line);
    ASSERT_FALSE(decoded) << line;
    EXPECT_EQ(decoded.error().message(), message);
  }
  // The Base64 text runs to the end of the line: a second blank spoils it.
  for (const char* line : {"VREL-FRAME/1 5652454c AA== x", "VREL-FRAME/1 5652454c AA", "VREL-FRAME/1 5652454c A!=="}) {
    const auto decoded = wire::frame::decode_wire_frame_line(line);
    ASSERT_FALSE(decoded) << line;
    EXPECT_EQ(decoded.error().kind(), wire::WireError::Kind::Base64) << line;
    EXPECT_EQ(decoded.error().message().substr(0, 34), "frame payload base64 decode failed") << line;
  }
}

// Three spellings of one reply: plain JSON ending in LF, the same with a blank and CR LF, and a
// frame tagged 56524a53; each must yield an InsertOk with inserted set to true.
TEST(ReplyLine, JsonAndFramedReplies) {
  const std::string insert_ok = R"({"op":"gc","reply":{"gc_op":"insert_ok","inserted":true}})";
  for (const std::string& line : {insert_ok + "\n", insert_ok + " \r\n",
                                  "VREL-FRAME/1 56524a53 " + std::string("eyJvcCI6ImdjIiwicmVwbHkiOnsiZ2Nfb3AiOiJpbnNlcnRfb2siLCJpbnNlcnRlZCI6dHJ1ZX19") + "\n"}) {
    const auto response = wire::decode_daemon_response_line(line);
    ASSERT_TRUE(response) << line << response.error().message();
    const auto* gc = std::get_if<DaemonResponse::Gc>(&response->value);
    ASSERT_TRUE(gc) << line;
    EXPECT_TRUE(std::get<GcReply::InsertOk>(gc->reply.value).inserted);
  }
}

// A frame with a well-formed but unknown tag reaches the payload decoder and fails there, an empty
// payload fails in the line parser, and a line that is neither a frame nor JSON gives a Json-kind
// error.
TEST(ReplyLine, Failures) {
  const std::pair<const char*, const char*> cases[] = {
      {"VREL-FRAME/1 00000001 AA==\n", "unsupported vrel payload_protocol 0x00000001"},
      {"VREL-FRAME/1 +5652454 AA==\n", "unsupported vrel payload_protocol 0x05652454"},
      {"VREL-FRAME/1 5652454c \n", "invalid vrel daemon frame line: expected 8-digit protocol and non-empty payload"},
  };
  for (const auto& [line, message] : cases) {
    const auto response = wire::decode_daemon_response_line(line);
    ASSERT_FALSE(response) << line;
    EXPECT_EQ(response.error().message(), message);
  }
  const auto garbage = wire::decode_daemon_response_line("this is not json\n");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), wire::WireError::Kind::Json);
  EXPECT_EQ(garbage.error().message().substr(0, 23), "json conversion failed:");
}

}  // namespace
