#include "procvane/identity.hpp"

#include <limits>

#include "platform/files.hpp"
#include "record_json/record_json.hpp"

namespace procvane {

namespace {

using record_json::Json;
using Result = tl::expected<void, std::string>;

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

constexpr std::string_view kIdentityFields[] = {"pid",    "exe_path",     "exe_sha256",         "boot_id",
                                                "ipc_endpoint", "started_at_unix_ms", "idle_timeout_secs"};
constexpr std::uint64_t kRequiredIdentityFields = 0b0111111;
constexpr std::string_view kEndpointFields[] = {"namespace_id", "path"};

Result read_into(std::string& out, const Json& value) {
  auto text = record_json::read_string(value);
  if (!text) return tl::unexpected(text.error());
  out = std::move(*text);
  return {};
}

Result read_digest(std::array<std::uint8_t, 32>& out, const Json& value) {
  if (!value.is_array()) return tl::unexpected(std::string("invalid type: expected an array of 32 bytes"));
  if (value.size() != out.size()) {
    return tl::unexpected("invalid length " + std::to_string(value.size()) + ", expected an array of length 32");
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto byte = record_json::read_unsigned(value[i], 255);
    if (!byte) return tl::unexpected(byte.error());
    out[i] = static_cast<std::uint8_t>(*byte);
  }
  return {};
}

Result read_endpoint(DaemonIdentity& identity, const Json& value) {
  auto seen = record_json::visit_record(value, "IpcEndpoint", kEndpointFields, [&](std::size_t i, const Json& v) {
    return read_into(i == 0 ? identity.namespace_id : identity.endpoint_path, v);
  });
  if (!seen) return tl::unexpected(seen.error());
  for (std::size_t i = 0; i < 2; ++i) {
    if ((*seen & (std::uint64_t{1} << i)) == 0) return tl::unexpected(record_json::missing_field(kEndpointFields[i]));
  }
  return {};
}

Result read_field(DaemonIdentity& identity, std::size_t index, const Json& value) {
  switch (index) {
    case 0: {
      auto pid = record_json::read_unsigned(value, kU32Max);
      if (!pid) return tl::unexpected(pid.error());
      identity.pid = static_cast<std::uint32_t>(*pid);
      return {};
    }
    case 1:
      return read_into(identity.exe_path, value);
    case 2:
      return read_digest(identity.exe_sha256, value);
    case 3:
      return read_into(identity.boot_id, value);
    case 4:
      return read_endpoint(identity, value);
    case 5: {
      auto ms = record_json::read_unsigned(value, kU64Max);
      if (!ms) return tl::unexpected(ms.error());
      identity.started_at_unix_ms = *ms;
      return {};
    }
    default: {
      if (value.is_null()) return {};
      auto secs = record_json::read_unsigned(value, kU32Max);
      if (!secs) return tl::unexpected(secs.error());
      identity.idle_timeout_secs = static_cast<std::uint32_t>(*secs);
      return {};
    }
  }
}

}  // namespace

tl::expected<DaemonIdentity, std::string> parse_daemon_identity(std::string_view text) {
  auto json = record_json::parse(text);
  if (!json) return tl::unexpected(json.error());
  DaemonIdentity identity;
  auto seen = record_json::visit_record(*json, "DaemonIdentity", kIdentityFields,
                                        [&](std::size_t i, const Json& v) { return read_field(identity, i, v); });
  if (!seen) return tl::unexpected(seen.error());
  for (std::size_t i = 0; i < std::size(kIdentityFields); ++i) {
    if ((kRequiredIdentityFields & (std::uint64_t{1} << i)) != 0 && (*seen & (std::uint64_t{1} << i)) == 0) {
      return tl::unexpected(record_json::missing_field(kIdentityFields[i]));
    }
  }
  return identity;
}

std::optional<DaemonIdentity> read_daemon_identity(const std::string& path) {
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  auto identity = parse_daemon_identity(*text);
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

}  // namespace procvane
