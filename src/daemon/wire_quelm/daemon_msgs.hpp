#pragma once
// Daemon requests and responses in their Protocol Buffers form.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "daemon/types/requests.hpp"
#include "daemon/wire_quelm/proto.hpp"
#include "daemon/wire_quelm/wire_error.hpp"

namespace vrel_daemon::wire_quelm::daemon_msgs {

// The request as the envelope of the same case with the given request id. Fails only for
// a launch spec or an operation whose JSON text cannot be written (WireError::Json).
[[nodiscard]] tl::expected<proto::ClientToDaemon, WireError> daemon_request_to_proto(
    const types::DaemonRequest& request, std::string_view request_id);

// The encoded envelope under the tag "VREL".
[[nodiscard]] tl::expected<FramePayload, WireError> encode_daemon_request_quelm(const types::DaemonRequest& request,
                                                                               std::string_view request_id);

// A reply payload: "VREL" decodes a DaemonToClient and converts it, "VRJS" reads one JSON
// response (only white space after it), any other tag is UnknownPayloadProtocol.
[[nodiscard]] tl::expected<types::DaemonResponse, WireError> decode_daemon_response(const FramePayload& payload);

// The conversion of a decoded envelope (the "VREL" branch after decoding).
[[nodiscard]] tl::expected<types::DaemonResponse, WireError> daemon_response_from_proto(
    const proto::DaemonToClient& message);

// The daemon's side (tests and stand-in daemons): a response as its envelope, a
// session-carrying one with the snapshot as a message, the gc reply and the process-tree
// snapshot as their JSON texts.
[[nodiscard]] proto::DaemonToClient daemon_response_to_proto(const types::DaemonResponse& response,
                                                             std::string_view request_id);

}  // namespace vrel_daemon::wire_quelm::daemon_msgs
