#pragma once
// A JSON value tree for typed records read leniently but exactly: object members stay in
// document order with repeats kept (a record refuses a key given twice), integers keep
// their sign and 64-bit value, and every other number keeps its text, so a reader can
// tell a fraction or exponent from an integer too large for 64 bits.
//
// The settings files have their own order-keeping tree (`repo_vrel_config::StrictJson`):
// their errors name the line and column of each key and value, which this tree does not
// carry (the daemon's records report no positions), and they show a number as the JSON
// library writes it ("1.5" for 1.50) where these records keep the text as written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace json_record {

// Deepest nesting of arrays and objects a text may hold.
inline constexpr std::size_t kMaxDepth = 128;

struct Member;

struct Value {
  enum class Kind : unsigned char { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;    // Integer: a negative whole number
  std::uint64_t unsigned_ = 0; // Unsigned: a whole number from 0 up
  double number = 0.0;         // Float, and the other two kinds converted
  std::string text;            // String: its UTF-8 text; Float: the number as written
  std::vector<Value> elements; // Array
  std::vector<Member> members; // Object, in document order, repeats kept

  [[nodiscard]] bool is_null() const { return kind == Kind::Null; }
  [[nodiscard]] bool is_object() const { return kind == Kind::Object; }
  [[nodiscard]] bool is_array() const { return kind == Kind::Array; }
  [[nodiscard]] bool is_string() const { return kind == Kind::String; }
  [[nodiscard]] bool is_number() const {
    return kind == Kind::Integer || kind == Kind::Unsigned || kind == Kind::Float;
  }
};

struct Member {
  std::string key;
  Value value;
};

// Parses one whole JSON text: only JSON white space (blank, tab, line feed, carriage
// return) may surround the value; nesting deeper than kMaxDepth is an error. Never
// throws; the error is the JSON reader's message with the position it names.
[[nodiscard]] tl::expected<Value, std::string> parse(std::string_view text);

// How a value is named in type errors: "null", "boolean `true`", "integer `-3`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe(const Value& value);

}  // namespace json_record
