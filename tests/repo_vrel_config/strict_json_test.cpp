/*
 * Exercises the strict JSON reader and the helpers built on it. parse_strict_json keeps every
 * object member in document order, repeated keys included, records a 1-based position for each
 * token and refuses malformed text with a message naming the place. to_plain_json turns the result
 * into an ordinary nlohmann tree. visit_record reads a record either from an object by field name
 * or from an array by position, and hands each value to a callback with its field index. The leaf
 * readers treat null as an absent value.
 */
#include "repo_vrel_config/strict_json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace repo_vrel_config {
namespace {

TEST(StrictJson, KeepsRepeatedKeysInDocumentOrder) {
  const auto parsed = parse_strict_json(R"({"a": 1, "b": [true, null], "a": "x"})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->members.size(), 3U);
  EXPECT_EQ(parsed->members[0].key, "a");
  EXPECT_EQ(parsed->members[2].key, "a");
  EXPECT_EQ(parsed->members[2].value.kind, StrictJson::Kind::String);
  // Member 1 is "b", whose array keeps both elements, null included, rather than dropping the
  // null.
  EXPECT_EQ(parsed->members[1].value.elements.size(), 2U);
  // The plain tree keeps the last value of a repeated key.
  EXPECT_EQ(to_plain_json(*parsed), nlohmann::json::parse(R"({"a": "x", "b": [true, null]})"));
}

TEST(StrictJson, RecordsWhereTokensEnd) {
  const auto parsed = parse_strict_json("{\n  \"key\": 12,\n  \"s\": \"ab\"\n}");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // The root object is placed at its opening brace, so positions are 1-based in both line and
  // column.
  EXPECT_EQ(parsed->position.line, 1U);
  EXPECT_EQ(parsed->position.column, 1U);
  const auto& key = parsed->members[0];
  EXPECT_EQ(key.key_position.line, 2U);
  // A key is placed at its closing quote: in `  "key"` the quote that ends it is column 7.
  EXPECT_EQ(key.key_position.column, 7U);
  EXPECT_EQ(key.value.position.line, 2U);
  // In `  "key": 12` the colon is column 8 and the digits are columns 10 and 11.
  EXPECT_EQ(key.value.position.column, 11U);  // the number's last digit, not the comma
  EXPECT_EQ(parsed->members[1].value.position.line, 3U);
  // A string value is placed at its closing quote: in `  "s": "ab"` that quote is column 11.
  EXPECT_EQ(parsed->members[1].value.position.column, 11U);
}

struct BadText {
  const char* name;
  std::string text;
  const char* fragment;  // part of the expected error
};

// "{} x" fails at the x in column 4, and "{}{}" at the second value in column 3.
TEST(StrictJson, RefusesMalformedDocuments) {
  const BadText cases[] = {
      {"trailing text", "{} x", "line 1, column 4"},
      {"second value", "{}{}", "column 3"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
      {"unterminated", "{\"a\": ", "unexpected end of input"},
      {"too deep", std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_strict_json(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_NE(parsed.error().find(c.fragment), std::string::npos) << c.name << ": " << parsed.error();
  }
  // 128 nested arrays are accepted while 129 are refused, so the nesting limit is exactly 128
  // levels.
  EXPECT_TRUE(parse_strict_json(std::string(128, '[') + std::string(128, ']')).has_value());
  // Spaces, tabs and newlines around the single value are allowed.
  EXPECT_TRUE(parse_strict_json(" \n{}\t\n").has_value());
}

// The callback's field index is a position in this array, so "first" is 0 and "second" is 1.
constexpr std::array<std::string_view, 2> kFields = {"first", "second"};

// Visits a record and lists "index=value" for each field seen.
tl::expected<std::string, std::string> visit(std::string_view text) {
  const auto parsed = parse_strict_json(text);
  if (!parsed) return tl::unexpected(parsed.error());
  std::string seen;
  // "Pair" is the struct name that visit_record puts into each of its error messages.
  auto ok = visit_record(*parsed, "Pair", std::span<const std::string_view>(kFields),
                         [&](std::size_t field, const StrictJson& value) -> tl::expected<void, std::string> {
                           seen += std::to_string(field) + "=" + to_plain_json(value).dump() + ";";
                           return {};
                         });
  if (!ok) return tl::unexpected(ok.error());
  return seen;
}

// In an object, fields are reported in document order and the unknown key "other" is skipped. An
// array may be shorter than the field list.
TEST(StrictJsonRecord, ReadsObjectsAndPositionalArrays) {
  struct Case {
    const char* text;
    const char* seen;
  };
  const Case cases[] = {
      {R"({"second": 2, "other": 9, "first": 1})", "1=2;0=1;"},
      {R"({})", ""},
      {R"([1, 2])", "0=1;1=2;"},
      {R"([1])", "0=1;"},
      {R"([])", ""},
  };
  for (const auto& c : cases) {
    const auto seen = visit(c.text);
    ASSERT_TRUE(seen.has_value()) << c.text << ": " << seen.error();
    EXPECT_EQ(*seen, c.seen) << c.text;
  }
}

// Each error names the struct and the end of the offending token. For instance, in `{"first": 1,
// "first": 2}` the second key's closing quote is column 20. In `[1, 2, 3]` the third element is
// column 8. A repeated key is refused even when it is not a field.
TEST(StrictJsonRecord, RefusesWrongShapes) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"first": 1, "first": 2})", "duplicate field \"first\" in struct Pair at line 1 column 20"},
      {R"({"x": 1, "x": 2})", "duplicate field \"x\" in struct Pair at line 1 column 12"},
      {R"([1, 2, 3])", "invalid length 3, expected struct Pair with at most 2 elements at line 1 column 8"},
      {R"(null)", "invalid type: null, expected struct Pair at line 1 column 4"},
      {R"("s")", "invalid type: string \"s\", expected struct Pair at line 1 column 3"},
      {R"(5)", "invalid type: integer `5`, expected struct Pair at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const auto seen = visit(c.text);
    ASSERT_FALSE(seen.has_value()) << c.text;
    EXPECT_EQ(seen.error(), c.error) << c.text;
  }
}

TEST(StrictJsonRecord, LeafReadersTakeNullAsAbsent) {
  const auto parsed = parse_strict_json(R"([null, true, "v", ["a", "b"], 1.5, ["a", 1]])");
  ASSERT_TRUE(parsed.has_value());
  const auto& e = parsed->elements;
  EXPECT_FALSE(read_optional_bool(e[0])->has_value());
  EXPECT_FALSE(read_optional_string(e[0])->has_value());
  EXPECT_FALSE(read_optional_string_list(e[0])->has_value());
  EXPECT_EQ(read_optional_bool(e[1])->value(), true);
  EXPECT_EQ(read_optional_string(e[2])->value(), "v");
  EXPECT_EQ(read_optional_string_list(e[3])->value(), (std::vector<std::string>{"a", "b"}));
  // In the document, "v" closes its quote at column 16, which is the position the error reports.
  EXPECT_EQ(read_optional_bool(e[2]).error(), "invalid type: string \"v\", expected a boolean at line 1 column 16");
  // The digit 5 of 1.5 is column 33, so the position points at the number's last character.
  EXPECT_EQ(read_optional_string(e[4]).error(), "invalid type: floating point `1.5`, expected a string at line 1 column 33");
  // A list that mixes a number in with the strings is refused as a whole.
  EXPECT_FALSE(read_optional_string_list(e[5]).has_value());
}

}  // namespace
}  // namespace repo_vrel_config
