// The JSON reader against the general parser it leaves hard texts to: whatever it reads
// must be what the general parser reads, value for value and error for error.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "block_bad_cmd_io/json.hpp"

namespace {

using block_bad_cmd_io::parse_json_text;
using block_bad_cmd_io::parse_json_text_by_general_parser;

// Both readers must agree on whether the text parses; only then are values or error messages
// compared.
void expect_one_reading(const std::string& text) {
  const auto fast = parse_json_text(text);
  const auto general = parse_json_text_by_general_parser(text);
  // ASSERT because both results are dereferenced below; a mismatch here ends the test on that
  // text.
  ASSERT_EQ(fast.has_value(), general.has_value()) << text;
  if (fast) {
    // Values compare equal across number types, so the dumped texts are compared as well to catch
    // a type difference.
    EXPECT_EQ(*fast, *general) << text;
    // Same types too: 1 and 1.0 compare equal as values.
    EXPECT_EQ(fast->dump(), general->dump()) << text;
  } else {
    // The fast reader must give the general parser's own error text, not just fail.
    EXPECT_EQ(fast.error(), general.error()) << text;
  }
}

// Covers escapes, surrogate pairs, whole numbers at and past 64-bit edges, duplicate keys, bare
// scalars, and nesting 128 deep, the deepest that is accepted.
TEST(JsonReading, TakesWhatTheGeneralParserTakes) {
  const std::vector<std::string> cases = {
      R"({"tool_input":{"command":"rm -rf \"$D\"/x\n\techo\\done"},"cwd":"/tmp"})",
      R"({"a":"\/\b\f\n\r\t\"\\"})",
      R"(["\u0041\u00e9\u20ac\ud83d\ude00", "\u0000", "\uD834\uDD1E"])",
      "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"]",
      R"({"n":[0,-0,1,-1,18446744073709551615,-9223372036854775808,18446744073709551616,0.1,1e3,1E-3,-2.5e+10]})",
      R"({"a":1,"a":{"b":2},"a":[true,false,null]})",
      // Whole numbers at and past the edges of their types.
      R"([9223372036854775807,9223372036854775808,-9223372036854775809,123456789012345678901234567890,-0.0,10])",
      R"({"timeout":30,"retries":-3})",
      " \t\r\n{ \"a\" : [ ] , \"b\" : { } }\n ",
      R"("just a string")",
      "42",
      "true",
      "null",
      std::string(128, '[') + std::string(128, ']'),
  };
  for (const std::string& text : cases) expect_one_reading(text);
}

// Covers bad numbers, truncated literals, trailing text, control characters in strings, bad
// escapes, lone surrogates, invalid byte sequences, nesting 129 deep, and 100000 unclosed
// brackets, each of which must fail with the same message.
TEST(JsonReading, RefusesWhatTheGeneralParserRefusesWithItsMessage) {
  const std::vector<std::string> cases = {
      "",
      "   ",
      "{",
      R"({"a":})",
      R"({"a" 1})",
      R"({"a":1,})",
      "[1,]",
      "[01]",
      "[-01]",
      "[00]",
      "[--1]",
      "[1-]",
      "[+1]",
      "[1.]",
      "[-]",
      "[1e400]",
      "[1-2]",
      "[tru]",
      "[nul]",
      "{\"a\":1} x",
      "\"unterminated",
      "\"ctrl\x01char\"",
      "\"tab\tinside\"",
      R"("\x")",
      R"("\u12")",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      "\"\xC0\xAF\"",
      "\"\xE0\x80\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\x80\"",
      "\"\xC3\"",
      "\xEF\xBB\xBF{}",
      std::string(129, '[') + std::string(129, ']'),
      std::string(100000, '['),
      "{\"a\":1}{\"b\":2}",
  };
  for (const std::string& text : cases) expect_one_reading(text);
}

// Mutations of a payload: every byte changed, dropped or doubled somewhere.
TEST(JsonReading, AgreesOnMutatedPayloads) {
  const std::string payload =
      R"({"session_id":"s","tool_name":"Bash","tool_input":{"command":"cd sub && rm -rf \"$D\"/x \u00e9","timeout":120000},"n":-1.5e2,"ok":true,"z":null,"l":[1,"\ud83d\ude00"]})";
  // A fixed seed makes the 4000 mutations the same on every run, so a failing text can be
  // reproduced.
  std::mt19937 random(7);
  // The alphabet mixes JSON punctuation, escape letters, digits and number signs with whitespace,
  // multi-byte sequences and a control byte, so mutations hit both grammar and text checks.
  const std::string alphabet = "{}[]:,\"\\/ubfnrt0123456789.-+eE \t\n\xC3\xA9\xED\xA0\x80\x01";
  for (int round = 0; round < 4000; ++round) {
    std::string text = payload;
    // `at` lies in [0, size), so an insertion goes before an existing byte and never after the
    // last one.
    const std::size_t at = random() % text.size();
    // Each round makes exactly one change to a fresh copy: replace, drop or insert one byte.
    switch (random() % 3) {
      case 0:
        text[at] = alphabet[random() % alphabet.size()];
        break;
      case 1:
        text.erase(at, 1);
        break;
      default:
        text.insert(at, 1, alphabet[random() % alphabet.size()]);
        break;
    }
    expect_one_reading(text);
  }
}

}  // namespace
