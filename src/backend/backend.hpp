#pragma once
// The agent backends the settings name, and the model providers a launch can use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace json_record {
struct Value;
}

namespace backend {

class Backend {
 public:
  enum Value : std::uint8_t { Claude, Codex, DeepSeek };

  constexpr Backend(Value value) : value_(value) {}  // NOLINT: used like the enumeration
  constexpr operator Value() const { return value_; }  // NOLINT

  // "claude", "codex", "deepseek" or "dsh", ASCII case-insensitively; no trimming.
  [[nodiscard]] static std::optional<Backend> from_settings_str(std::string_view text);
  // "claude", "codex", "dsh".
  [[nodiscard]] std::string_view settings_name() const;
  // "Claude", "Codex", "DeepSeek": the spelling in launch records.
  [[nodiscard]] std::string_view variant_name() const;

 private:
  Value value_;
};

enum class ModelProvider : std::uint8_t { Claude, Codex, DeepSeek, Kimi, OpenRouter };

// "claude", "codex", "deepseek", "kimi", "openrouter".
[[nodiscard]] std::string_view model_provider_name(ModelProvider provider);

// Readers of launch records: a backend by its variant name, a provider by its name.
[[nodiscard]] tl::expected<Backend, std::string> read_backend(const json_record::Value& value);
[[nodiscard]] tl::expected<ModelProvider, std::string> read_model_provider(const json_record::Value& value);

}  // namespace backend
