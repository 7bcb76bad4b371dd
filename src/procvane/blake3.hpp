#pragma once
// BLAKE3 over short texts (the reference C implementation, portable code only).

#include <cstddef>
#include <string>
#include <string_view>

namespace procvane {

// The first `length` bytes of the BLAKE3 output for `data` (32 is the usual digest;
// longer outputs extend it).
[[nodiscard]] std::string blake3_bytes(std::string_view data, std::size_t length = 32);

// Lowercase hexadecimal digits of `bytes`.
[[nodiscard]] std::string to_hex(std::string_view bytes);

}  // namespace procvane
