/*
 * Hashes text with BLAKE3 to any requested output length, and spells bytes as lowercase
 * hexadecimal.
 */
#include "procvane/blake3.hpp"

#include <blake3.h>

namespace procvane {

std::string blake3_bytes(std::string_view data, std::size_t length) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, data.data(), data.size());
  std::string out(length, '\0');
  blake3_hasher_finalize(&hasher, reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  return out;
}

// Each byte becomes two digits, high nibble first, so 0xA5 gives "a5". The output is always twice
// the input's length.
std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

}  // namespace procvane
