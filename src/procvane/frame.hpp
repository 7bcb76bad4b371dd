#pragma once
// Frames of the broker protocol: one byte 0x01, the body's length as an unsigned 32-bit
// little-endian number, then the body, which is one encoded frame envelope (Protocol
// Buffers, proto3: fields holding their default value are not written). The first frame
// to a broker carries a hello, and its answer a hello reply.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "platform/io_error.hpp"
#include "platform/socket.hpp"

namespace procvane {

inline constexpr unsigned char kFrameMarker = 0x01;
inline constexpr std::uint32_t kMaxFrameBody = 16u << 20;  // 16 MiB
inline constexpr std::size_t kFrameHeaderBytes = 5;

enum EnvelopeKind : std::int32_t { kRequest = 0, kResponse = 1, kEvent = 2 };

// Payload protocols: 0 is the control plane (hello), others belong to the services.
inline constexpr std::uint32_t kControlPlaneProtocol = 0;

struct Envelope {
  std::uint32_t envelope_version = 1;
  std::int32_t kind = kRequest;
  std::uint32_t payload_protocol = 0;
  std::string payload;
  std::uint64_t request_id = 0;
  std::int32_t payload_encoding = 0;  // 0: none
  std::uint64_t deadline_unix_ms = 0;
  std::string traceparent;
  std::string tracestate;
};

[[nodiscard]] std::string encode_envelope(const Envelope& envelope);
[[nodiscard]] tl::expected<Envelope, std::string> decode_envelope(std::string_view body);

// The five header bytes for a body of `length` bytes.
[[nodiscard]] std::string frame_header(std::uint32_t length);

// Writes one frame; a body over kMaxFrameBody is refused before anything is written.
[[nodiscard]] tl::expected<void, platform::IoError> write_frame(int fd, std::string_view body,
                                                                platform::Deadline deadline);

// Reads one frame's body; a wrong marker, a length over kMaxFrameBody (refused before
// the body is read) and an end of stream inside the frame are errors.
[[nodiscard]] tl::expected<std::string, platform::IoError> read_frame(int fd, platform::Deadline deadline);

// The hello a client sends to the broker.
struct Hello {
  std::uint32_t field1 = 1;
  std::uint32_t field2 = 1;
  std::string service_name;
  std::string client_version;
  std::string extra;  // field 5
  std::uint64_t field6 = 1;
  std::string field7;
  std::string greeting = "hello";  // field 8
  std::uint64_t field9 = 0;
  std::uint32_t client_pid = 0;
  std::string kit_name;
  std::string kit_version;
  std::string field13;
  std::string field14;
  std::uint64_t field15 = 0;
};

[[nodiscard]] std::string encode_hello(const Hello& hello);

// Refusal codes of a hello reply.
enum class RefusalCode : std::uint32_t {
  Unspecified = 0,
  ErrorVersionUnsupported = 1,
  ErrorServiceUnknown = 2,
  ErrorBackendSpawnFailed = 3,
  ErrorRateLimited = 4,
  ErrorShuttingDown = 5,
  ErrorPeerRejected = 6,
  ErrorInternal = 7,
  ErrorVersionBlocked = 8,
  ErrorFdPressure = 9,
};

struct Negotiated {
  std::string backend_pipe;  // the local socket on which the session continues
};

struct Refused {
  std::string reason;
  std::uint32_t code = 0;  // a RefusalCode, or a value this client does not know
};

using HelloReply = std::variant<Negotiated, Refused>;

// Decodes a hello reply; one that sets neither case is an error.
[[nodiscard]] tl::expected<HelloReply, std::string> decode_hello_reply(std::string_view payload);

}  // namespace procvane
