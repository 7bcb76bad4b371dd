#pragma once
// Namespace `command::types`: the launch plan's records keep the qualified name the daemon protocol's code uses.
// What a worker session runs: the launch plan and its schedules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend.hpp"
#include "graphics/graphics.hpp"
#include "json_record/record.hpp"
#include "provider_catalog/provider_catalog.hpp"

namespace command::types {

enum class RoutingMode : std::uint8_t { Direct, Unified };
// The harness asked for: "default", "claude", "codex", "deepseek".
enum class RequestedHarness : std::uint8_t { Default, Claude, Codex, DeepSeek };
// Where the provider or the harness was decided.
enum class DecisionSource : std::uint8_t { Cli, GlobalSetting, ProviderSetting, BuiltInDefault };
enum class LaunchMode : std::uint8_t { Subprocess, Pty };

struct LoopMarkers {
  std::string done_path;
  std::string blocked_path;
};

struct RepeatSchedule {
  std::uint64_t interval_secs = 0;
};

struct LaunchPlan {
  std::vector<std::string> command;
  std::uint32_t iterations = 0;
  backend::Backend backend = backend::Backend::Claude;
  RoutingMode routing_mode = RoutingMode::Direct;
  std::optional<backend::ModelProvider> model_provider;
  std::optional<RequestedHarness> requested_harness;
  std::optional<backend::Backend> effective_harness;
  std::optional<DecisionSource> provider_source;
  std::optional<DecisionSource> harness_source;
  LaunchMode launch_mode = LaunchMode::Subprocess;
  std::optional<std::string> cwd;
  graphics::GraphicsConfig graphics;
  std::optional<RepeatSchedule> repeat_schedule;
  std::optional<std::string> task_summary;
  std::optional<LoopMarkers> loop_markers;
  bool stream_json_progress = false;
  std::optional<std::string> codex_model;
  std::optional<provider_catalog::ResolvedModelSelection> model_selection;
  std::optional<std::string> failover;
  bool failover_allow_metered = false;
};

[[nodiscard]] std::string_view routing_mode_name(RoutingMode mode);
[[nodiscard]] std::string_view requested_harness_name(RequestedHarness harness);
[[nodiscard]] std::string_view decision_source_name(DecisionSource source);
[[nodiscard]] std::string_view launch_mode_name(LaunchMode mode);

// The twenty keys in order, absent values as null; fails only for a graphics image path
// that is not UTF-8.
[[nodiscard]] json_record::Result<json_record::Json> to_json(const LaunchPlan& plan);
[[nodiscard]] json_record::Json to_json(const LoopMarkers& markers);
[[nodiscard]] json_record::Json to_json(const RepeatSchedule& schedule);

// Reads that form back: every key of a value that is never null required, a key of an
// optional value also absent (none).
[[nodiscard]] json_record::Result<LaunchPlan> read_launch_plan(const json_record::Value& value);

}  // namespace command::types
