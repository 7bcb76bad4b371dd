#include "daemon/daemon_info.hpp"

#include "json_record/record.hpp"

namespace vrel_daemon {

namespace {

using json_record::Absent;
using json_record::Field;
using json_record::Result;
using json_record::Value;

constexpr Field kFields[] = {
    {"pid", Absent::Required},          {"pid_start", Absent::Default}, {"port", Absent::Required},
    {"dashboard_port", Absent::Optional}, {"dashboard_token", Absent::Optional}, {"api_token", Absent::Optional},
    {"version", Absent::Optional},
};

template <class T, class Read>
Result<void> assign(T& out, const Value& value, Read read) {
  auto got = read(value);
  if (!got) return tl::unexpected(std::move(got.error()));
  out = std::move(*got);
  return {};
}

Result<void> read_field(DaemonInfo& info, std::size_t index, const Value& value) {
  const auto optional_text = [](const Value& v) { return json_record::read_nullable(v, json_record::read_string); };
  switch (index) {
    case 0:
      return assign(info.pid, value, json_record::read_u32);
    case 1:
      return assign(info.pid_start, value, json_record::read_u64);
    case 2:
      return assign(info.port, value, json_record::read_u16);
    case 3:
      return assign(info.dashboard_port, value,
                    [](const Value& v) { return json_record::read_nullable(v, json_record::read_u16); });
    case 4:
      return assign(info.dashboard_token, value, optional_text);
    case 5:
      return assign(info.api_token, value, optional_text);
    default:
      return assign(info.version, value, optional_text);
  }
}

}  // namespace

tl::expected<DaemonInfo, std::string> parse_daemon_info(std::string_view text) {
  auto value = json_record::parse(text);
  if (!value) return tl::unexpected(std::move(value.error()));
  DaemonInfo info;
  auto read = json_record::read_record(*value, "DaemonInfo", kFields,
                                       [&](std::size_t i, const Value& v) { return read_field(info, i, v); });
  if (!read) return tl::unexpected(std::move(read.error()));
  return info;
}

}  // namespace vrel_daemon
