/*
 * Derives the broker's socket path from the user id, the platform UUID and the temporary folder by
 * hashing twice: first a per-user hash, then a hash of the pipe name built from it. The default
 * endpoint reads the UUID and TMPDIR and passes them in. An over-long path is refused rather than
 * shortened.
 */
#include "procvane/endpoint.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/environment.hpp"
#include "platform/machine_id.hpp"
#include "platform/user.hpp"
#include "procvane/blake3.hpp"

namespace procvane {

namespace {

// 16 lowercase hexadecimal digits of the first 8 bytes of the BLAKE3 digest.
std::string hash16(std::string_view text) { return to_hex(blake3_bytes(text, 8)); }

}  // namespace

std::optional<std::string> broker_socket_path(uid_t uid, std::string_view platform_uuid, std::string_view tmpdir) {
  const std::string uid_text = std::to_string(uid);
  // The hash input is the decimal uid, a colon, then the UUID, so one user gets a different name
  // on each machine.
  const std::string user_hash = hash16(uid_text + ":" + std::string(platform_uuid));
  const std::string pipe_name = "rpb-v1-" + user_hash + "-shared";
  std::string path(tmpdir);
  // "/tmp" and "/tmp/" give the same path. An empty folder becomes "/".
  if (path.empty() || path.back() != '/') path += '/';
  path += ".rp-" + uid_text + "/" + hash16(pipe_name) + ".sock";
  // With "/tmp/" and uid 501, the path is 5 + 4 + 3 + 1 + 16 + 5 = 34 bytes, far under the limit.
  // Only a long folder can exceed it.
  if (path.size() > kMaxSocketPathBytes) return std::nullopt;
  return path;
}

tl::expected<std::string, std::string> default_broker_endpoint() {
  const auto uuid = platform::platform_uuid();
  if (!uuid) return tl::unexpected(std::string("platform UUID unavailable"));
  const std::optional<std::string_view> tmpdir = platform::environment_value("TMPDIR");
  // An empty TMPDIR counts as unset.
  const std::string_view folder = tmpdir && !tmpdir->empty() ? *tmpdir : "/tmp";
  auto path = broker_socket_path(platform::real_user_id(), *uuid, folder);
  if (!path) return tl::unexpected(std::string("broker socket path too long"));
  return *path;
}

}  // namespace procvane
