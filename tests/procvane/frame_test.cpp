/*
 * Tests procvane's wire format. Envelope and Hello messages are encoded as protocol-buffer fields,
 * with any field left at its default omitted. Frames are a one-byte marker followed by a 4-byte
 * little-endian body length, written and read over a connected AF_UNIX socket pair under a
 * deadline. Decoding a Hello reply gives either Negotiated or Refused, and frame bodies are capped
 * at kMaxFrameBody.
 */
#include "procvane/frame.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A 2-second deadline makes a read that gets no data fail instead of hang.
platform::Deadline soon() { return platform::SteadyClock::now() + 2s; }

// Both ends of a connected local socket pair.
struct Pair {
  platform::UniqueFd a;
  platform::UniqueFd b;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The UniqueFd members take ownership of both descriptors.
    a.reset(fds[0]);
    b.reset(fds[1]);
  }
};

TEST(Envelope, RequestToTheDaemonWritesOnlyFieldsThatDifferFromTheirDefaults) {
  procvane::Envelope e;
  e.kind = procvane::kRequest;
  e.payload_protocol = 31820;
  e.payload = "AB";
  e.request_id = 1;
  // 1: version 1; 3: 31820 as a varint; 4: the payload; 5: request id 1. Kind 0 and the
  // empty trace fields are left out.
  EXPECT_EQ(procvane::encode_envelope(e), "\x08\x01\x18\xcc\xf8\x01\x22\x02" "AB" "\x28\x01"s);
}

TEST(Envelope, RoundTripKeepsEveryField) {
  procvane::Envelope e;
  e.kind = procvane::kEvent;
  e.payload_protocol = 0x5652454C;
  // Non-default values everywhere, including NUL and 0xff payload bytes and the largest request
  // id, so each field must survive the round trip.
  e.payload = std::string("\0\xff", 2);
  e.request_id = 0xFFFFFFFFFFFFFFFFULL;
  e.payload_encoding = 3;
  e.deadline_unix_ms = 1700000000123;
  e.traceparent = "00-abc";
  e.tracestate = "k=v";
  const auto decoded = procvane::decode_envelope(procvane::encode_envelope(e));
  ASSERT_TRUE(decoded) << decoded.error();
  // The version comes out as 1 although the test never set it.
  EXPECT_EQ(decoded->envelope_version, 1u);
  EXPECT_EQ(decoded->kind, procvane::kEvent);
  EXPECT_EQ(decoded->payload_protocol, e.payload_protocol);
  EXPECT_EQ(decoded->payload, e.payload);
  EXPECT_EQ(decoded->request_id, e.request_id);
  EXPECT_EQ(decoded->payload_encoding, 3);
  EXPECT_EQ(decoded->deadline_unix_ms, e.deadline_unix_ms);
  EXPECT_EQ(decoded->traceparent, e.traceparent);
  EXPECT_EQ(decoded->tracestate, e.tracestate);
}

TEST(Envelope, MalformedBodiesAreErrors) {
  const std::string cases[] = {
      "\x22\x05" "ab"s,        // length beyond the data
      "\x08"s,                 // a varint cut off
      "\x0a\x01" "x"s,         // field 1 as bytes: the wrong wire type
      "\x00\x01"s,             // field number 0
      "\x0b"s,                 // wire type 3 (groups)
  };
  // PrintToString shows the failing body's bytes in escaped form.
  for (const std::string& body : cases) EXPECT_FALSE(procvane::decode_envelope(body)) << testing::PrintToString(body);
  // Fields this client does not know are skipped.
  EXPECT_TRUE(procvane::decode_envelope("\x08\x01\xa2\x06\x01z"s));
}

TEST(Frames, HeaderIsMarkerAndLittleEndianLength) {
  // Distinct length bytes show the order: the marker first, then the lowest length byte first.
  EXPECT_EQ(procvane::frame_header(0x01020304), "\x01\x04\x03\x02\x01"s);
}

TEST(Frames, WrittenFrameReadsBack) {
  Pair p;
  ASSERT_TRUE(procvane::write_frame(p.a.get(), "body bytes", soon()));
  const auto body = procvane::read_frame(p.b.get(), soon());
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "body bytes");
}

TEST(Frames, BodyOverSixteenMebibytesIsRefusedOnWriting) {
  Pair p;
  const std::string body(procvane::kMaxFrameBody + 1, 'x');
  const auto written = procvane::write_frame(p.a.get(), body, soon());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, platform::IoErrorKind::InvalidInput);
}

