/*
 * Checks the strictness rules of record_json's parser and its bounded unsigned reader: repeated
 * keys within one object at any depth, text after the value, empty input and nesting deeper than
 * 128 levels are all refused.
 */
#include "record_json/record_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RecordJson, KeyGivenTwiceIsRefusedAtAnyDepth) {
  EXPECT_FALSE(record_json::parse(R"({"a":1,"a":2})"));
  EXPECT_FALSE(record_json::parse(R"({"a":{"b":1,"b":1}})"));
  EXPECT_FALSE(record_json::parse(R"([{"b":1,"b":1}])"));
  // The same key in two objects is fine.
  EXPECT_TRUE(record_json::parse(R"({"a":{"b":1},"c":{"b":1}})"));
}

// Leading and trailing white space, newlines included, is allowed, but a second value after the
// first is not.
TEST(RecordJson, OnlyWhiteSpaceMayFollowTheValue) {
  EXPECT_TRUE(record_json::parse(" {\"a\":1} \n"));
  EXPECT_FALSE(record_json::parse("{\"a\":1} x"));
  EXPECT_FALSE(record_json::parse("{} {}"));
  EXPECT_FALSE(record_json::parse(""));
}

// 128 nested arrays parse and 129 do not, so a depth of 128 is the limit.
TEST(RecordJson, NestingIsBounded) {
  EXPECT_TRUE(record_json::parse(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(record_json::parse(std::string(129, '[') + std::string(129, ']')));
}

// read_unsigned takes an upper bound: 65535 is within it and 65536 is not. A negative number, a
// float even with an integral value, and a numeric string are all refused.
TEST(RecordJson, UnsignedReaderChecksWidthAndSign) {
  EXPECT_EQ(*record_json::read_unsigned(record_json::Json(65535u), 65535), 65535u);
  EXPECT_FALSE(record_json::read_unsigned(record_json::Json(65536u), 65535));
  EXPECT_FALSE(record_json::read_unsigned(record_json::Json(-1), 65535));
  EXPECT_FALSE(record_json::read_unsigned(record_json::Json(1.0), 65535));
  EXPECT_FALSE(record_json::read_unsigned(record_json::Json("1"), 65535));
}

}  // namespace
