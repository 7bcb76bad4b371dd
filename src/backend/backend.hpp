#pragma once
// The agent backends that the settings name.

#include <optional>
#include <string_view>

namespace backend {

// Used like an enumeration (`Backend::Codex`, switch, comparison); a class only so that it
// can carry its settings spellings.
class Backend {
 public:
  enum Value : unsigned char { Claude, Codex, DeepSeek };

  constexpr Backend(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value_; }  // NOLINT(google-explicit-constructor)

  // "claude", "codex", "deepseek" or "dsh", ASCII case-insensitively and untrimmed;
  // anything else none.
  [[nodiscard]] static std::optional<Backend> from_settings_str(std::string_view text);

  // The name the settings write: "claude", "codex" or "dsh".
  [[nodiscard]] std::string_view settings_name() const;

 private:
  Value value_;
};

}  // namespace backend
