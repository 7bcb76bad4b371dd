/*
 * Works on UTF-8 text as a sequence of Unicode scalars. A decoder reads one scalar and its byte
 * length at a time; malformed input yields U+FFFD with the number of bytes to skip. Validation,
 * repair, trimming and the quoted and one-line display forms all step through text that way. To
 * tell a malformed sequence from a real encoded U+FFFD, they compare the bytes at that position
 * with `EF BF BD`. Display forms escape quotes, controls and the characters listed in
 * needs_unicode_escape, so every character they write can be seen.
 */
#include "text_util/text_util.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace text_util {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Characters written as \u{...} in quoted form: controls, white space other than the
// blank, format characters, combining marks, private use and non-characters.
bool needs_unicode_escape(char32_t c) {
  // ASCII and C1 controls are escaped first; printable ASCII returns early without searching the
  // table.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c < 0x7F) return false;
  if (c != ' ' && is_unicode_whitespace(c)) return true;
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kRanges[] = {
      {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},
      {0x0600, 0x0605}, {0x0610, 0x061A}, {0x061C, 0x061C}, {0x064B, 0x065F},
      {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x180E, 0x180E}, {0x1AB0, 0x1AFF},
      {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F},
      {0x20D0, 0x20FF}, {0xD800, 0xDFFF}, {0xE000, 0xF8FF}, {0xFE00, 0xFE0F},
      {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF},
      {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  for (const auto& r : kRanges) {
    if (c >= r.lo && c <= r.hi) return true;
  }
  return false;
}

void append_unicode_escape(std::string& out, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
}

// Named escapes come before the table lookup. Only the path form sets `escape_apostrophe`; the
// plain quoted form leaves `'` as is.
void append_quoted_scalar(std::string& out, char32_t c, bool escape_apostrophe) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case 0: out += "\\0"; return;
    case '\'':
      out += escape_apostrophe ? "\\'" : "'";
      return;
    default: break;
  }
  if (needs_unicode_escape(c)) {
    append_unicode_escape(out, c);
  } else {
    append_utf8(out, c);
  }
}

}  // namespace

// `pos` must be less than text.size(). The first continuation byte gets the narrower `lo`..`hi`
// range, which refuses overlong forms, surrogates and values above U+10FFFF: E0 A0 80 decodes to
// U+0800, while E0 80 fails. On failure the length is the lead byte plus the continuation bytes
// that were valid, so the next step starts at the offending byte. E2 82 at the end of the text
// gives {U+FFFD, 2}.
Scalar decode_multibyte_at(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value;
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
    value = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= text.size()) return {kReplacement, i};
    const auto b = static_cast<unsigned char>(text[pos + i]);
    const unsigned char l = (i == 1) ? lo : 0x80;
    const unsigned char h = (i == 1) ? hi : 0xBF;
    if (!in(b, l, h)) return {kReplacement, i};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, need + 1};
}

// `c` must be at most 0x10FFFF; larger values are not checked.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A replacement value is invalid if it spans fewer than three bytes, or if its bytes are not the
// encoded U+FFFD itself.
bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Scalar s = decode_at(bytes, i);
    if (s.value == kReplacement && s.length < 3) return false;
    if (s.value == kReplacement && bytes.substr(i, 3) != "\xEF\xBF\xBD") return false;
    i += s.length;
  }
  return true;
}

// Valid input is copied whole. Otherwise each malformed sequence, with the length decode_at
// reports, becomes one U+FFFD, and a literally encoded U+FFFD is kept.
std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const Scalar s = decode_at(bytes, i);
    if (s.value == kReplacement && bytes.substr(i, 3) != "\xEF\xBF\xBD") {
      append_utf8(out, kReplacement);
    } else {
      out.append(bytes.substr(i, s.length));
    }
    i += s.length;
  }
  return out;
}

// True for the listed code points and for U+2000 through U+200A.
bool is_non_ascii_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (!is_unicode_whitespace(b)) break;
      ++i;
      continue;
    }
    const Scalar s = decode_at(text, i);
    if (!is_unicode_whitespace(s.value)) break;
    i += s.length;
  }
  return text.substr(i);
}

