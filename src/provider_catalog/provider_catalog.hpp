#pragma once
// A model selection as resolved for a launch: provider, model, effort, context window and
// where each came from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend.hpp"
#include "json_record/record.hpp"

namespace provider_catalog {

enum class EffortLevel : std::uint8_t { None, Low, Medium, High, XHigh, Max };
enum class SelectionSource : std::uint8_t { Cli, LegacyModelSuffix, ProviderSetting, ServerDefault, CatalogDefault };

struct ResolvedModelSelection {
  backend::ModelProvider provider = backend::ModelProvider::Claude;
  std::optional<std::string> model;
  std::optional<std::string> wire_model;
  std::optional<EffortLevel> effort;
  std::optional<std::string> context_window;
  std::optional<SelectionSource> model_source;
  std::optional<SelectionSource> effort_source;
  std::optional<SelectionSource> context_window_source;
};

// "none", "low", "medium", "high", "xhigh", "max".
[[nodiscard]] std::string_view effort_level_name(EffortLevel level);
// "cli", "legacy_model_suffix", "provider_setting", "server_default", "catalog_default".
[[nodiscard]] std::string_view selection_source_name(SelectionSource source);

// The eight keys in order, absent values as null.
[[nodiscard]] json_record::Json to_json(const ResolvedModelSelection& selection);

// Reads that form back: `provider` required, a key of an optional value also absent (none).
[[nodiscard]] json_record::Result<ResolvedModelSelection> read_resolved_model_selection(
    const json_record::Value& value);

}  // namespace provider_catalog
