/*
 * Decodes daemon.json by giving json_record::parse_record a field table and a reader that stores
 * one field per call, the field being chosen by its index in that table.
 */
#include "daemon/daemon_info.hpp"

#include "json_record/record.hpp"

namespace vrel_daemon {

namespace {

using json_record::Absent;
using json_record::Field;
using json_record::Result;
using json_record::Value;

// Each name's position is the index read_field switches on, so a reorder here needs the same
// change there; pid and port must be present, and pid_start falls back to its default when absent.
constexpr Field kFields[] = {
    {"pid", Absent::Required},          {"pid_start", Absent::Default}, {"port", Absent::Required},
    {"dashboard_port", Absent::Optional}, {"dashboard_token", Absent::Optional}, {"api_token", Absent::Optional},
    {"version", Absent::Optional},
};

Result<void> read_field(DaemonInfo& info, std::size_t index, const Value& value) {
  const auto optional_text = [](const Value& v) { return json_record::read_nullable(v, json_record::read_string); };
  switch (index) {
    case 0:
      return json_record::store(json_record::read_u32(value), info.pid);
    case 1:
      return json_record::store(json_record::read_u64(value), info.pid_start);
    case 2:
      return json_record::store(json_record::read_u16(value), info.port);
    case 3:
      return json_record::store(json_record::read_nullable(value, json_record::read_u16), info.dashboard_port);
    case 4:
      return json_record::store(optional_text(value), info.dashboard_token);
    case 5:
      return json_record::store(optional_text(value), info.api_token);
    // The last entry, index 6, "version".
    default:
      return json_record::store(optional_text(value), info.version);
  }
}

}  // namespace

tl::expected<DaemonInfo, std::string> parse_daemon_info(std::string_view text) {
  return json_record::parse_record<DaemonInfo>(text, "DaemonInfo", kFields, read_field);
}

}  // namespace vrel_daemon