std::string_view trim_end_scalars(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (!is_unicode_whitespace(last)) break;
      --end;
      continue;
    }
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    // Steps back over at most three continuation bytes, the longest tail a scalar can have.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
      --start;
    }
    const Scalar s = decode_at(text, start);
    // If the decoded scalar does not end exactly at `end`, the tail is malformed and trimming
    // stops there.
    if (start + s.length != end || !is_unicode_whitespace(s.value)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  // Most texts start and end with a printable ASCII byte, which is no white space: nothing
  // to trim.
  if (!text.empty() && is_ascii_graphic(text.front())) return trim_end(text);
  return trim_end(trim_start(text));
}

// True for empty text as well as text that is all white space.
bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Eight bytes a step: a byte's high bit is set where it is one of A to Z, and that bit
  // moved to 0x20 folds it (a long command is lowered whole).
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t k = 0;
  for (; k + 8 <= out.size(); k += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, out.data() + k, 8);
    const std::uint64_t low = word & ~kHigh;
    const std::uint64_t from_a = low + (0x80 - 'A') * kOnes;      // high bit: low >= 'A'
    const std::uint64_t past_z = low + (0x80 - 'Z' - 1) * kOnes;  // high bit: low > 'Z'
    // Bytes are checked with their high bit cleared, so adding to them cannot carry into the next
    // byte; `~word` then keeps non-ASCII bytes out. For `G` (0x47): 0x47 + 0x3F = 0x86 sets the
    // bit and 0x47 + 0x25 = 0x6C does not, so 0x20 is added and the byte becomes `g` (0x67).
    const std::uint64_t upper = (from_a & ~past_z & ~word) & kHigh;
    word |= upper >> 2;
    std::memcpy(out.data() + k, &word, 8);
  }
  // The last bytes, fewer than eight, are folded one at a time.
  for (; k < out.size(); ++k) out[k] = ascii_lower(out[k]);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string quoted_form(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Printable ASCII other than the quote and the backslash stands for itself: copied a
    // run at a time (a long command is mostly such runs).
    std::size_t end = i;
    while (end < text.size()) {
      const auto b = static_cast<unsigned char>(text[end]);
      if (b < 0x20 || b > 0x7E || b == '"' || b == '\\') break;
      ++end;
    }
    if (end > i) {
      out.append(text.data() + i, end - i);
      i = end;
      continue;
    }
    // The decoded value is escaped or re-encoded. A replacement value is outside the escape
    // ranges, so it is written as the character itself.
    const Scalar s = decode_at(text, i);
    append_quoted_scalar(out, s.value, false);
    i += s.length;
  }
  out += '"';
  return out;
}

// Unlike quoted_form, each byte of a malformed sequence is shown as `\xNN` in upper-case hex (for
// example `\xFF`), so raw path bytes can still be told apart. Apostrophes are escaped as well.
std::string quoted_path_form(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const Scalar s = decode_at(bytes, i);
    const bool invalid = s.value == kReplacement && bytes.substr(i, 3) != "\xEF\xBF\xBD";
    if (invalid) {
      for (std::size_t k = 0; k < s.length; ++k) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(bytes[i + k]));
        out += buf;
      }
    } else {
      append_quoted_scalar(out, s.value, true);
    }
    i += s.length;
  }
  out += '"';
  return out;
}

// Escapes only controls, C1 controls and the line and paragraph separators. Every other sequence,
// malformed ones included, is copied byte for byte.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Scalar s = decode_at(text, i);
    const char32_t c = s.value;
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    const bool decoded = c != kReplacement || text.substr(i, 3) == "\xEF\xBF\xBD";
    if (control && decoded) {
      switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default: append_unicode_escape(out, c); break;
      }
    } else {
      out.append(text.substr(i, s.length));
    }
    i += s.length;
  }
  return out;
}

}  // namespace text_util
