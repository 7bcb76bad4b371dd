#pragma once
// Where the local broker listens for the current user: a socket in a per-user folder
// under the temporary directory, named from a hash of the user id and the machine's
// platform UUID.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace procvane {

// Longest usable local socket path: macOS allows 103 bytes.
inline constexpr std::size_t kMaxSocketPathBytes = 103;

// The broker's socket path for `uid` on the machine `platform_uuid`, in the folder
// `tmpdir`; none when the path would be too long.
[[nodiscard]] std::optional<std::string> broker_socket_path(uid_t uid, std::string_view platform_uuid,
                                                            std::string_view tmpdir);

// The path for the current user (`TMPDIR`, default "/tmp"); an error text when the
// platform UUID cannot be read or the path is unusable.
[[nodiscard]] tl::expected<std::string, std::string> default_broker_endpoint();

}  // namespace procvane
