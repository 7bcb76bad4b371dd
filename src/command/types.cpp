#include "command/types.hpp"

namespace command::types {

std::string_view routing_mode_name(RoutingMode mode) { return mode == RoutingMode::Direct ? "direct" : "unified"; }

std::string_view requested_harness_name(RequestedHarness harness) {
  switch (harness) {
    case RequestedHarness::Default:
      return "default";
    case RequestedHarness::Claude:
      return "claude";
    case RequestedHarness::Codex:
      return "codex";
    case RequestedHarness::DeepSeek:
      return "deepseek";
  }
  return "default";
}

std::string_view decision_source_name(DecisionSource source) {
  switch (source) {
    case DecisionSource::Cli:
      return "cli";
    case DecisionSource::GlobalSetting:
      return "global_setting";
    case DecisionSource::ProviderSetting:
      return "provider_setting";
    case DecisionSource::BuiltInDefault:
      return "built_in_default";
  }
  return "cli";
}

std::string_view launch_mode_name(LaunchMode mode) { return mode == LaunchMode::Subprocess ? "subprocess" : "pty"; }

namespace {

using json_record::Json;

template <class T, class Name>
Json name_or_null(const std::optional<T>& value, Name name) {
  return value ? Json(name(*value)) : Json(nullptr);
}

}  // namespace

Json to_json(const LoopMarkers& markers) {
  Json out = Json::object();
  out["done_path"] = markers.done_path;
  out["blocked_path"] = markers.blocked_path;
  return out;
}

Json to_json(const RepeatSchedule& schedule) {
  Json out = Json::object();
  out["interval_secs"] = schedule.interval_secs;
  return out;
}

json_record::Result<Json> to_json(const LaunchPlan& plan) {
  auto graphics = graphics::to_json(plan.graphics);
  if (!graphics) return tl::unexpected(std::move(graphics.error()));
  Json out = Json::object();
  out["command"] = plan.command;
  out["iterations"] = plan.iterations;
  out["backend"] = plan.backend.variant_name();
  out["routing_mode"] = routing_mode_name(plan.routing_mode);
  out["model_provider"] = name_or_null(plan.model_provider, backend::model_provider_name);
  out["requested_harness"] = name_or_null(plan.requested_harness, requested_harness_name);
  out["effective_harness"] = name_or_null(plan.effective_harness, [](backend::Backend b) { return b.variant_name(); });
  out["provider_source"] = name_or_null(plan.provider_source, decision_source_name);
  out["harness_source"] = name_or_null(plan.harness_source, decision_source_name);
  out["launch_mode"] = launch_mode_name(plan.launch_mode);
  out["cwd"] = json_record::nullable(plan.cwd);
  out["graphics"] = std::move(*graphics);
  out["repeat_schedule"] = plan.repeat_schedule ? to_json(*plan.repeat_schedule) : Json(nullptr);
  out["task_summary"] = json_record::nullable(plan.task_summary);
  out["loop_markers"] = plan.loop_markers ? to_json(*plan.loop_markers) : Json(nullptr);
  out["stream_json_progress"] = plan.stream_json_progress;
  out["codex_model"] = json_record::nullable(plan.codex_model);
  out["model_selection"] = plan.model_selection ? provider_catalog::to_json(*plan.model_selection) : Json(nullptr);
  out["failover"] = json_record::nullable(plan.failover);
  out["failover_allow_metered"] = plan.failover_allow_metered;
  return out;
}

}  // namespace command::types
