/*
 * Chooses the form of daemon request lines from the environment, encodes requests in that form,
 * and decodes reply lines of either form. A request goes straight to a JSON line, or through the
 * Quelm message encoder and then the frame encoder. A reply line is first offered to the frame
 * decoder, and is parsed as a whole JSON response only when that decoder finds no frame in it.
 */
#include "daemon/wire_quelm/wire_quelm.hpp"

#include <cstdlib>

#include "daemon/wire_quelm/daemon_msgs.hpp"
#include "daemon/wire_quelm/frame.hpp"
#include "platform/environment.hpp"
#include "text_util/text_util.hpp"

namespace vrel_daemon::wire_quelm {

tl::expected<DaemonWireFormat, WireError> daemon_wire_format_from_env() {
  const std::optional<std::string_view> raw = platform::environment_value("VREL_DAEMON_WIRE");
  // Bytes that are not UTF-8 fall back to Quelm instead of failing, so only a readable but unknown
  // value is an error.
  if (!raw || !text_util::is_valid_utf8(*raw)) return DaemonWireFormat::Quelm;
  const std::string name = text_util::ascii_lower(text_util::trim(*raw));
  if (name.empty() || name == "quelm") return DaemonWireFormat::Quelm;
  if (name == "json" || name == "legacy" || name == "legacy-json") return DaemonWireFormat::Json;
  // The error quotes the raw value, not the trimmed lower-case one: " JSON " gives Json, while
  // "Xml" fails and quotes "Xml".
  return tl::unexpected(WireError::invalid_daemon_wire(*raw));
}

tl::expected<std::string, WireError> encode_daemon_request_line(const types::DaemonRequest& request,
                                                               DaemonWireFormat format) {
  if (format == DaemonWireFormat::Json) return frame::encode_json_line(request);
  auto payload = daemon_msgs::encode_daemon_request_quelm(request, "daemon-request");
  if (!payload) return tl::unexpected(payload.error());
  return frame::encode_frame_line(*payload);
}

tl::expected<types::DaemonResponse, WireError> decode_daemon_response_line(std::string_view line) {
  auto frame = frame::decode_wire_frame_line(line);
  if (!frame) return tl::unexpected(frame.error());
  // A decoder error has already been returned; an empty optional here means the line held no
  // frame, so it falls through to JSON.
  if (*frame) return daemon_msgs::decode_daemon_response(**frame);
  auto response = types::parse_daemon_response(line);
  if (!response) return tl::unexpected(WireError::json(response.error()));
  return std::move(*response);
}

}  // namespace vrel_daemon::wire_quelm
