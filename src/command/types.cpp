/*
 * Turns a LaunchPlan and its nested records into JSON and reads that JSON back. Each enumeration
 * is written as its name from a table indexed by its value, and read back through the same table.
 * The writers build one object per record and return JSON null for absent optionals. The readers
 * hand a field table to json_record::read_record, which calls back with each field's index;
 * read_plan_field uses that index to choose the plan member, so the table and the switch must stay
 * in the same order.
 */
#include "command/types.hpp"

#include <array>

namespace command::types {

namespace {

// In the order of the enumerations.
constexpr std::array<std::string_view, 2> kRoutingModeNames{"direct", "unified"};
constexpr std::array<std::string_view, 4> kHarnessNames{"default", "claude", "codex", "deepseek"};
constexpr std::array<std::string_view, 4> kSourceNames{"cli", "global_setting", "provider_setting", "built_in_default"};
constexpr std::array<std::string_view, 2> kLaunchModeNames{"subprocess", "pty"};

}  // namespace

std::string_view routing_mode_name(RoutingMode mode) { return kRoutingModeNames[static_cast<std::size_t>(mode)]; }

std::string_view requested_harness_name(RequestedHarness harness) {
  return kHarnessNames[static_cast<std::size_t>(harness)];
}

std::string_view decision_source_name(DecisionSource source) { return kSourceNames[static_cast<std::size_t>(source)]; }

std::string_view launch_mode_name(LaunchMode mode) { return kLaunchModeNames[static_cast<std::size_t>(mode)]; }

namespace {

using json_record::Json;

// Passes a present value through the `name` function and gives JSON null when the value is absent.
// The nullable enumeration fields therefore always appear in the output, as either a name or null.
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

// Graphics is converted first because it is the only part that can fail. On that error the
// function returns before any key is written. The key names match those in read_launch_plan's
// field table.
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
  // The effective harness is written with Backend's variant name, like the `backend` key, so that
  // backend::read_backend can read it back in case 6.
  out["effective_harness"] = name_or_null(plan.effective_harness, [](backend::Backend b) { return b.variant_name(); });
  out["provider_source"] = name_or_null(plan.provider_source, decision_source_name);
  out["harness_source"] = name_or_null(plan.harness_source, decision_source_name);
  out["launch_mode"] = launch_mode_name(plan.launch_mode);
  out["cwd"] = json_record::nullable(plan.cwd);
  out["graphics"] = std::move(*graphics);
  // A schedule becomes a nested object such as {"interval_secs": 60}, and an absent schedule
  // becomes null.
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

namespace {

using json_record::Result;
using json_record::Value;

// read_record passes each field's position in kFields. Index 0 is stored in done_path and any
// other index in blocked_path.
Result<LoopMarkers> read_loop_markers(const Value& value) {
  static constexpr json_record::Field kFields[] = {{"done_path"}, {"blocked_path"}};
  LoopMarkers markers;
  auto read = json_record::read_record(value, "LoopMarkers", kFields, [&](std::size_t i, const Value& v) {
    return json_record::store(json_record::read_string(v), i == 0 ? markers.done_path : markers.blocked_path);
  });
  if (!read) return tl::unexpected(std::move(read.error()));
  return markers;
}

Result<RepeatSchedule> read_repeat_schedule(const Value& value) {
  static constexpr json_record::Field kFields[] = {{"interval_secs"}};
  RepeatSchedule schedule;
  auto read = json_record::read_record(value, "RepeatSchedule", kFields, [&](std::size_t, const Value& v) {
    return json_record::store(json_record::read_u64(v), schedule.interval_secs);
  });
  if (!read) return tl::unexpected(std::move(read.error()));
  return schedule;
}

// Returns a reader that turns a name into the E at the same position in `names`, the reverse of
// the *_name functions. The table is captured by reference; every table passed here has namespace
// lifetime.
template <class E, std::size_t N>
auto enum_reader(std::string_view name, const std::array<std::string_view, N>& names) {
  return [name, &names](const Value& v) { return json_record::read_enum_as<E>(v, name, names); };
}

// One field of the plan, by its index in the record's order.
Result<void> read_plan_field(LaunchPlan& plan, std::size_t index, const Value& v) {
  using json_record::read_nullable;
  using json_record::store;
  // Reads either a string or null into an optional string.
  const auto text = [](const Value& value) { return read_nullable(value, json_record::read_string); };
  const auto source = enum_reader<DecisionSource>("DecisionSource", kSourceNames);
  // The case numbers are positions in read_launch_plan's kFields. For example, 10 is "cwd", and
  // the default case takes 19, "failover_allow_metered". Moving an entry in either place without
  // the other stores values in the wrong members.
  switch (index) {
    case 0:
      return store(json_record::read_string_list(v), plan.command);
    case 1:
      return store(json_record::read_u32(v), plan.iterations);
    case 2:
      return store(backend::read_backend(v), plan.backend);
    case 3:
      return store(enum_reader<RoutingMode>("RoutingMode", kRoutingModeNames)(v), plan.routing_mode);
    case 4:
      return store(read_nullable(v, backend::read_model_provider), plan.model_provider);
    case 5:
      return store(read_nullable(v, enum_reader<RequestedHarness>("RequestedHarness", kHarnessNames)),
                   plan.requested_harness);
    case 6:
      return store(read_nullable(v, backend::read_backend), plan.effective_harness);
    case 7:
      return store(read_nullable(v, source), plan.provider_source);
    case 8:
      return store(read_nullable(v, source), plan.harness_source);
    case 9:
      return store(enum_reader<LaunchMode>("LaunchMode", kLaunchModeNames)(v), plan.launch_mode);
    case 10:
      return store(text(v), plan.cwd);
    case 11:
      return store(graphics::read_graphics_config(v), plan.graphics);
    case 12:
      return store(read_nullable(v, read_repeat_schedule), plan.repeat_schedule);
    case 13:
      return store(text(v), plan.task_summary);
    case 14:
      return store(read_nullable(v, read_loop_markers), plan.loop_markers);
    case 15:
      return store(json_record::read_bool(v), plan.stream_json_progress);
    case 16:
      return store(text(v), plan.codex_model);
    case 17:
      return store(read_nullable(v, provider_catalog::read_resolved_model_selection), plan.model_selection);
    case 18:
      return store(text(v), plan.failover);
    default:
      return store(json_record::read_bool(v), plan.failover_allow_metered);
  }
}

}  // namespace

Result<LaunchPlan> read_launch_plan(const Value& value) {
  using json_record::Absent;
  // A field without Absent::Optional must be present. An optional field may be missing, which
  // leaves the plan's member empty. A null value is handled separately, by read_nullable in the
  // field reader.
  static constexpr json_record::Field kFields[] = {
      {"command"},
      {"iterations"},
      {"backend"},
      {"routing_mode"},
      {"model_provider", Absent::Optional},
      {"requested_harness", Absent::Optional},
      {"effective_harness", Absent::Optional},
      {"provider_source", Absent::Optional},
      {"harness_source", Absent::Optional},
      {"launch_mode"},
      {"cwd", Absent::Optional},
      {"graphics"},
      {"repeat_schedule", Absent::Optional},
      {"task_summary", Absent::Optional},
      {"loop_markers", Absent::Optional},
      {"stream_json_progress"},
      {"codex_model", Absent::Optional},
      {"model_selection", Absent::Optional},
      {"failover", Absent::Optional},
      {"failover_allow_metered"},
  };
  // The plan starts with its default values, and each field the callback reads overwrites its
  // member. Any read error returns before the plan is returned, so a partly filled plan is never
  // handed out.
  LaunchPlan plan;
  auto read = json_record::read_record(value, "LaunchPlan", kFields,
                                       [&](std::size_t i, const Value& v) { return read_plan_field(plan, i, v); });
  if (!read) return tl::unexpected(std::move(read.error()));
  return plan;
}

}  // namespace command::types
