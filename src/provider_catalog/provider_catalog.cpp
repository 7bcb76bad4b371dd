#include "provider_catalog/provider_catalog.hpp"

namespace provider_catalog {

std::string_view effort_level_name(EffortLevel level) {
  switch (level) {
    case EffortLevel::None:
      return "none";
    case EffortLevel::Low:
      return "low";
    case EffortLevel::Medium:
      return "medium";
    case EffortLevel::High:
      return "high";
    case EffortLevel::XHigh:
      return "xhigh";
    case EffortLevel::Max:
      return "max";
  }
  return "none";
}

std::string_view selection_source_name(SelectionSource source) {
  switch (source) {
    case SelectionSource::Cli:
      return "cli";
    case SelectionSource::LegacyModelSuffix:
      return "legacy_model_suffix";
    case SelectionSource::ProviderSetting:
      return "provider_setting";
    case SelectionSource::ServerDefault:
      return "server_default";
    case SelectionSource::CatalogDefault:
      return "catalog_default";
  }
  return "cli";
}

namespace {

json_record::Json source_or_null(const std::optional<SelectionSource>& source) {
  return source ? json_record::Json(selection_source_name(*source)) : json_record::Json(nullptr);
}

}  // namespace

json_record::Json to_json(const ResolvedModelSelection& selection) {
  json_record::Json out = json_record::Json::object();
  out["provider"] = backend::model_provider_name(selection.provider);
  out["model"] = json_record::nullable(selection.model);
  out["wire_model"] = json_record::nullable(selection.wire_model);
  out["effort"] = selection.effort ? json_record::Json(effort_level_name(*selection.effort)) : json_record::Json(nullptr);
  out["context_window"] = json_record::nullable(selection.context_window);
  out["model_source"] = source_or_null(selection.model_source);
  out["effort_source"] = source_or_null(selection.effort_source);
  out["context_window_source"] = source_or_null(selection.context_window_source);
  return out;
}

}  // namespace provider_catalog
