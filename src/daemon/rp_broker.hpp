#pragma once
// The first lane of every request: one frame through the broker client, either straight
// to the daemon's own socket (named in its identity file) or through the local broker.
// The lane never fails a request: whatever goes wrong, it reports that it did not handle
// it, and the caller goes on with TCP.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/types/requests.hpp"
#include "platform/folder.hpp"
#include "procvane/session.hpp"

namespace vrel_daemon::rp_broker {

// The daemon protocol's payload number on broker frames (0x7C4C).
inline constexpr std::uint32_t kDaemonPayloadProtocol = 31820;

// The adoption settings of this client for the daemon of the open state directory, or
// none when the lane is off (`PROCVANE_DISABLE=1`) or the daemon has no readable identity
// file.
[[nodiscard]] std::optional<procvane::AdoptSettings> adopt_settings(const platform::Folder& state);

// Sends the request as a `ClientToDaemon` frame (request id "cli-<pid>") and gives the
// decoded reply, also an "error" response; none when the lane did not handle it. With
// `not_after`, the lane (the broker's hello too) gives up at that instant.
[[nodiscard]] std::optional<types::DaemonResponse> try_send_via_frame_lane(
    const platform::Folder& state, const types::DaemonRequest& request,
    std::optional<platform::Deadline> not_after = std::nullopt);

namespace errors {

// The note for an adoption failure: only the broker's refusal has one.
[[nodiscard]] std::optional<std::string> adopt_miss_note(const procvane::AdoptError& error);

// Writes that note, if any, to standard error.
void log_adopt_miss(const procvane::AdoptError& error);

}  // namespace errors

}  // namespace vrel_daemon::rp_broker
