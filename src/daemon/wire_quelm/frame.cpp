/*
 * Builds and parses the text lines of the TCP lane. encode_json_line writes a request as JSON, and
 * encode_frame_line writes a tagged payload with its tag in hex and its bytes in Base64.
 * decode_wire_frame_line reverses encode_frame_line. It returns an empty optional for a line
 * without the frame prefix, so the caller can handle that line another way, and an error for a
 * prefixed line that is malformed.
 */
#include "daemon/wire_quelm/frame.hpp"

#include "daemon/wire_quelm/base64.hpp"
#include "json_record/diagnostic.hpp"

namespace vrel_daemon::wire_quelm::frame {

namespace {

// An unsigned 32-bit number in hex: 0-9, a-f in either case, one leading "+" allowed.
std::optional<std::uint32_t> parse_hex(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // The value is summed in 64 bits so that a total above 32 bits can be caught; this file's caller
  // passes exactly 8 characters, which is at most 8 digits.
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

tl::expected<std::string, WireError> encode_json_line(const types::DaemonRequest& request) {
  auto text = types::to_json_text(request);
  if (!text) return tl::unexpected(WireError::json(text.error()));
  return *text + "\n";
}

std::string encode_frame_line(const FramePayload& payload) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string line(kFramePrefix);
  // The tag is written as 8 nibbles from the most significant down, so a tag of 0x1A becomes
  // "0000001a".
  for (int shift = 28; shift >= 0; shift -= 4) line += kDigits[(payload.payload_protocol >> shift) & 0xF];
  line += ' ';
  line += base64::encode(payload.bytes);
  line += '\n';
  return line;
}

tl::expected<std::optional<FramePayload>, WireError> decode_wire_frame_line(std::string_view line) {
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A line without the prefix is not an error; the empty optional tells the caller to treat it as
  // something else.
  if (line.size() < kFramePrefix.size() || line.substr(0, kFramePrefix.size()) != kFramePrefix) {
    return std::optional<FramePayload>();
  }
  const std::string_view rest = line.substr(kFramePrefix.size());
  // The first blank ends the tag, and everything after it is the payload.
  const auto blank = rest.find(' ');
  if (blank == std::string_view::npos) {
    return tl::unexpected(WireError::invalid_frame_line("missing protocol or payload"));
  }
  const std::string_view protocol = rest.substr(0, blank);
  const std::string_view payload = rest.substr(blank + 1);
  // Because parse_hex accepts a leading "+", a tag such as "+000001a" passes this length check.
  if (protocol.size() != 8 || payload.empty()) {
    return tl::unexpected(WireError::invalid_frame_line("expected 8-digit protocol and non-empty payload"));
  }
  const auto tag = parse_hex(protocol);
  if (!tag) return tl::unexpected(WireError::invalid_frame_line("invalid payload protocol " + json_record::quote_text(protocol)));
  // The Base64 decoder is strict, so wrong padding or nonzero leftover bits reject the frame.
  auto bytes = base64::decode(payload);
  if (!bytes) return tl::unexpected(WireError::base64(bytes.error()));
  return std::optional<FramePayload>(FramePayload{*tag, std::move(*bytes)});
}

}  // namespace vrel_daemon::wire_quelm::frame
