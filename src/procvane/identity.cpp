/*
 * Reads the daemon's identity record from JSON into a DaemonIdentity through the json_record
 * helpers. The field table names each key and whether it may be absent, and parse_record calls
 * read_field with that table index. read_field maps the indices to members in the same order, so
 * the table and the switch must change together. The endpoint is a nested record read the same
 * way, and the digest is an array of 32 small integers.
 */
#include "procvane/identity.hpp"

#include "json_record/record.hpp"

namespace procvane {

namespace {

using json_record::Absent;
using json_record::Field;
using json_record::Result;
using json_record::Value;

// An identity file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxIdentityBytes = 1 << 20;

// The indices here are the cases of read_field, from 0 (pid) to 6 (idle_timeout_secs).
constexpr Field kIdentityFields[] = {
    {"pid", Absent::Required},          {"exe_path", Absent::Required},
    {"exe_sha256", Absent::Required},   {"boot_id", Absent::Required},
    {"ipc_endpoint", Absent::Required}, {"started_at_unix_ms", Absent::Required},
    {"idle_timeout_secs", Absent::Optional},
};
// In read_endpoint, index 0 goes to namespace_id and index 1 to endpoint_path.
constexpr Field kEndpointFields[] = {{"namespace_id", Absent::Required}, {"path", Absent::Required}};

Result<void> read_digest(std::array<std::uint8_t, 32>& out, const Value& value) {
  // Each element is read as a u16 and then limited to 255, so 256 fails with the u8 error text
  // rather than a u16 one.
  auto bytes = json_record::read_list(value, [](const Value& v) -> Result<std::uint8_t> {
    auto byte = json_record::read_u16(v);
    if (!byte) return tl::unexpected(std::move(byte.error()));
    if (*byte > 255) return tl::unexpected("invalid value: integer `" + std::to_string(*byte) + "`, expected u8");
    return static_cast<std::uint8_t>(*byte);
  });
  if (!bytes) return tl::unexpected(std::move(bytes.error()));
  // Exactly 32 elements are required. 31 or 33 fail with the actual length in the message.
  if (bytes->size() != out.size()) {
    return tl::unexpected("invalid length " + std::to_string(bytes->size()) + ", expected an array of length 32");
  }
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return {};
}

Result<void> read_endpoint(DaemonIdentity& identity, const Value& value) {
  return json_record::read_record(value, "IpcEndpoint", kEndpointFields, [&](std::size_t i, const Value& v) {
    return json_record::store(json_record::read_string(v), i == 0 ? identity.namespace_id : identity.endpoint_path);
  });
}

Result<void> read_field(DaemonIdentity& identity, std::size_t index, const Value& value) {
  switch (index) {
    case 0:
      return json_record::store(json_record::read_u32(value), identity.pid);
    case 1:
      return json_record::store(json_record::read_string(value), identity.exe_path);
    case 2:
      return read_digest(identity.exe_sha256, value);
    case 3:
      return json_record::store(json_record::read_string(value), identity.boot_id);
    case 4:
      return read_endpoint(identity, value);
    case 5:
      return json_record::store(json_record::read_u64(value), identity.started_at_unix_ms);
    default:
      // The default case covers index 6, the only optional key, read through read_nullable around
      // read_u32.
      return json_record::store(json_record::read_nullable(value, json_record::read_u32), identity.idle_timeout_secs);
  }
}

}  // namespace

tl::expected<DaemonIdentity, std::string> parse_daemon_identity(std::string_view text) {
  return json_record::parse_record<DaemonIdentity>(text, "DaemonIdentity", kIdentityFields, read_field);
}

std::optional<DaemonIdentity> read_daemon_identity(const platform::Folder& state) {
  // Any failure, in reading or in parsing, becomes none, and the error text is dropped.
  auto text = state.read_regular(kIdentityFileName, kMaxIdentityBytes);
  if (!text) return std::nullopt;
  auto identity = parse_daemon_identity(*text);
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

}  // namespace procvane
