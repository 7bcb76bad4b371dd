#pragma once
// The error of the daemon protocol's line and message codecs, and the payload of a frame.
// The messages reach the hook log, so their texts are fixed.

#include <cstdint>
#include <string>
#include <string_view>

namespace vrel_daemon::wire_quelm {

// Payload tags: four ASCII letters read as a big-endian number.
inline constexpr std::uint32_t kPayloadProtocolVrel = 0x5652454CU;  // "VREL": Protocol Buffers
inline constexpr std::uint32_t kPayloadProtocolVrjs = 0x56524A53U;  // "VRJS": JSON text

// A payload taken from a frame line or a broker reply.
struct FramePayload {
  std::uint32_t payload_protocol = 0;
  std::string bytes;
};

class WireError {
 public:
  enum class Kind : std::uint8_t {
    MissingPayload,          // text: "daemon response" or "session kind"
    UnknownPayloadProtocol,  // number: the tag
    InvalidDaemonWire,       // text: the variable's value as it was set
    InvalidFrameLine,        // text: the detail after "invalid vrel daemon frame line: "
    Json,                    // text: the JSON reader's or writer's message
    Base64,                  // text: the decoder's message
    Decode,                  // text: the Protocol Buffers decoder's message
    InvalidSessionKind,      // number: the kind as a signed 32-bit value
    U16OutOfRange,           // text: the field; number: the value
  };

  [[nodiscard]] static WireError missing_payload(std::string_view what) { return {Kind::MissingPayload, what, 0}; }
  [[nodiscard]] static WireError unknown_payload_protocol(std::uint32_t tag) {
    return {Kind::UnknownPayloadProtocol, {}, tag};
  }
  [[nodiscard]] static WireError invalid_daemon_wire(std::string_view value) {
    return {Kind::InvalidDaemonWire, value, 0};
  }
  [[nodiscard]] static WireError invalid_frame_line(std::string_view detail) {
    return {Kind::InvalidFrameLine, detail, 0};
  }
  [[nodiscard]] static WireError json(std::string_view message) { return {Kind::Json, message, 0}; }
  [[nodiscard]] static WireError base64(std::string_view message) { return {Kind::Base64, message, 0}; }
  [[nodiscard]] static WireError decode(std::string_view message) { return {Kind::Decode, message, 0}; }
  [[nodiscard]] static WireError invalid_session_kind(std::int32_t kind) {
    return {Kind::InvalidSessionKind, {}, kind};
  }
  [[nodiscard]] static WireError u16_out_of_range(std::string_view field, std::uint64_t value) {
    return {Kind::U16OutOfRange, field, static_cast<std::int64_t>(value)};
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] std::int64_t number() const { return number_; }

  // "missing daemon response quelm payload", "unsupported vrel payload_protocol 0x00000001",
  // "json conversion failed: …", …
  [[nodiscard]] std::string message() const;

 private:
  WireError(Kind kind, std::string_view text, std::int64_t number) : kind_(kind), text_(text), number_(number) {}

  Kind kind_;
  std::string text_;
  std::int64_t number_;
};

}  // namespace vrel_daemon::wire_quelm
