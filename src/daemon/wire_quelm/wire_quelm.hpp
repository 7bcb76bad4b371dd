#pragma once
// The request and reply lines of the TCP lane, and the choice of the request line's form.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "daemon/types/requests.hpp"
#include "daemon/wire_quelm/wire_error.hpp"

namespace vrel_daemon::wire_quelm {

// The form of a request line; replies are recognised from the line itself.
enum class DaemonWireFormat { Json, Quelm };

// `VREL_DAEMON_WIRE`: unset, not UTF-8 or blank gives Quelm; trimmed and lower-cased,
// "json", "legacy" or "legacy-json" give Json and "quelm" gives Quelm; anything else is
// InvalidDaemonWire with the value as it was set.
[[nodiscard]] tl::expected<DaemonWireFormat, WireError> daemon_wire_format_from_env();

// One request line in `format`; the frame line's message carries the request id
// "daemon-request".
[[nodiscard]] tl::expected<std::string, WireError> encode_daemon_request_line(const types::DaemonRequest& request,
                                                                             DaemonWireFormat format);

// A reply line: a frame line's payload, or else the whole line as one JSON response.
[[nodiscard]] tl::expected<types::DaemonResponse, WireError> decode_daemon_response_line(std::string_view line);

}  // namespace vrel_daemon::wire_quelm
