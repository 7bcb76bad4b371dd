#pragma once
// A stable identifier of this machine: the platform UUID on macOS (from ioreg), the
// machine id on Linux.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// None when the machine has none or it cannot be read.
[[nodiscard]] std::optional<std::string> platform_uuid();

// The value of the first `"IOPlatformUUID" = "<uuid>"` line of ioreg's output that is
// not empty (the text after its first '=', trimmed, without surrounding double quotes).
[[nodiscard]] std::optional<std::string> parse_ioreg_platform_uuid(std::string_view output);

}  // namespace platform
