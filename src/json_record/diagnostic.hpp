#pragma once
// The one-line rendering of a record quoted in error messages: its type or case name, then
// its fields in order as `key: value` inside braces; texts in double quotes with escapes,
// optional values as `None` or `Some(...)`, lists in brackets.
//   InsertOk { inserted: false }   ListOk { rows: [] }   WatchOk

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json_record {

// A text in double quotes: \" \\ \n \r \t \0, other control characters as \u{hex}.
[[nodiscard]] std::string quote_text(std::string_view text);
// A float in its shortest form that reads back the same, with ".0" for a whole number.
[[nodiscard]] std::string float_text(float value);

class Diagnostic {
 public:
  explicit Diagnostic(std::string_view name) : out_(name) {}

  Diagnostic& field(std::string_view key, std::string_view rendered);
  Diagnostic& text(std::string_view key, std::string_view value) { return field(key, quote_text(value)); }
  Diagnostic& number(std::string_view key, std::uint64_t value) { return field(key, std::to_string(value)); }
  Diagnostic& signed_number(std::string_view key, std::int64_t value) { return field(key, std::to_string(value)); }
  Diagnostic& boolean(std::string_view key, bool value) { return field(key, value ? "true" : "false"); }

  // Closes the braces (a name without fields stands alone).
  [[nodiscard]] std::string str() const;

 private:
  std::string out_;
  bool has_fields_ = false;
};

[[nodiscard]] inline std::string some(std::string_view rendered) { return "Some(" + std::string(rendered) + ")"; }

template <class T, class Render>
[[nodiscard]] std::string optional_text(const std::optional<T>& value, Render render) {
  return value ? some(render(*value)) : std::string("None");
}
[[nodiscard]] std::string optional_text(const std::optional<std::string>& value);
[[nodiscard]] std::string optional_number(const std::optional<std::uint64_t>& value);
[[nodiscard]] std::string optional_number(const std::optional<std::uint32_t>& value);
[[nodiscard]] std::string optional_number(const std::optional<std::int64_t>& value);
[[nodiscard]] std::string optional_number(const std::optional<std::int32_t>& value);

template <class T, class Render>
[[nodiscard]] std::string list_text(const std::vector<T>& items, Render render) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += render(items[i]);
  }
  return out + "]";
}
[[nodiscard]] std::string list_text(const std::vector<std::string>& items);

}  // namespace json_record