TEST(Frames, ReadingErrors) {
  struct Case {
    const char* name;
    std::string bytes;
    platform::IoErrorKind kind;
  };
  const Case cases[] = {
      {"wrong marker", "\x02\x01\x00\x00\x00z"s, platform::IoErrorKind::InvalidData},
      // 16,777,217 bytes announced: refused before the body is read (none follows).
      {"too long", "\x01\x01\x00\x00\x01"s, platform::IoErrorKind::InvalidData},
      {"end inside the length", "\x01\x05\x00"s, platform::IoErrorKind::UnexpectedEof},
      {"end inside the body", "\x01\x05\x00\x00\x00" "abc"s, platform::IoErrorKind::UnexpectedEof},
      {"end before the marker", ""s, platform::IoErrorKind::UnexpectedEof},
  };
  for (const Case& c : cases) {
    Pair p;
    ASSERT_TRUE(platform::send_all(p.a.get(), c.bytes, soon()));
    ::shutdown(p.a.get(), SHUT_WR);
    const auto body = procvane::read_frame(p.b.get(), soon());
    ASSERT_FALSE(body) << c.name;
    EXPECT_EQ(body.error().kind, c.kind) << c.name << ": " << body.error().message;
  }
}

TEST(Frames, ExactlySixteenMebibytesIsAccepted) {
  Pair p;
  // A header announcing exactly the limit passes the size check, so the read waits for a body that
  // never comes and ends as TimedOut instead of InvalidData.
  const std::string header = procvane::frame_header(procvane::kMaxFrameBody);
  ASSERT_TRUE(platform::send_all(p.a.get(), header, soon()));
  // The reader waits for the body once the header passes: nothing more arrives.
  const auto body = procvane::read_frame(p.b.get(), platform::SteadyClock::now() + 100ms);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, platform::IoErrorKind::TimedOut);
}

TEST(Hello, WritesTheClientsFieldsAndLeavesDefaultsOut) {
  procvane::Hello hello;
  hello.service_name = "vrel";
  hello.client_version = "2.8.5";
  hello.client_pid = 300;
  hello.kit_name = "procvane";
  hello.kit_version = "4.9.0";
  EXPECT_EQ(procvane::encode_hello(hello),
            "\x08\x01\x10\x01\x1a\x04vrel\x22\x05" "2.8.5\x30\x01\x42\x05hello\x50\xac\x02\x5a\x08procvane\x62\x05" "4.9.0"s);
}

TEST(HelloReply, NegotiatedGivesTheBackendPipe) {
  // result 1 (Negotiated): 1 protocol 1, 2 "2.8.5", 3 "/tmp/pipe", 8 connection id 9.
  const std::string negotiated = "\x08\x01\x12\x05" "2.8.5\x1a\x09/tmp/pipe\x40\x09"s;
  // The result is a length-delimited field whose length is one byte, which works only while the
  // inner message stays under 128 bytes.
  const std::string reply = "\x0a"s + static_cast<char>(negotiated.size()) + negotiated;
  const auto decoded = procvane::decode_hello_reply(reply);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_TRUE(std::holds_alternative<procvane::Negotiated>(*decoded));
  EXPECT_EQ(std::get<procvane::Negotiated>(*decoded).backend_pipe, "/tmp/pipe");
}

TEST(HelloReply, RefusedGivesReasonAndCode) {
  const std::string refused = "\x0a\x04nope\x20\x06"s;
  // Refused sits in a different field number from Negotiated, and that field number decides which
  // variant is decoded.
  const std::string reply = "\x12"s + static_cast<char>(refused.size()) + refused;
  const auto decoded = procvane::decode_hello_reply(reply);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_TRUE(std::holds_alternative<procvane::Refused>(*decoded));
  EXPECT_EQ(std::get<procvane::Refused>(*decoded).reason, "nope");
  EXPECT_EQ(std::get<procvane::Refused>(*decoded).code, 6u);
}

TEST(HelloReply, WithoutAResultOrMalformedIsAnError) {
  EXPECT_FALSE(procvane::decode_hello_reply(""));
  EXPECT_FALSE(procvane::decode_hello_reply("\x18\x01"s));        // only an unknown field
  EXPECT_FALSE(procvane::decode_hello_reply("\x0a\x05\x1a\x09"s));  // cut off
  EXPECT_FALSE(procvane::decode_hello_reply("\x08\x01"s));         // result as a number
}

}  // namespace
