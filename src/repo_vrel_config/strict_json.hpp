#pragma once
// Strict reading of typed JSON records (settings layers, daemon replies).
//
// A plain value tree keeps only the last of two equal keys, so a typed record could not
// refuse a repeated key. `parse_strict_json` keeps every object member in document order,
// repeats included, with the line and column where each key and value was read; the
// record helpers below then decode a record field by field:
//   - a record is a JSON object (unknown keys skipped, any repeated key fails) or a JSON
//     array of its values in declaration order (missing trailing values are absent,
//     surplus values fail);
//   - a leaf whose value is null counts as absent.
// Error texts name what was expected and where ("... at line L column C").
//
// `json_record::Value` also keeps members in order with repeats, but the two stay apart:
// this tree carries the line and column of every key and value (counted through the
// parse, which the daemon's records need not pay for), shows numbers as the JSON library
// writes them ("floating point `1.5`" for 1.50), and hands sub-trees on as
// `nlohmann::json` (`bash.block_cd`, the command rules); the daemon's records carry no
// positions, keep a number's text as written, and word their parse errors differently.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace repo_vrel_config {

// Deepest nesting of arrays and objects the strict reader accepts.
inline constexpr std::size_t kMaxStrictJsonDepth = 128;

// Where a token ends in the text: 1-based line and 1-based byte column of its last byte.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

struct StrictJsonMember;

// One JSON value as written.
struct StrictJson {
  enum class Kind : unsigned char { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

  Kind kind = Kind::Null;
  nlohmann::json scalar;                  // the value itself unless an array or object
  std::vector<StrictJson> elements;       // Array
  std::vector<StrictJsonMember> members;  // Object, in document order, repeats kept
  TextPosition position;                  // of the value (for a container: its opening bracket)

  [[nodiscard]] bool is_null() const { return kind == Kind::Null; }
  [[nodiscard]] bool is_array() const { return kind == Kind::Array; }
  [[nodiscard]] bool is_object() const { return kind == Kind::Object; }
};

struct StrictJsonMember {
  std::string key;
  TextPosition key_position;
  StrictJson value;
};

// Parses one JSON document: surrounding white space allowed, anything else after the
// value, a leading byte-order mark, or nesting deeper than kMaxStrictJsonDepth is an
// error. Never throws; the error names the problem with its line and column.
[[nodiscard]] tl::expected<StrictJson, std::string> parse_strict_json(std::string_view text);

// The value as a plain tree (a repeated key keeps its last value).
[[nodiscard]] nlohmann::json to_plain_json(const StrictJson& value);

// "null", "boolean `true`", "integer `5`", "string \"x\"", "sequence", "map", ...
[[nodiscard]] std::string describe_json_value(const StrictJson& value);

// "<message> at line L column C".
[[nodiscard]] std::string error_at(std::string_view message, TextPosition position);

// "invalid type: <found>, expected <expected> at line L column C".
[[nodiscard]] std::string invalid_type(const StrictJson& found, std::string_view expected);

// Called for each field present in a record, in document order: the field's index in
// `fields` and its value. An error stops the walk and is returned.
using RecordFieldVisitor = std::function<tl::expected<void, std::string>(std::size_t, const StrictJson&)>;

// Walks the fields of the record `record_name` (named in errors as "struct <name>").
[[nodiscard]] tl::expected<void, std::string> visit_record(const StrictJson& value, std::string_view record_name,
                                                           std::span<const std::string_view> fields,
                                                           const RecordFieldVisitor& visit);

// Leaf readers; null counts as absent, another type is an error.
[[nodiscard]] tl::expected<std::optional<bool>, std::string> read_optional_bool(const StrictJson& value);
[[nodiscard]] tl::expected<std::optional<std::string>, std::string> read_optional_string(const StrictJson& value);
[[nodiscard]] tl::expected<std::optional<std::vector<std::string>>, std::string> read_optional_string_list(
    const StrictJson& value);

}  // namespace repo_vrel_config
