#pragma once
// The proto3 wire format under the message codecs of proto.cpp: a field walker with the
// decoding errors the protocol fixes, typed field readers, and the writer. Varints are
// read and written by protozero.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <protozero/basic_pbf_writer.hpp>
#include <protozero/buffer_string.hpp>
#include <protozero/exception.hpp>
#include <protozero/varint.hpp>
#include <tl/expected.hpp>

#include "daemon/wire_quelm/proto.hpp"

namespace vrel_daemon::wire_quelm::proto::codec {

using Status = tl::expected<void, std::string>;
using Writer = protozero::basic_pbf_writer<std::string>;

// Messages and groups nested deeper than this below the envelope do not decode.
inline constexpr int kMaxDepth = 100;

enum class WireType : std::uint8_t { Varint = 0, Fixed64 = 1, Len = 2, StartGroup = 3, EndGroup = 4, Fixed32 = 5 };

// One field as read: its number, wire type and raw value.
struct Field {
  std::uint32_t number = 0;
  WireType type = WireType::Varint;
  std::uint64_t varint = 0;  // Varint, and Fixed64/Fixed32 as their bits
  std::string_view bytes;    // Len
};

namespace detail {

inline Status read_varint(const char*& at, const char* end, std::uint64_t& out) {
  try {
    out = protozero::decode_varint(&at, end);
    return {};
  } catch (const protozero::varint_too_long_exception&) {
    return tl::unexpected(std::string("varint longer than ten bytes"));
  } catch (const protozero::end_of_buffer_exception&) {
    return tl::unexpected(std::string("unexpected end of data inside a varint"));
  }
}

inline Status read_fixed(const char*& at, const char* end, std::size_t size, std::uint64_t& out) {
  if (static_cast<std::size_t>(end - at) < size) return tl::unexpected(std::string("fixed-size value beyond the data"));
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < size; ++i) bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  at += size;
  out = bits;
  return {};
}

// Reads a key: field number and wire type.
inline Status read_key(const char*& at, const char* end, std::uint32_t& number, WireType& type) {
  std::uint64_t key = 0;
  if (auto read = read_varint(at, end, key); !read) return read;
  if (key > 0xFFFFFFFFULL) return tl::unexpected("invalid key value " + std::to_string(key) + " beyond 32 bits");
  const auto wire = static_cast<std::uint32_t>(key & 7U);
  if (wire > 5) return tl::unexpected("invalid wire type value " + std::to_string(wire));
  number = static_cast<std::uint32_t>(key >> 3U);
  if (number == 0) return tl::unexpected(std::string("invalid field number 0"));
  type = static_cast<WireType>(wire);
  return {};
}

// Reads the value after a key, skipping a group whole (start to its matching end).
inline Status read_value(const char*& at, const char* end, int depth, Field& field) {
  switch (field.type) {
    case WireType::Varint:
      return read_varint(at, end, field.varint);
    case WireType::Fixed64:
      return read_fixed(at, end, 8, field.varint);
    case WireType::Fixed32:
      return read_fixed(at, end, 4, field.varint);
    case WireType::Len: {
      std::uint64_t length = 0;
      if (auto read = read_varint(at, end, length); !read) return read;
      if (length > static_cast<std::uint64_t>(end - at)) {
        return tl::unexpected("length " + std::to_string(length) + " beyond the data");
      }
      field.bytes = std::string_view(at, static_cast<std::size_t>(length));
      at += length;
      return {};
    }
    case WireType::StartGroup: {
      if (depth + 1 > kMaxDepth) return tl::unexpected(std::string("recursion limit reached"));
      while (true) {
        if (at == end) return tl::unexpected(std::string("unexpected end of data inside a group"));
        Field inner;
        if (auto read = read_key(at, end, inner.number, inner.type); !read) return read;
        if (inner.type == WireType::EndGroup) {
          if (inner.number != field.number) return tl::unexpected(std::string("end-group key does not match its start"));
          return {};
        }
        if (auto read = read_value(at, end, depth + 1, inner); !read) return read;
      }
    }
    case WireType::EndGroup:
      return tl::unexpected(std::string("unexpected end-group key"));
  }
  return {};
}

}  // namespace detail

