/*
 * Converts a resolved model selection to and from JSON, spelling its effort and source
 * enumerations as fixed lowercase names. The same two name tables serve both directions: writing
 * indexes them by enum value, and reading hands them to json_record's enum reader. Their order
 * must therefore match the enumerations' order. Reading builds the selection through a table of
 * keys and a visitor that maps each key's index to one member.
 */
#include "provider_catalog/provider_catalog.hpp"

#include <array>

namespace provider_catalog {

namespace {

// In the order of the enumerations.
constexpr std::array<std::string_view, 6> kEffortNames{"none", "low", "medium", "high", "xhigh", "max"};
// Position is the enum's underlying value, so CatalogDefault (4) is "catalog_default"; inserting a
// name anywhere but the end shifts every later source.
constexpr std::array<std::string_view, 5> kSourceNames{"cli", "legacy_model_suffix", "provider_setting",
                                                       "server_default", "catalog_default"};

// An unknown source is written as JSON null rather than left out, so every key appears in the
// output, e.g. ServerDefault (3) gives "server_default".
json_record::Json source_or_null(const std::optional<SelectionSource>& source) {
  return source ? json_record::Json(kSourceNames[static_cast<std::size_t>(*source)]) : json_record::Json(nullptr);
}

}  // namespace

// Looks up by underlying value: High is 3, so it gives kEffortNames[3], "high".
std::string_view effort_level_name(EffortLevel level) { return kEffortNames[static_cast<std::size_t>(level)]; }

std::string_view selection_source_name(SelectionSource source) {
  return kSourceNames[static_cast<std::size_t>(source)];
}

json_record::Json to_json(const ResolvedModelSelection& selection) {
  json_record::Json out = json_record::Json::object();
  out["provider"] = backend::model_provider_name(selection.provider);
  out["model"] = json_record::nullable(selection.model);
  out["wire_model"] = json_record::nullable(selection.wire_model);
  // Written inline like source_or_null, but through the effort table: a missing effort becomes
  // null.
  out["effort"] = selection.effort ? json_record::Json(effort_level_name(*selection.effort)) : json_record::Json(nullptr);
  out["context_window"] = json_record::nullable(selection.context_window);
  out["model_source"] = source_or_null(selection.model_source);
  out["effort_source"] = source_or_null(selection.effort_source);
  out["context_window_source"] = source_or_null(selection.context_window_source);
  return out;
}

json_record::Result<ResolvedModelSelection> read_resolved_model_selection(const json_record::Value& value) {
  using json_record::Absent;
  using json_record::read_nullable;
  using json_record::store;
  // Only provider lacks Absent::Optional, so it alone must be present. The entry order fixes the
  // indices that the visitor's switch cases use.
  static constexpr json_record::Field kFields[] = {
      {"provider"},
      {"model", Absent::Optional},
      {"wire_model", Absent::Optional},
      {"effort", Absent::Optional},
      {"context_window", Absent::Optional},
      {"model_source", Absent::Optional},
      {"effort_source", Absent::Optional},
      {"context_window_source", Absent::Optional},
  };
  // Both readers get the same tables the writer indexes, so a name written by to_json reads back
  // to the same enumerator.
  const auto effort = [](const json_record::Value& v) {
    return json_record::read_enum_as<EffortLevel>(v, "EffortLevel", kEffortNames);
  };
  const auto source = [](const json_record::Value& v) {
    return json_record::read_enum_as<SelectionSource>(v, "SelectionSource", kSourceNames);
  };
  ResolvedModelSelection s;
  // Each case number is its key's position in kFields. The default branch takes index 7,
  // context_window_source.
  const auto visit = [&](std::size_t i, const json_record::Value& v) -> json_record::Result<void> {
    switch (i) {
      case 0:
        return store(backend::read_model_provider(v), s.provider);
      case 1:
        return store(read_nullable(v, json_record::read_string), s.model);
      case 2:
        return store(read_nullable(v, json_record::read_string), s.wire_model);
      case 3:
        return store(read_nullable(v, effort), s.effort);
      case 4:
        return store(read_nullable(v, json_record::read_string), s.context_window);
      case 5:
        return store(read_nullable(v, source), s.model_source);
      case 6:
        return store(read_nullable(v, source), s.effort_source);
      default:
        return store(read_nullable(v, source), s.context_window_source);
    }
  };
  // The visitor fills s as fields arrive; s is returned only if the whole record read without
  // error.
  auto read = json_record::read_record(value, "ResolvedModelSelection", kFields, visit);
  if (!read) return tl::unexpected(std::move(read.error()));
  return s;
}

}  // namespace provider_catalog
