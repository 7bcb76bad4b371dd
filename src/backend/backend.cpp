#include "backend/backend.hpp"

#include "text_util/text_util.hpp"

namespace backend {

std::optional<Backend> Backend::from_settings_str(std::string_view text) {
  if (text_util::iequals_ascii(text, "claude")) return Backend(Claude);
  if (text_util::iequals_ascii(text, "codex")) return Backend(Codex);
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
  return "claude";
}

std::string_view Backend::variant_name() const {
  switch (value_) {
    case Claude:
      return "Claude";
    case Codex:
      return "Codex";
    case DeepSeek:
      return "DeepSeek";
  }
  return "Claude";
}

std::string_view model_provider_name(ModelProvider provider) {
  switch (provider) {
    case ModelProvider::Claude:
      return "claude";
    case ModelProvider::Codex:
      return "codex";
    case ModelProvider::DeepSeek:
      return "deepseek";
    case ModelProvider::Kimi:
      return "kimi";
    case ModelProvider::OpenRouter:
      return "openrouter";
  }
  return "claude";
}

}  // namespace backend
