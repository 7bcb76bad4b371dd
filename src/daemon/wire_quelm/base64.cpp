/*
 * Encodes bytes as base64 with '=' padding and decodes such text strictly. encode packs each three
 * bytes into a 24-bit number and emits four 6-bit symbols from kAlphabet. decode uses the reverse
 * table kValues and rejects symbols outside the alphabet, a length that is not a whole number of
 * groups, missing padding, and nonzero leftover bits. Errors come back as message strings inside
 * tl::expected.
 */
#include "daemon/wire_quelm/base64.hpp"

#include <array>
#include <cstdint>

namespace vrel_daemon::wire_quelm::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reverse table is built at compile time. Every byte starts at -1, meaning "not a symbol", and
// each alphabet character gets its position from 0 to 63. '=' stays at -1, so it passes only where
// decode strips it as padding.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}

constexpr std::array<std::int8_t, 256> kValues = make_values();

// Reports the byte as a decimal number together with its offset in the text.
std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // Four symbols for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form a 24-bit number with the first byte highest. Shifts of 18, 12, 6 and 0 then
    // pick out one 6-bit symbol index each.
    const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes remain, placed as in a full group with zero bytes after them. One byte gives
  // two symbols and "==", two bytes give three symbols and "=".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

tl::expected<std::string, std::string> decode(std::string_view text) {
  // Padding may only close the text: find where the symbols end.
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=' && text.size() - symbols < 2) --symbols;
  // At most two trailing '=' were stripped, so any other '=' is reported here as an invalid
  // symbol. In "QQ===", symbols stops at 3 and text[2] fails.
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (kValues[byte] < 0) return tl::unexpected(invalid_symbol(byte, i));
  }
  // "QQ" has no padding and gets "Invalid padding". "QQ=" has padding but only 3 characters and
  // gets "Invalid input length".
  if (text.size() % 4 != 0) {
    return tl::unexpected(std::string(symbols == text.size() ? "Invalid padding" : "Invalid input length"));
  }
  const std::size_t padding = text.size() - symbols;
  if (padding > 0 && symbols % 4 < 2) return tl::unexpected(std::string("Invalid padding"));
  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  // Each symbol adds 6 bits, and a byte is taken whenever at least 8 are pending. Two symbols give
  // one byte with 4 bits left over, three give two bytes with 2 left, and four give three bytes
  // with none. Older bits shift out of the top of the unsigned buffer.
  for (std::size_t i = 0; i < symbols; ++i) {
    buffer = (buffer << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // Bits left over by a padded group must be zero, so that each text has one decoding.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) {
    // The error names the last symbol before the padding, which holds the leftover bits, by its
    // decimal value and offset.
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    return tl::unexpected("Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(symbols - 1) +
                          ".");
  }
  return out;
}

}  // namespace vrel_daemon::wire_quelm::base64
