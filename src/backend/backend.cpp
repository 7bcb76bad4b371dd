/*
 * Converts the backend and model-provider enumerations to and from their text forms. Settings
 * strings are read case-insensitively and settings names are written back. Launch records use the
 * variant names. Both name tables are indexed by enumerator value, so their order must follow the
 * enumerations. The record readers pass the same tables to the generic enum reader, so a record's
 * spelling maps to the enumerator at that index.
 */
#include "backend/backend.hpp"

#include <array>

#include "json_record/record.hpp"
#include "text_util/text_util.hpp"

namespace backend {

namespace {

// In the order of the enumerations.
constexpr std::array<std::string_view, 3> kVariantNames{"Claude", "Codex", "DeepSeek"};
constexpr std::array<std::string_view, 5> kProviderNames{"claude", "codex", "deepseek", "kimi", "openrouter"};

}  // namespace

std::optional<Backend> Backend::from_settings_str(std::string_view text) {
  if (text_util::iequals_ascii(text, "claude")) return Backend(Claude);
  if (text_util::iequals_ascii(text, "codex")) return Backend(Codex);
  // Two spellings map to DeepSeek, and settings_name writes "dsh", so "deepseek" is accepted on
  // input but never written back.
  if (text_util::iequals_ascii(text, "deepseek") || text_util::iequals_ascii(text, "dsh")) return Backend(DeepSeek);
  return std::nullopt;
}

std::string_view Backend::settings_name() const {
  switch (value_) {
    case Claude:
      return "claude";
    case Codex:
      return "codex";
    case DeepSeek:
      return "dsh";
  }
  // Reached only when value_ holds a number outside the three enumerators; the first backend's
  // name is used then.
  return "claude";
}

std::string_view Backend::variant_name() const { return kVariantNames[static_cast<std::size_t>(value_)]; }

std::string_view model_provider_name(ModelProvider provider) {
  return kProviderNames[static_cast<std::size_t>(provider)];
}

tl::expected<Backend, std::string> read_backend(const json_record::Value& value) {
  auto variant = json_record::read_enum_as<Backend::Value>(value, "Backend", kVariantNames);
  if (!variant) return tl::unexpected(std::move(variant.error()));
  return Backend(*variant);
}

tl::expected<ModelProvider, std::string> read_model_provider(const json_record::Value& value) {
  return json_record::read_enum_as<ModelProvider>(value, "ModelProvider", kProviderNames);
}

}  // namespace backend
