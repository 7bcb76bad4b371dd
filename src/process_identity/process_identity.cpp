#include "process_identity/process_identity.hpp"

#include <array>

#include "json_record/diagnostic.hpp"

namespace process_identity {

json_record::Json to_json(const ProcessIdentity& identity) {
  json_record::Json out = json_record::Json::object();
  out["pid"] = identity.pid;
  out["start_time"] = identity.start_time;
  return out;
}

json_record::Result<ProcessIdentity> read_process_identity(const json_record::Value& value) {
  static constexpr std::array<json_record::Field, 2> kFields{{{"pid"}, {"start_time"}}};
  ProcessIdentity identity;
  auto read = json_record::read_record(value, "ProcessIdentity", kFields,
                                       [&](std::size_t index, const json_record::Value& v) -> json_record::Result<void> {
                                         if (index == 0) {
                                           auto pid = json_record::read_u32(v);
                                           if (!pid) return tl::unexpected(pid.error());
                                           identity.pid = *pid;
                                         } else {
                                           auto start = json_record::read_u64(v);
                                           if (!start) return tl::unexpected(start.error());
                                           identity.start_time = *start;
                                         }
                                         return {};
                                       });
  if (!read) return tl::unexpected(std::move(read.error()));
  return identity;
}

std::string diagnostic(const ProcessIdentity& identity) {
  return json_record::Diagnostic("ProcessIdentity")
      .number("pid", identity.pid)
      .number("start_time", identity.start_time)
      .str();
}

}  // namespace process_identity
