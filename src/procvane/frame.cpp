/*
 * Encodes and decodes the broker protocol's envelope, hello and hello reply with protozero, and
 * reads and writes the length-prefixed frames that carry them. Decoding goes through a wrapper
 * that checks each field's wire type before reading, so a mistyped field becomes an error text.
 * Input that protozero itself rejects throws, and its message is returned instead. Encoders write
 * a field only when it differs from its default. A sender passes encode_envelope output to
 * write_frame, and a reader passes read_frame output to decode_envelope.
 */
#include "procvane/frame.hpp"

#include <optional>

#include <protozero/exception.hpp>
#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

namespace procvane {

namespace {

using protozero::pbf_wire_type;

// Field readers that check the wire type first: a field of the wrong type is a
// decoding error, not an assertion.
class Fields {
 public:
  // The reader points into `data`, so the text must outlive this object and every view taken from
  // it.
  explicit Fields(std::string_view data) : reader_(data.data(), data.size()) {}

  bool next() { return reader_.next(); }
  [[nodiscard]] std::uint32_t tag() const { return reader_.tag(); }
  void skip() { reader_.skip(); }

  // On a wrong wire type, each reader returns false without reading, and the caller fails the
  // whole decode.
  bool varint(std::uint64_t& out) {
    if (!reader_.has_wire_type(pbf_wire_type::varint)) return false;
    out = reader_.get_uint64();
    return true;
  }
  bool bytes(std::string& out) {
    if (!reader_.has_wire_type(pbf_wire_type::length_delimited)) return false;
    // Copies the bytes, whereas view keeps pointing into the decoded buffer.
    out = std::string(reader_.get_view());
    return true;
  }
  bool view(std::string_view& out) {
    if (!reader_.has_wire_type(pbf_wire_type::length_delimited)) return false;
    const auto v = reader_.get_view();
    out = std::string_view(v.data(), v.size());
    return true;
  }

 private:
  protozero::pbf_reader reader_;
};

std::string wrong_type(std::uint32_t tag) { return "field " + std::to_string(tag) + " has the wrong wire type"; }

}  // namespace

std::string encode_envelope(const Envelope& e) {
  std::string out;
  protozero::pbf_writer writer(out);
  // Field numbers 1 to 9 follow the Envelope members in order. Any member at 0 or empty is left
  // out, kRequest included.
  if (e.envelope_version != 0) writer.add_uint32(1, e.envelope_version);
  if (e.kind != 0) writer.add_enum(2, e.kind);
  if (e.payload_protocol != 0) writer.add_uint32(3, e.payload_protocol);
  if (!e.payload.empty()) writer.add_bytes(4, e.payload);
  if (e.request_id != 0) writer.add_uint64(5, e.request_id);
  if (e.payload_encoding != 0) writer.add_enum(6, e.payload_encoding);
  if (e.deadline_unix_ms != 0) writer.add_uint64(7, e.deadline_unix_ms);
  if (!e.traceparent.empty()) writer.add_string(8, e.traceparent);
  if (!e.tracestate.empty()) writer.add_string(9, e.tracestate);
  return out;
}

tl::expected<Envelope, std::string> decode_envelope(std::string_view body) {
  Envelope e;
  // Overrides the struct default of 1 with the wire default. An envelope without field 1 then
  // decodes as version 0, which the session's version check rejects.
  e.envelope_version = 0;
  try {
    Fields fields(body);
    while (fields.next()) {
      const std::uint32_t tag = fields.tag();
      std::uint64_t number = 0;
      bool ok = true;
      switch (tag) {
        case 1:
          ok = fields.varint(number);
          e.envelope_version = static_cast<std::uint32_t>(number);
          break;
        case 2:
          ok = fields.varint(number);
          e.kind = static_cast<std::int32_t>(number);
          break;
        case 3:
          ok = fields.varint(number);
          e.payload_protocol = static_cast<std::uint32_t>(number);
          break;
        case 4:
          ok = fields.bytes(e.payload);
          break;
        case 5:
          ok = fields.varint(e.request_id);
          break;
        case 6:
          ok = fields.varint(number);
          e.payload_encoding = static_cast<std::int32_t>(number);
          break;
        case 7:
          ok = fields.varint(e.deadline_unix_ms);
          break;
        case 8:
          ok = fields.bytes(e.traceparent);
          break;
        case 9:
          ok = fields.bytes(e.tracestate);
          break;
        // Unknown field numbers are skipped, not treated as errors.
        default:
          fields.skip();
          break;
      }
      if (!ok) return tl::unexpected(wrong_type(tag));
    }
  } catch (const protozero::exception& error) {
    return tl::unexpected(std::string(error.what()));
  }
  return e;
}

std::string frame_header(std::uint32_t length) {
  std::string header(kFrameHeaderBytes, '\0');
  header[0] = static_cast<char>(kFrameMarker);
  // Little-endian: a length of 300 (0x12C) gives the header bytes 01 2C 01 00 00.
  for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return header;
}

tl::expected<void, platform::IoError> write_frame(int fd, std::string_view body, platform::Deadline deadline) {
  // This check also keeps the 32-bit cast below from dropping bits.
  if (body.size() > kMaxFrameBody) {
    return tl::unexpected(platform::IoError::make(platform::IoErrorKind::InvalidInput,
                                                  "frame body of " + std::to_string(body.size()) +
                                                      " bytes exceeds the limit of 16777216"));
  }
  // The header and body go out as one buffer in a single send_all call.
  std::string frame = frame_header(static_cast<std::uint32_t>(body.size()));
  frame.append(body);
  return platform::send_all(fd, frame, deadline);
}

tl::expected<std::string, platform::IoError> read_frame(int fd, platform::Deadline deadline) {
  char header[kFrameHeaderBytes];
  if (auto got = platform::receive_exact(fd, header, sizeof header, deadline); !got) {
    return tl::unexpected(got.error());
  }
  if (static_cast<unsigned char>(header[0]) != kFrameMarker) {
    return tl::unexpected(platform::IoError::make(platform::IoErrorKind::InvalidData, "invalid frame marker"));
  }
  std::uint32_t length = 0;
  // Rebuilds the little-endian length: the bytes 2C 01 00 00 give 300.
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[1 + i])) << (8 * i);
  // The length is checked before the body buffer is allocated, so a bad header cannot force an
  // allocation of up to 4 GiB.
  if (length > kMaxFrameBody) {
    return tl::unexpected(platform::IoError::make(platform::IoErrorKind::InvalidData,
                                                  "frame body of " + std::to_string(length) +
                                                      " bytes exceeds the limit of 16777216"));
  }
  std::string body(length, '\0');
  if (auto got = platform::receive_exact(fd, body.data(), body.size(), deadline); !got) {
    return tl::unexpected(got.error());
  }
  return body;
}

