#pragma once
// The JSON documents the protobuf messages carry as bytes, and session snapshots given as
// a message or as JSON.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "daemon/types/gc.hpp"
#include "daemon/types/launch_spec.hpp"
#include "daemon/types/proc_tree.hpp"
#include "daemon/types/session.hpp"
#include "daemon/wire_quelm/proto.hpp"
#include "daemon/wire_quelm/wire_error.hpp"

namespace vrel_daemon::wire_quelm::session {

// The message when present (its kind and port checked), else the JSON text.
[[nodiscard]] tl::expected<types::SessionSnapshot, WireError> session_from_proto_or_json(
    const std::optional<proto::SessionSnapshot>& message, std::string_view session_json);

// The daemon's side (tests and stand-in daemons): the record as a message, every flag
// and start time present, the kind as 1 or 2.
[[nodiscard]] proto::SessionSnapshot session_to_proto(const types::SessionSnapshot& snapshot);

// Compact JSON text; WireError::Json when it cannot be written.
[[nodiscard]] tl::expected<std::string, WireError> to_json_vec(const types::GcOp& op);
[[nodiscard]] tl::expected<std::string, WireError> to_json_vec(const types::WorkerLaunchSpec& spec);

// One JSON record from the whole text (only JSON white space after it); WireError::Json
// otherwise. Defined for GcReply, ProcTreeSnapshot and SessionSnapshot.
template <class Record>
[[nodiscard]] tl::expected<Record, WireError> from_json_slice(std::string_view bytes);
template <>
tl::expected<types::GcReply, WireError> from_json_slice<types::GcReply>(std::string_view bytes);
template <>
tl::expected<types::ProcTreeSnapshot, WireError> from_json_slice<types::ProcTreeSnapshot>(std::string_view bytes);
template <>
tl::expected<types::SessionSnapshot, WireError> from_json_slice<types::SessionSnapshot>(std::string_view bytes);

}  // namespace vrel_daemon::wire_quelm::session
