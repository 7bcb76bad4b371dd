#pragma once
// Standard Base64 (RFC 4648 alphabet with "+" and "/"), always padded with "=".

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace vrel_daemon::wire_quelm::base64 {

[[nodiscard]] std::string encode(std::string_view bytes);

// Strict: the length must be a multiple of four, "=" may only pad the last group, and
// the bits that padding leaves over must be zero.
[[nodiscard]] tl::expected<std::string, std::string> decode(std::string_view text);

}  // namespace vrel_daemon::wire_quelm::base64
