#include "daemon/types/launch_spec.hpp"

#include "text_util/text_util.hpp"

namespace vrel_daemon::types {

json_record::Result<json_record::Json> to_json(const WorkerLaunchSpec& spec) {
  using json_record::Json;
  using json_record::nullable;
  if (spec.transcript_path && !text_util::is_valid_utf8(*spec.transcript_path)) {
    return tl::unexpected(std::string("path contains invalid UTF-8 characters"));
  }
  auto plan = command::types::to_json(spec.plan);
  if (!plan) return tl::unexpected(std::move(plan.error()));
  Json env = Json::array();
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
  return to_json(spec).map([](const json_record::Json& json) { return json_record::dump_compact(json); });
}

}  // namespace vrel_daemon::types
