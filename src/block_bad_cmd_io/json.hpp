#pragma once
// The generic JSON value tree used for payloads and the JSON this hook writes.
// Objects keep their members in sorted key order, so every object we write is sorted.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace block_bad_cmd_io {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses one JSON value (surrounding white space allowed). A key given twice keeps its
// last value; 64-bit integers stay exact; nesting deeper than 128 levels is an error.
// Never throws: the error is the parser's message.
[[nodiscard]] tl::expected<Json, std::string> parse_json_text(std::string_view text);

// The same through the general parser alone, which parse_json_text leaves a text to when
// its own reader does not take it whole: for tests that hold the two to one reading.
[[nodiscard]] tl::expected<Json, std::string> parse_json_text_by_general_parser(std::string_view text);

// Compact JSON (no blanks), keys sorted, invalid UTF-8 replaced; never throws.
[[nodiscard]] std::string compact_json(const Json& value);

}  // namespace block_bad_cmd_io