// Walks the fields of one message at nesting `depth` (0 for the envelope), calling
// `visit(const Field&) -> Status` for every field but groups, which are skipped. The
// visitor skips the numbers it does not know by returning success.
template <class Visit>
Status walk(std::string_view data, int depth, Visit&& visit) {
  const char* at = data.data();
  const char* const end = data.data() + data.size();
  while (at != end) {
    Field field;
    if (auto read = detail::read_key(at, end, field.number, field.type); !read) return read;
    if (auto read = detail::read_value(at, end, depth, field); !read) return read;
    if (field.type == WireType::StartGroup) continue;
    if (auto visited = visit(field); !visited) return visited;
  }
  return {};
}

inline tl::unexpected<std::string> wrong_wire_type(const Field& field) {
  return tl::unexpected("invalid wire type " + std::to_string(static_cast<int>(field.type)) + " for field " +
                        std::to_string(field.number));
}

inline Status expect(const Field& field, WireType type) {
  if (field.type != type) return wrong_wire_type(field);
  return {};
}

// Typed readers: check the wire type, then store the value (integers truncate to their
// width as proto3 does).
template <class T>
Status read_varint_as(const Field& field, T& out) {
  if (auto ok = expect(field, WireType::Varint); !ok) return ok;
  if constexpr (std::is_same_v<T, bool>) {
    out = field.varint != 0;
  } else {
    out = static_cast<T>(field.varint);
  }
  return {};
}

template <class T>
Status read_varint_as(const Field& field, std::optional<T>& out) {
  T value{};
  if (auto ok = read_varint_as(field, value); !ok) return ok;
  out = value;
  return {};
}

inline Status read_float(const Field& field, float& out) {
  if (auto ok = expect(field, WireType::Fixed32); !ok) return ok;
  const auto bits = static_cast<std::uint32_t>(field.varint);
  std::memcpy(&out, &bits, sizeof out);
  return {};
}

inline Status read_bytes(const Field& field, std::string& out) {
  if (auto ok = expect(field, WireType::Len); !ok) return ok;
  out.assign(field.bytes);
  return {};
}

// A string field must hold UTF-8.
Status read_string(const Field& field, std::string& out);

inline Status read_string(const Field& field, std::optional<std::string>& out) {
  std::string value;
  if (auto ok = read_string(field, value); !ok) return ok;
  out = std::move(value);
  return {};
}

inline Status append_string(const Field& field, std::vector<std::string>& out) {
  std::string value;
  if (auto ok = read_string(field, value); !ok) return ok;
  out.push_back(std::move(value));
  return {};
}

// repeated uint32: packed (one length-delimited run of varints) or one varint per field.
Status append_uint32s(const Field& field, std::vector<std::uint32_t>& out);

// A message field: decoded with `decode(bytes, depth) -> Status` into the value present
// (a field given twice merges into it).
template <class T, class Decode>
Status read_message(const Field& field, int depth, std::optional<T>& out, Decode&& decode) {
  if (auto ok = expect(field, WireType::Len); !ok) return ok;
  if (depth + 1 > kMaxDepth) return tl::unexpected(std::string("recursion limit reached"));
  if (!out) out.emplace();
  return decode(field.bytes, depth + 1, *out);
}

// The message codecs shared by both sides.
Status decode_ctrl_c(std::string_view data, int depth, CtrlCProfile& out);
Status decode_process_identity(std::string_view data, int depth, ProcessIdentity& out);
Status decode_session(std::string_view data, int depth, SessionSnapshot& out);
std::string encode_ctrl_c(const CtrlCProfile& profile);
std::string encode_process_identity(const ProcessIdentity& identity);

// Writer helpers: a plain field only when it is not its default, an optional one when
// present, a message always as its key, length and bytes (also when empty).
template <class T>
void put_optional(Writer& w, std::uint32_t number, const std::optional<T>& value);

inline void put_message(Writer& w, std::uint32_t number, const std::string& encoded) {
  w.add_message(number, encoded);
}

inline void put_uint(Writer& w, std::uint32_t number, std::uint64_t value) {
  if (value != 0) w.add_uint64(number, value);
}

inline void put_string(Writer& w, std::uint32_t number, std::string_view value) {
  if (!value.empty()) w.add_bytes(number, value.data(), value.size());
}

template <class T>
void put_optional(Writer& w, std::uint32_t number, const std::optional<T>& value) {
  if (!value) return;
  if constexpr (std::is_same_v<T, bool>) {
    w.add_bool(number, *value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.add_bytes(number, value->data(), value->size());
  } else if constexpr (std::is_signed_v<T>) {
    w.add_int64(number, *value);  // int32 is written sign-extended, as int64
  } else {
    w.add_uint64(number, *value);
  }
}

}  // namespace vrel_daemon::wire_quelm::proto::codec
