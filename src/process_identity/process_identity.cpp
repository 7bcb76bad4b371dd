/*
 * Turns a process identity into its JSON object and into a one-line diagnostic text, each carrying
 * the pid and then the start time.
 */
#include "process_identity/process_identity.hpp"

#include "json_record/diagnostic.hpp"

namespace process_identity {

json_record::Json to_json(const ProcessIdentity& identity) {
  json_record::Json out = json_record::Json::object();
  out["pid"] = identity.pid;
  out["start_time"] = identity.start_time;
  return out;
}

std::string diagnostic(const ProcessIdentity& identity) {
  return json_record::Diagnostic("ProcessIdentity")
      .number("pid", identity.pid)
      .number("start_time", identity.start_time)
      .str();
}

}  // namespace process_identity
