#pragma once
// Small text helpers shared by every module: UTF-8 walking, Unicode white space,
// ASCII case folding. All functions are pure and never throw.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace text_util {

// One decoded scalar value and the number of bytes it took. Invalid bytes decode
// as U+FFFD with a length of 1, so a walk always makes progress.
struct Scalar {
  char32_t value;
  std::size_t length;
};

// Decodes the scalar that starts at byte `pos` of `text` (pos < text.size()).
[[nodiscard]] Scalar decode_multibyte_at(std::string_view text, std::size_t pos);
[[nodiscard]] inline Scalar decode_at(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1};
  return decode_multibyte_at(text, pos);
}

// Appends `c` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Replaces every maximal invalid UTF-8 subsequence by U+FFFD (the usual lossy decoding).
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The Unicode White_Space property.
[[nodiscard]] bool is_non_ascii_unicode_whitespace(char32_t c);
[[nodiscard]] inline bool is_unicode_whitespace(char32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return is_non_ascii_unicode_whitespace(c);
}

// Trims Unicode white space from both ends (or one end) of UTF-8 text.
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string_view trim_start(std::string_view text);
// Printable ASCII other than the blank, which is never white space.
[[nodiscard]] constexpr bool is_ascii_graphic(char c) {
  return static_cast<unsigned char>(static_cast<unsigned char>(c) - 0x21) < 0x5E;
}
// trim_end's walk back over the scalars at the end.
[[nodiscard]] std::string_view trim_end_scalars(std::string_view text);
[[nodiscard]] inline std::string_view trim_end(std::string_view text) {
  // Most texts end with a printable ASCII byte: nothing to trim.
  if (text.empty() || is_ascii_graphic(text.back())) return text;
  return trim_end_scalars(text);
}
[[nodiscard]] bool is_blank(std::string_view text);

// Whether every byte of `bytes` is marked in `table`. A long text is read eight bytes a test
// (without a branch per byte), out of line; a short one a byte at a time.
[[nodiscard, gnu::noinline]] inline bool all_marked_long(std::string_view bytes, const std::array<bool, 256>& table) {
  // As 0 or 1, so that eight of them are combined without a branch.
  const auto marked = [&](std::size_t k) { return static_cast<unsigned>(table[static_cast<unsigned char>(bytes[k])]); };
  std::size_t k = 0;
  for (; k + 8 <= bytes.size(); k += 8) {
    const unsigned all = marked(k) & marked(k + 1) & marked(k + 2) & marked(k + 3) & marked(k + 4) & marked(k + 5) &
                         marked(k + 6) & marked(k + 7);
    if (all == 0) return false;
  }
  for (; k < bytes.size(); ++k) {
    if (marked(k) == 0) return false;
  }
  return true;
}
[[nodiscard]] inline bool all_marked(std::string_view bytes, const std::array<bool, 256>& table) {
  if (bytes.size() >= 32) return all_marked_long(bytes, table);
  return std::all_of(bytes.begin(), bytes.end(), [&](char c) { return table[static_cast<unsigned char>(c)]; });
}

// The last of `text`'s first `end` bytes equal to `c`, or npos: the C library's backward
// search where it has one, so that a long text is searched from its end at once.
[[nodiscard]] inline std::size_t last_of(std::string_view text, char c, std::size_t end) {
  end = std::min(end, text.size());
  if (end == 0) return std::string_view::npos;
#if defined(__GLIBC__)
  const void* at = ::memrchr(text.data(), c, end);
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
#else
  return text.substr(0, end).rfind(c);
#endif
}

[[nodiscard]] constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] bool iequals_ascii(std::string_view a, std::string_view b);

// Quoted form of a text: between double quotes, with \" \\ \t \r \n \0 escapes and
// non-printable or combining characters as \u{hex}.
[[nodiscard]] std::string quoted_form(std::string_view text);
// Quoted form of a path given as bytes: as `quoted`, an apostrophe also escaped, and
// every byte that is not valid UTF-8 written as \xHH.
[[nodiscard]] std::string quoted_path_form(std::string_view bytes);

// The text on one line: control characters (C0, DEL, C1) and the line and paragraph
// separators written as \t, \r, \n, \0 or \u{hex}; everything else, bytes that are
// not valid UTF-8 too, left as it is. For texts another process wrote that go into a
// line-based log, so that they cannot start a line of their own.
[[nodiscard]] std::string one_line(std::string_view text);


}  // namespace text_util
