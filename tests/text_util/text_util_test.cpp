/*
 * Table-driven tests of text_util: quoting with escapes, quoting of paths, trimming of white
 * space, UTF-8 checking and lossy repair, ASCII lowercasing, and backward search for a byte within
 * a prefix. Each table streams its input on failure, so a failing case names itself.
 */
#include "text_util/text_util.hpp"

#include <gtest/gtest.h>

namespace {

TEST(QuotedForm, EscapesAsDocumented) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"t\tr\rn\n", R"("t\tr\rn\n")"},
      {std::string("z\0", 2), R"("z\0")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"it's", "\"it's\""},
      {"é ü 日本", "\"é ü 日本\""},
      {"e\xCC\x81", R"("e\u{301}")"},
      {"\xC2\xA0", R"("\u{a0}")"},
      {"rm -rf \"/tmp/a b\"\tx\\y é", R"("rm -rf \"/tmp/a b\"\tx\\y é")"},
  };
  // Each case checks the quoted form against its documented escaped spelling.
  for (const auto& c : cases) EXPECT_EQ(text_util::quoted_form(c.in), c.out) << c.in;
}

TEST(QuotedPathForm, EscapesApostropheAndInvalidBytes) {
  EXPECT_EQ(text_util::quoted_path_form("/tmp/it's"), R"("/tmp/it\'s")");
  EXPECT_EQ(text_util::quoted_path_form("/a\xff\xfe"), R"("/a\xFF\xFE")");
  EXPECT_EQ(text_util::quoted_path_form("/é"), "\"/é\"");
}

TEST(Whitespace, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(text_util::trim("\xE3\x80\x80 a b\t\xC2\x85"), "a b");
  EXPECT_EQ(text_util::trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is not white space
  EXPECT_TRUE(text_util::is_blank(" \n\xC2\xA0"));
  EXPECT_EQ(text_util::trim_end("a\xff "), "a\xff");
}

TEST(Whitespace, TrimEndAtEveryLastByte) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"a!", "a!"},
      {"a~", "a~"},
      {"a\x7f", "a\x7f"},  // DEL is no white space
      {"a\x1f", "a\x1f"},
      {"a \t\n\v\f\r", "a"},
      {" ", ""},
      {"a\xC2\xA0", "a"},
      {"a\xE2\x80\x83", "a"},
      {"a\xC3\xA9", "a\xC3\xA9"},
      {"a\x80", "a\x80"},
  };
  // Each case ends in a different kind of last byte, so every branch of the backward scan decides
  // at least once.
  for (const Case& c : cases) EXPECT_EQ(text_util::trim_end(c.text), c.trimmed) << c.text;
}

TEST(Utf8, ValidityAndLossyDecoding) {
  EXPECT_TRUE(text_util::is_valid_utf8("\xEF\xBF\xBD ok"));
  EXPECT_FALSE(text_util::is_valid_utf8("\xC0\x80"));
  // One replacement sequence appears per rejected input byte: two bytes give two replacements, and
  // the four bytes on the next line give four.
  EXPECT_EQ(text_util::to_valid_utf8("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(text_util::to_valid_utf8("\xF4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace

TEST(AsciiLower, FoldsOnlyAsciiCapitalsAtEveryOffset) {
  // Every byte value, at every offset of a text long enough to be read eight bytes a step
  // and a tail after them.
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    // Adding 'a' - 'A' maps only 'A'..'Z'. Every other value must come back unchanged.
    const char folded = value >= 'A' && value <= 'Z' ? static_cast<char>(value + ('a' - 'A')) : byte;
    for (std::size_t at = 0; at < 19; ++at) {
      // The 19 bytes make two eight-byte steps plus a three-byte tail. "@[`" puts the neighbours
      // of 'A'..'Z' and of 'a' in the text, so a range off by one shows up.
      std::string text = "Mixed CASE text @[`";
      std::string expected = "mixed case text @[`";
      text[at] = byte;
      expected[at] = folded;
      EXPECT_EQ(text_util::ascii_lower(text), expected) << value << " at " << at;
    }
  }
  EXPECT_EQ(text_util::ascii_lower(""), "");
}

// last_of looks only at text[0, end) and gives the last match there. For example, "a&b&c" with end
// 3 searches "a&b" and finds 1.
TEST(TextUtil, LastOfSearchesTheFirstBytesFromTheirEnd) {
  const struct {
    std::string_view text;
    char c;
    std::size_t end;
    std::size_t found;
  } cases[] = {
      {"a&b&c", '&', 5, 3},
      {"a&b&c", '&', 3, 1},
      {"a&b&c", '&', 1, std::string_view::npos},
      {"a&b&c", '&', 0, std::string_view::npos},
      {"&", '&', 1, 0},
      {"", '&', 0, std::string_view::npos},
      {"abc", '&', 3, std::string_view::npos},
      {"a&b", '&', 99, 1},  // an end past the text stops at the text's end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_util::last_of(c.text, c.c, c.end), c.found) << c.text << " " << c.end;
  }
}
