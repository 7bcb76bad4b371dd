/*
 * Turns a WorkerLaunchSpec into its thirteen-key JSON object and reads that object back from text.
 * Writing checks the transcript path and converts the plan before building anything, so a failure
 * returns only an error and no partial object. client_env goes out as an array of two-element
 * [name, value] arrays, which keeps its order. Reading walks a fixed field table, and the record
 * parser hands each value to read_spec_field by its position in that table, so the table, the
 * switch and the writer's key order must change together.
 */
#include "daemon/types/launch_spec.hpp"

#include "text_util/text_util.hpp"

namespace vrel_daemon::types {

json_record::Result<json_record::Json> to_json(const WorkerLaunchSpec& spec) {
  using json_record::Json;
  using json_record::nullable;
  // The path is held as raw bytes but JSON text must be UTF-8, so a transcript path that is not
  // valid UTF-8 is refused here rather than written.
  if (spec.transcript_path && !text_util::is_valid_utf8(*spec.transcript_path)) {
    return tl::unexpected(std::string("path contains invalid UTF-8 characters"));
  }
  // Converting the plan can fail on its own checks; its error is passed back unchanged and nothing
  // else is built.
  auto plan = command::types::to_json(spec.plan);
  if (!plan) return tl::unexpected(std::move(plan.error()));
  Json env = Json::array();
  // A list of pairs rather than an object keeps every entry, including repeated names, in the
  // order given.
  for (const auto& [name, value] : spec.client_env) env.push_back(Json::array({name, value}));
  Json out = Json::object();
  out["plan"] = std::move(*plan);
  out["kind"] = session_kind_name(spec.kind);
  out["name"] = nullable(spec.name);
  out["detachable"] = spec.detachable;
  out["background_on_launch"] = spec.background_on_launch;
  out["attachable"] = spec.attachable;
  out["rows"] = spec.rows;
  out["cols"] = spec.cols;
  out["repeat_interval_secs"] = nullable(spec.repeat_interval_secs);
  out["repeat_run_command"] = nullable(spec.repeat_run_command);
  out["backlog_bytes"] = nullable(spec.backlog_bytes);
  out["transcript_path"] = nullable(spec.transcript_path);
  out["client_env"] = std::move(env);
  return out;
}

json_record::Result<std::string> to_json_text(const WorkerLaunchSpec& spec) {
  // map runs the dump only on success; an error from to_json is returned as it is.
  return to_json(spec).map([](const json_record::Json& json) { return json_record::dump_compact(json); });
}

namespace {

using json_record::Result;
using json_record::Value;

// An entry must be an array of exactly two strings: ["PATH", "/bin"] reads as that pair, while
// ["PATH"] or a three-element array fails with the tuple-of-size-2 message.
Result<std::pair<std::string, std::string>> read_env_entry(const Value& value) {
  if (!value.is_array() || value.elements.size() != 2) {
    return tl::unexpected("invalid value: " + json_record::describe(value) + ", expected a tuple of size 2");
  }
  auto name = json_record::read_string(value.elements[0]);
  if (!name) return tl::unexpected(std::move(name.error()));
  auto text = json_record::read_string(value.elements[1]);
  if (!text) return tl::unexpected(std::move(text.error()));
  return std::pair{std::move(*name), std::move(*text)};
}

// One field of the spec, by its index in the record's order.
Result<void> read_spec_field(WorkerLaunchSpec& spec, std::size_t index, const Value& v) {
  using json_record::read_nullable;
  using json_record::store;
  // Each index is the field's position in kFields of parse_worker_launch_spec: 0 is "plan", 6 is
  // "rows", 12 is "client_env".
  switch (index) {
    case 0:
      return store(command::types::read_launch_plan(v), spec.plan);
    case 1:
      return store(read_session_kind(v), spec.kind);
    case 2:
      return store(read_nullable(v, json_record::read_string), spec.name);
    case 3:
      return store(json_record::read_bool(v), spec.detachable);
    case 4:
      return store(json_record::read_bool(v), spec.background_on_launch);
    case 5:
      return store(json_record::read_bool(v), spec.attachable);
    case 6:
      return store(json_record::read_u16(v), spec.rows);
    case 7:
      return store(json_record::read_u16(v), spec.cols);
    case 8:
      return store(read_nullable(v, json_record::read_u64), spec.repeat_interval_secs);
    case 9:
      return store(read_nullable(v, json_record::read_string_list), spec.repeat_run_command);
    case 10:
      return store(read_nullable(v, json_record::read_u64), spec.backlog_bytes);
    case 11:
      return store(read_nullable(v, json_record::read_string), spec.transcript_path);
    // Reached only for index 12, the last field; a new field needs its own case above this, or its
    // value would be read as the env list.
    default:
      return store(json_record::read_list(v, read_env_entry), spec.client_env);
  }
}

}  // namespace

Result<WorkerLaunchSpec> parse_worker_launch_spec(std::string_view text) {
  using json_record::Absent;
  // Only the entries marked Optional may be missing and then stay none; every other key,
  // client_env included, must be present.
  static constexpr json_record::Field kFields[] = {
      {"plan"},
      {"kind"},
      {"name", Absent::Optional},
      {"detachable"},
      {"background_on_launch"},
      {"attachable"},
      {"rows"},
      {"cols"},
      {"repeat_interval_secs", Absent::Optional},
      {"repeat_run_command", Absent::Optional},
      {"backlog_bytes", Absent::Optional},
      {"transcript_path", Absent::Optional},
      {"client_env"},
  };
  // Parses the whole text and calls read_spec_field for each field present, filling one
  // WorkerLaunchSpec.
  return json_record::parse_record<WorkerLaunchSpec>(text, "WorkerLaunchSpec", kFields, read_spec_field);
}

}  // namespace vrel_daemon::types
