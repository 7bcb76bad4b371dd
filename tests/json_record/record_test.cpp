/*
 * Tests the json_record layer. parse builds a Value tree that keeps object members in source
 * order, repeats included, and keeps each number's kind. It rejects anything but one value nested
 * no deeper than kMaxDepth. Typed readers then pull integers, floats, enums, records and tagged
 * variants out of that tree, returning an error string on a mismatch. The last tests cover output:
 * dump_compact for Json and the Diagnostic text renderer.
 */
#include "json_record/record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "json_record/diagnostic.hpp"

namespace json_record {
namespace {

// Builds depth nested empty arrays, e.g. nested(2) is "[[]]", to probe the depth limit.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Members are kept as a list, not a map, so a repeated key keeps both occurrences in their
// positions.
TEST(JsonRecordParse, KeepsMembersInOrderWithRepeats) {
  const auto value = parse(R"({"b": 1, "a": [true, null], "b": "x"})");
  ASSERT_TRUE(value) << value.error();
  ASSERT_EQ(value->members.size(), 3U);
  EXPECT_EQ(value->members[0].key, "b");
  EXPECT_EQ(value->members[1].value.elements.size(), 2U);
  EXPECT_EQ(value->members[2].value.text, "x");
}

// A non-negative integer is Unsigned and a negative one is Integer. One past the 64-bit unsigned
// maximum falls back to Float. Each number keeps its source text, so 1.0 and 1e2 are not
// reformatted.
TEST(JsonRecordParse, NumbersKeepTheirKind) {
  const auto value = parse(R"([5, -5, 18446744073709551615, 18446744073709551616, 1.0, 1e2])");
  ASSERT_TRUE(value) << value.error();
  const auto& e = value->elements;
  EXPECT_EQ(e[0].kind, Value::Kind::Unsigned);
  EXPECT_EQ(e[1].kind, Value::Kind::Integer);
  EXPECT_EQ(e[2].unsigned_, 18446744073709551615ULL);
  EXPECT_EQ(e[3].kind, Value::Kind::Float);
  EXPECT_EQ(e[3].text, "18446744073709551616");
  EXPECT_EQ(e[4].text, "1.0");
  EXPECT_EQ(e[5].text, "1e2");
}

// These all fail: empty or blank input, trailing content, a trailing comma, bytes before the
// value, two values, an invalid byte inside a string, and nesting one level past kMaxDepth.
// Surrounding whitespace and nesting of exactly kMaxDepth are accepted.
TEST(JsonRecordParse, RefusesWhatIsNotOneJsonValue) {
  const std::array<std::string, 8> bad{"", "  ", "{} x", "{\"a\":1,}", "\xEF\xBB\xBF{}", "[1] [2]", "{\"a\":\"\xFF\"}",
                                       nested(kMaxDepth + 1)};
  for (const auto& text : bad) {
    EXPECT_FALSE(parse(text)) << text;
  }
  EXPECT_TRUE(parse(" \t\r\n{}\n\r\t "));
  EXPECT_TRUE(parse(nested(kMaxDepth)));
}

TEST(JsonRecordParse, ErrorNamesThePosition) {
  const auto value = parse("{\"a\": tru}");
  ASSERT_FALSE(value);
  EXPECT_NE(value.error().find("line 1, column"), std::string::npos) << value.error();
}

// Whether each integer reader is expected to succeed on one input text.
struct IntegerCase {
  const char* text;
  bool u16, u32, u64, i32, i64;
};

// Each reader accepts only an integer kind within its own range. A Float fails, even a whole one
// like 1.0 or 1e2, and so do a string, a boolean and null. For example, 2147483648 fits u32, u64
// and i64 but not i32.
TEST(JsonRecordLeaves, IntegersFitTheirWidth) {
  const IntegerCase cases[] = {
      {"0", true, true, true, true, true},
      {"65535", true, true, true, true, true},
      {"65536", false, true, true, true, true},
      {"4294967296", false, false, true, false, true},
      {"2147483648", false, true, true, false, true},
      {"-1", false, false, false, true, true},
      {"-2147483649", false, false, false, false, true},
      {"9223372036854775808", false, false, true, false, false},
      {"-9223372036854775808", false, false, false, false, true},
      {"18446744073709551616", false, false, false, false, false},
      {"1.0", false, false, false, false, false},
      {"1e2", false, false, false, false, false},
      {"\"1\"", false, false, false, false, false},
      {"true", false, false, false, false, false},
      {"null", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(read_u16(*v).has_value(), c.u16) << c.text;
    EXPECT_EQ(read_u32(*v).has_value(), c.u32) << c.text;
    EXPECT_EQ(read_u64(*v).has_value(), c.u64) << c.text;
    EXPECT_EQ(read_i32(*v).has_value(), c.i32) << c.text;
    EXPECT_EQ(read_i64(*v).has_value(), c.i64) << c.text;
  }
}

TEST(JsonRecordLeaves, OutOfRangeNamesValueAndWidth) {
  const auto error = read_u32(*parse("4294967296")).error();
  EXPECT_NE(error.find("4294967296"), std::string::npos) << error;
  EXPECT_NE(error.find("u32"), std::string::npos) << error;
}

// read_f32 converts any number kind, and an out-of-range value becomes infinity instead of
// failing. Only non-numbers fail.
TEST(JsonRecordLeaves, FloatsTakeAnyNumber) {
  EXPECT_EQ(*read_f32(*parse("5")), 5.0F);
  EXPECT_EQ(*read_f32(*parse("12.5")), 12.5F);
  EXPECT_EQ(*read_f32(*parse("-3")), -3.0F);
  EXPECT_EQ(*read_f32(*parse("0.1")), 0.1F);
  EXPECT_EQ(*read_f32(*parse("1e39")), std::numeric_limits<float>::infinity());
  EXPECT_FALSE(read_f32(*parse("\"5\"")));
  EXPECT_FALSE(read_f32(*parse("null")));
}

// read_enum returns the index in names of a string that matches exactly, or of an object with one
// member whose value is null. An unknown name's error lists every accepted name in backticks.
TEST(JsonRecordEnums, ReadByNameOrSingleKeyObject) {
  constexpr std::array<std::string_view, 2> names{"subprocess", "pty"};
  EXPECT_EQ(*read_enum(*parse("\"pty\""), "SessionKind", names), 1U);
  EXPECT_EQ(*read_enum(*parse("{\"subprocess\":null}"), "SessionKind", names), 0U);
  const auto unknown = read_enum(*parse("\"PTY\""), "SessionKind", names);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("`subprocess`"), std::string::npos) << unknown.error();
  EXPECT_NE(unknown.error().find("`pty`"), std::string::npos) << unknown.error();
  for (const char* bad : {"{\"pty\":1}", "{\"pty\":null,\"x\":null}", "{}", "1", "null"}) {
    EXPECT_FALSE(read_enum(*parse(bad), "SessionKind", names)) << bad;
  }
}

// Record shape for read_record: a required u32, a nullable string and a bool.
struct Pair {
  std::uint32_t a = 0;
  std::optional<std::string> b;
  bool c = true;
};

Result<Pair> read_pair(const Value& value) {
  // Field 0 must be present, field 1 may be absent, and field 2 takes its default when absent. The
  // callback's index follows this array's order.
  static constexpr std::array<Field, 3> fields{{{"a"}, {"b", Absent::Optional}, {"c", Absent::Default}}};
  Pair pair;
  // The callback stores each value it reads into pair by field index. Returning an error from it
  // aborts the whole read.
  auto read = read_record(value, "Pair", fields, [&](std::size_t i, const Value& v) -> Result<void> {
    if (i == 0) return read_u32(v).map([&](std::uint32_t n) { pair.a = n; });
    if (i == 1) return read_nullable(v, read_string).map([&](std::optional<std::string> s) { pair.b = s; });
    return read_bool(v).map([&](bool c) { pair.c = c; });
  });
  if (!read) return tl::unexpected(read.error());
  return pair;
}

// The object form ignores unknown members and rejects duplicate or missing required fields. The
// array form is positional: [1] fails because the optional b still needs a slot, [1,null] may
// leave out the defaulted c, and a fourth element is rejected.
TEST(JsonRecordRecords, ObjectAndArrayForms) {
  struct Case {
    const char* text;
    bool ok;
    const char* error_fragment;
  };
  const Case cases[] = {
      {R"({"a":1})", true, ""},
      {R"({"c":false,"zz":[1,{"x":2}],"a":1,"b":null})", true, ""},
      {R"({"a":1,"a":1})", false, "duplicate field `a`"},
      {R"({"b":"x"})", false, "missing field `a`"},
      {R"({"a":1,"c":null})", false, "expected a boolean"},
      {R"([1,"x",false])", true, ""},
      {R"([1,null])", true, ""},
      {R"([1])", false, "invalid length 1"},
      {R"([1,null,true,4])", false, "trailing values"},
      {R"("a")", false, "expected struct Pair"},
  };
  for (const auto& c : cases) {
    const auto pair = read_pair(*parse(c.text));
    ASSERT_EQ(pair.has_value(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_NE(pair.error().find(c.error_fragment), std::string::npos) << c.text << ": " << pair.error();
    }
  }
  const auto full = read_pair(*parse(R"([7,"x",false])"));
  EXPECT_EQ(full->a, 7U);
  EXPECT_EQ(full->b, "x");
  EXPECT_FALSE(full->c);
}

// read_tagged finds the tag member anywhere in an object, returns its variant index and keeps the
// other members as content. In the array form, the first element is the tag and the rest are
// content.
TEST(JsonRecordRecords, TaggedFindsTheTagAnywhere) {
  constexpr std::array<std::string_view, 2> names{"one", "two"};
  // The entries point into the parsed value, which must outlive them.
  const auto object = parse(R"({"x":1,"op":"two","y":2})");
  const auto tagged = read_tagged(*object, "op", "Op", names);
  ASSERT_TRUE(tagged) << tagged.error();
  EXPECT_EQ(tagged->variant, 1U);
  ASSERT_EQ(tagged->content.members.size(), 2U);
  EXPECT_EQ(tagged->content.members[1]->key, "y");
  const auto list = parse(R"(["one",5])");
  const auto array = read_tagged(*list, "op", "Op", names);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->content.elements.size(), 1U);
  for (const char* bad : {R"({"x":1})", R"({"op":"one","op":"one"})", R"({"op":"three"})", R"({"op":1})", "[]", "3"}) {
    EXPECT_FALSE(read_tagged(*parse(bad), "op", "Op", names)) << bad;
  }
}

TEST(JsonRecordWrite, CompactEscapesAsJsonRequires) {
  Json value = Json::object();
  value["z"] = std::string("q\"b\\\b\t\n\f\r\x01\x1f\x7f\xc3\xa9");
  value["a"] = nullptr;
  EXPECT_EQ(dump_compact(value), "{\"z\":\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\",\"a\":null}");
  EXPECT_EQ(dump_compact(Json(std::string("\xff"))), "\"\xef\xbf\xbd\"");
}

TEST(JsonRecordDiagnostic, RendersNamesFieldsAndTexts) {
  EXPECT_EQ(Diagnostic("WatchOk").str(), "WatchOk");
  EXPECT_EQ(Diagnostic("X").text("a", "q\"\\\n\x01").boolean("b", true).str(), "X { a: \"q\\\"\\\\\\n\\u{1}\", b: true }");
  EXPECT_EQ(optional_text(std::optional<std::string>{}), "None");
  EXPECT_EQ(optional_text(std::optional<std::string>{"x"}), "Some(\"x\")");
  EXPECT_EQ(float_text(3.0F), "3.0");
  EXPECT_EQ(float_text(12.5F), "12.5");
}

}  // namespace
}  // namespace json_record
