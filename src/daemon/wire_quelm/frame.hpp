#pragma once
// The text lines of the TCP lane: a JSON line, or a "VREL-FRAME/1" line that carries a
// tagged payload as Base64: "VREL-FRAME/1 <8 hex digits> <base64>\n".

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "daemon/types/requests.hpp"
#include "daemon/wire_quelm/wire_error.hpp"

namespace vrel_daemon::wire_quelm::frame {

inline constexpr std::string_view kFramePrefix = "VREL-FRAME/1 ";

// The request as compact JSON and a line feed.
[[nodiscard]] tl::expected<std::string, WireError> encode_json_line(const types::DaemonRequest& request);

// The frame line for a payload: prefix, the tag as 8 lowercase hex digits, a blank, the
// padded Base64 of the bytes, a line feed.
[[nodiscard]] std::string encode_frame_line(const FramePayload& payload);

// None when the line is not a frame line; the payload, or why the frame line is malformed.
[[nodiscard]] tl::expected<std::optional<FramePayload>, WireError> decode_wire_frame_line(std::string_view line);

}  // namespace vrel_daemon::wire_quelm::frame
