/*
 * Renders record values as one-line diagnostic text. Diagnostic accumulates the name and then its
 * fields, opening the braces with the first field and closing them in str(). quote_text,
 * float_text and the optional and list helpers produce the rendered values that field() takes.
 */
#include "json_record/diagnostic.hpp"

#include <charconv>
#include <cmath>

namespace json_record {

std::string quote_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{";
          if (byte >= 0x10) out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string float_text(float value) {
  if (std::isnan(value)) return "NaN";
  // The sign of an infinity is kept; NaN is written without a sign.
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string out(buffer, result.ptr);
  // 3.0f comes out of to_chars as "3" and becomes "3.0"; "1e+20" already has an 'e' and is left as
  // it is.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

Diagnostic& Diagnostic::field(std::string_view key, std::string_view rendered) {
  // The first field opens with " { " and later ones with ", ", as in `RepoVisit { a: 1, b: 2 }`.
  out_ += has_fields_ ? ", " : " { ";
  has_fields_ = true;
  out_ += key;
  out_ += ": ";
  out_ += rendered;
  return *this;
}

// A record without fields is just its name, e.g. "WatchOk".
std::string Diagnostic::str() const { return has_fields_ ? out_ + " }" : out_; }

std::string optional_text(const std::optional<std::string>& value) {
  // Gives `Some("x")` or `None`.
  return value ? some(quote_text(*value)) : std::string("None");
}

std::string optional_number(const std::optional<std::uint64_t>& value) {
  return value ? some(std::to_string(*value)) : std::string("None");
}
std::string optional_number(const std::optional<std::uint32_t>& value) {
  return value ? some(std::to_string(*value)) : std::string("None");
}
std::string optional_number(const std::optional<std::int64_t>& value) {
  return value ? some(std::to_string(*value)) : std::string("None");
}
std::string optional_number(const std::optional<std::int32_t>& value) {
  return value ? some(std::to_string(*value)) : std::string("None");
}

std::string list_text(const std::vector<std::string>& items) {
  // Each item is quoted, giving `["a", "b"]`.
  return list_text(items, [](const std::string& s) { return quote_text(s); });
}

}  // namespace json_record
