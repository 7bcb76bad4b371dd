#pragma once
// Reading and writing typed JSON records: the rules shared by every record of the daemon
// protocol and its state files.
//
// Reading, from a value already parsed (json_record::parse):
//   - a record is a JSON object whose keys are compared exactly; a key that is not a field
//     is skipped with its value, a field given twice fails, a missing field takes its
//     default or fails (see Absent);
//   - a record may also be a JSON array of its values in declaration order; a missing
//     tail takes the defaults, and only fields with a default may be missing there;
//   - a tagged record (an operation, a reply, a response) holds its case name under a tag
//     key that may stand anywhere in the object; in the array form the name comes first;
//   - an enumeration is its name as a string, or an object holding the name as its only
//     key with null as its value;
//   - integers must be whole JSON numbers that fit the field's width; a fraction or an
//     exponent is a value of the wrong kind.
// Every reader returns the record or the first error; nothing partial is kept.
//
// Writing goes through nlohmann's ordered JSON: members in the order they are added, texts
// escaped as JSON requires (control characters as \b \t \n \f \r or \u00xx, everything else
// as UTF-8), invalid UTF-8 in a text written as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "json_record/value.hpp"

namespace json_record {

template <class T>
using Result = tl::expected<T, std::string>;

// ---- leaf readers --------------------------------------------------------------------

[[nodiscard]] Result<std::string> read_string(const Value& value);
[[nodiscard]] Result<bool> read_bool(const Value& value);
[[nodiscard]] Result<std::uint64_t> read_u64(const Value& value);
[[nodiscard]] Result<std::uint32_t> read_u32(const Value& value);
[[nodiscard]] Result<std::uint16_t> read_u16(const Value& value);
[[nodiscard]] Result<std::int64_t> read_i64(const Value& value);
[[nodiscard]] Result<std::int32_t> read_i32(const Value& value);
// Any JSON number, kept as the nearest 32-bit float.
[[nodiscard]] Result<float> read_f32(const Value& value);
[[nodiscard]] Result<std::vector<std::string>> read_string_list(const Value& value);

// Null gives none; anything else goes through `read`.
template <class Read>
[[nodiscard]] auto read_nullable(const Value& value, Read read)
    -> Result<std::optional<typename decltype(read(value))::value_type>> {
  using T = typename decltype(read(value))::value_type;
  if (value.is_null()) return std::optional<T>{};
  auto inner = read(value);
  if (!inner) return tl::unexpected(std::move(inner.error()));
  return std::optional<T>{std::move(*inner)};
}

// Reads an element list: the value must be an array and every element must read.
template <class Read>
[[nodiscard]] auto read_list(const Value& value, Read read)
    -> Result<std::vector<typename decltype(read(value))::value_type>> {
  using T = typename decltype(read(value))::value_type;
  if (!value.is_array()) return tl::unexpected("invalid type: " + describe(value) + ", expected a sequence");
  std::vector<T> out;
  out.reserve(value.elements.size());
  for (const Value& element : value.elements) {
    auto item = read(element);
    if (!item) return tl::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// An enumeration's variant index from its name (see above); `names` in variant order.
[[nodiscard]] Result<std::size_t> read_enum(const Value& value, std::string_view enum_name,
                                            std::span<const std::string_view> names);

// The same, as the enumeration `E` whose variants `names` lists in order.
template <class E>
[[nodiscard]] Result<E> read_enum_as(const Value& value, std::string_view enum_name,
                                     std::span<const std::string_view> names) {
  auto index = read_enum(value, enum_name, names);
  if (!index) return tl::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// ---- records ---------------------------------------------------------------------------

// What a reader does when a field is missing.
enum class Absent : unsigned char {
  Required,  // fails in both forms
  Default,   // takes the field's default in both forms
  Optional,  // none in the object form; in the array form it must be given (a value or null)
};

struct Field {
  std::string_view name;
  Absent absent = Absent::Required;
};

// The entries of a record: an object's members (the tag of a tagged record left out) or
// an array's values (after the tag). They point into the value read, which must outlive
// them.
struct Content {
  bool is_array = false;
  std::vector<const Member*> members;
  std::span<const Value> elements;
};

// Called once for each field present, in document order, with the field's index.
using FieldVisitor = std::function<Result<void>(std::size_t, const Value&)>;

// The entries of an untagged record; `record_name` names it in errors ("struct X").
[[nodiscard]] Result<Content> record_content(const Value& value, std::string_view record_name);

// Walks the record's fields (see above); defaults are the caller's to set beforehand.
[[nodiscard]] Result<void> read_fields(const Content& content, std::string_view record_name,
                                       std::span<const Field> fields, const FieldVisitor& visit);

// Both steps for an untagged record.
[[nodiscard]] Result<void> read_record(const Value& value, std::string_view record_name,
                                       std::span<const Field> fields, const FieldVisitor& visit);

struct Tagged {
  std::size_t variant = 0;  // index into the names
  Content content;
};

// Finds the tag of a tagged record and the entries that remain for its case.
[[nodiscard]] Result<Tagged> read_tagged(const Value& value, std::string_view tag_key, std::string_view enum_name,
                                         std::span<const std::string_view> names);

// A case without fields: in the array form nothing may follow the name; the entries of
// the object form are ignored, whatever they hold.
[[nodiscard]] Result<void> expect_unit(const Content& content, std::string_view case_name);

// Moves a value read into its field, or hands the reader's error up.
template <class T>
[[nodiscard]] Result<void> store(Result<T> read, T& target) {
  if (!read) return tl::unexpected(std::move(read.error()));
  target = std::move(*read);
  return {};
}

// Parses a JSON text and reads its value with `read`.
template <class Read>
[[nodiscard]] auto parse_with(std::string_view text, Read read) -> decltype(read(std::declval<const Value&>())) {
  auto value = parse(text);
  if (!value) return tl::unexpected(std::move(value.error()));
  return read(*value);
}

// An untagged record from a JSON text: `read_field(record, index, value)` fills one field,
// the record's defaults standing for the fields left out.
template <class T, class ReadField>
[[nodiscard]] Result<T> parse_record(std::string_view text, std::string_view record_name,
                                     std::span<const Field> fields, ReadField read_field) {
  auto value = parse(text);
  if (!value) return tl::unexpected(std::move(value.error()));
  T record{};
  auto read = read_record(*value, record_name, fields,
                          [&](std::size_t index, const Value& v) { return read_field(record, index, v); });
  if (!read) return tl::unexpected(std::move(read.error()));
  return record;
}

// ---- writing -----------------------------------------------------------------------------

using Json = nlohmann::ordered_json;

// Compact: no blank anywhere.
[[nodiscard]] std::string dump_compact(const Json& value);
// Two blanks per level, every member on a line of its own as `"key": value`, no line
// feed after the last closing bracket.
[[nodiscard]] std::string dump_pretty(const Json& value);

template <class T>
[[nodiscard]] Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace json_record
