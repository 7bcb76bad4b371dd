#include "daemon/client.hpp"

#include "daemon/paths.hpp"

namespace vrel_daemon {

// PLACEHOLDER: the daemon client is not built yet. The state directory counts as
// unresolvable, so the road skips every capture silently.
tl::expected<std::string, std::string> paths::default_state_dir() {
  return tl::unexpected(std::string("daemon state directory is not available in this build"));
}

tl::expected<void, std::string> client::gc_client_insert(const std::string&, const InsertInput&) {
  return tl::unexpected(std::string("daemon client is not available in this build"));
}

}  // namespace vrel_daemon