std::string encode_hello(const Hello& h) {
  std::string out;
  protozero::pbf_writer writer(out);
  // Fields at their default are left out, as in the envelope. The field numbers are 1 to 15 in
  // member order.
  if (h.field1 != 0) writer.add_uint32(1, h.field1);
  if (h.field2 != 0) writer.add_uint32(2, h.field2);
  if (!h.service_name.empty()) writer.add_string(3, h.service_name);
  if (!h.client_version.empty()) writer.add_string(4, h.client_version);
  if (!h.extra.empty()) writer.add_string(5, h.extra);
  if (h.field6 != 0) writer.add_uint64(6, h.field6);
  if (!h.field7.empty()) writer.add_bytes(7, h.field7);
  if (!h.greeting.empty()) writer.add_string(8, h.greeting);
  if (h.field9 != 0) writer.add_uint64(9, h.field9);
  if (h.client_pid != 0) writer.add_uint32(10, h.client_pid);
  if (!h.kit_name.empty()) writer.add_string(11, h.kit_name);
  if (!h.kit_version.empty()) writer.add_string(12, h.kit_version);
  if (!h.field13.empty()) writer.add_bytes(13, h.field13);
  if (!h.field14.empty()) writer.add_bytes(14, h.field14);
  if (h.field15 != 0) writer.add_uint64(15, h.field15);
  return out;
}

tl::expected<HelloReply, std::string> decode_hello_reply(std::string_view payload) {
  std::optional<HelloReply> reply;
  try {
    Fields fields(payload);
    while (fields.next()) {
      const std::uint32_t tag = fields.tag();
      // Only fields 1 (negotiated) and 2 (refused) are read. Each holds a nested message.
      if (tag != 1 && tag != 2) {
        fields.skip();
        continue;
      }
      std::string_view inner_bytes;
      if (!fields.view(inner_bytes)) return tl::unexpected(wrong_type(tag));
      Fields inner(inner_bytes);
      bool ok = true;
      if (tag == 1) {
        Negotiated negotiated;
        // Of the negotiated message, only field 3 is read. A missing field leaves backend_pipe
        // empty, which the session rejects.
        while (ok && inner.next()) {
          if (inner.tag() == 3) {
            ok = inner.bytes(negotiated.backend_pipe);
          } else {
            inner.skip();
          }
        }
        // A later case field replaces an earlier one, so the last of fields 1 and 2 in the payload
        // decides the reply.
        reply = std::move(negotiated);
      } else {
        Refused refused;
        while (ok && inner.next()) {
          std::uint64_t code = 0;
          // Field 1 is the reason text and field 4 the code. Both are optional, so a refusal can
          // be empty with code 0.
          if (inner.tag() == 1) {
            ok = inner.bytes(refused.reason);
          } else if (inner.tag() == 4) {
            ok = inner.varint(code);
            refused.code = static_cast<std::uint32_t>(code);
          } else {
            inner.skip();
          }
        }
        reply = std::move(refused);
      }
      if (!ok) return tl::unexpected(std::string("hello reply: ") + wrong_type(tag));
    }
  } catch (const protozero::exception& error) {
    return tl::unexpected(std::string(error.what()));
  }
  // A payload with neither field 1 nor field 2, an empty one included, is an error.
  if (!reply) return tl::unexpected(std::string("hello reply sets no result"));
  return std::move(*reply);
}

}  // namespace procvane
