#pragma once
// Reading small typed JSON records written by other processes (state files of the
// daemon and of the broker client): a record is a JSON object whose unknown keys are
// skipped and in which a key given twice is an error, or a JSON array of its values in
// declaration order; numbers must fit the width of their field. Never throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace record_json {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects accepted.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON document (surrounding white space allowed, nothing else after the
// value), refusing a key given twice in one object.
[[nodiscard]] tl::expected<Json, std::string> parse(std::string_view text);

// Called once per field present, with its index in `fields` and its value.
using FieldVisitor = std::function<tl::expected<void, std::string>(std::size_t, const Json&)>;

// Walks the fields of record `name`: every known key of an object, or the elements of
// an array in field order (more elements than fields is an error). Gives the fields
// seen, as a bit set by index.
[[nodiscard]] tl::expected<std::uint64_t, std::string> visit_record(const Json& value, std::string_view name,
                                                                    std::span<const std::string_view> fields,
                                                                    const FieldVisitor& visit);

// An unsigned integer no larger than `max`.
[[nodiscard]] tl::expected<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max);
[[nodiscard]] tl::expected<std::string, std::string> read_string(const Json& value);

// "missing field `<name>`".
[[nodiscard]] std::string missing_field(std::string_view name);

}  // namespace record_json
