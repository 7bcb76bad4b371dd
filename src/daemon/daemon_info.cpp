#include "daemon/daemon_info.hpp"

#include <limits>

#include "record_json/record_json.hpp"

namespace vrel_daemon {

namespace {

using record_json::Json;
using Result = tl::expected<void, std::string>;

constexpr std::string_view kFields[] = {"pid",           "pid_start", "port",   "dashboard_port",
                                        "dashboard_token", "api_token", "version"};

template <typename T>
Result read_number(T& out, const Json& value) {
  auto number = record_json::read_unsigned(value, std::numeric_limits<T>::max());
  if (!number) return tl::unexpected(number.error());
  out = static_cast<T>(*number);
  return {};
}

Result read_optional_text(std::optional<std::string>& out, const Json& value) {
  if (value.is_null()) return {};
  auto text = record_json::read_string(value);
  if (!text) return tl::unexpected(text.error());
  out = std::move(*text);
  return {};
}

Result read_field(DaemonInfo& info, std::size_t index, const Json& value) {
  switch (index) {
    case 0:
      return read_number(info.pid, value);
    case 1:
      return read_number(info.pid_start, value);
    case 2:
      return read_number(info.port, value);
    case 3: {
      if (value.is_null()) return {};
      std::uint16_t port = 0;
      if (auto read = read_number(port, value); !read) return read;
      info.dashboard_port = port;
      return {};
    }
    case 4:
      return read_optional_text(info.dashboard_token, value);
    case 5:
      return read_optional_text(info.api_token, value);
    default:
      return read_optional_text(info.version, value);
  }
}

}  // namespace

tl::expected<DaemonInfo, std::string> parse_daemon_info(std::string_view text) {
  auto json = record_json::parse(text);
  if (!json) return tl::unexpected(json.error());
  DaemonInfo info;
  auto seen = record_json::visit_record(*json, "DaemonInfo", kFields,
                                        [&](std::size_t i, const Json& v) { return read_field(info, i, v); });
  if (!seen) return tl::unexpected(seen.error());
  if ((*seen & 0b001) == 0) return tl::unexpected(record_json::missing_field("pid"));
  if ((*seen & 0b100) == 0) return tl::unexpected(record_json::missing_field("port"));
  return info;
}

}  // namespace vrel_daemon
