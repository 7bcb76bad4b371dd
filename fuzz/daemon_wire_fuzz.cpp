// The daemon protocol's decoders never crash on any bytes: the first byte picks the
// decoder, the rest is its input. Whatever decodes also survives a second trip: a
// decoded message encodes and decodes to itself, a decoded record writes and reads back
// to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "daemon/client_compat.hpp"
#include "daemon/types/gc.hpp"
#include "daemon/types/proc_tree.hpp"
#include "daemon/types/requests.hpp"
#include "daemon/types/session.hpp"
#include "daemon/wire_quelm/daemon_msgs.hpp"
#include "daemon/wire_quelm/proto.hpp"

namespace {

using namespace vrel_daemon;

void check(bool ok) {
  if (!ok) std::abort();
}

void proto_replies(std::string_view bytes) {
  const auto message = wire_quelm::proto::decode_daemon_to_client(bytes);
  if (!message) return;
  // Compared as bytes: a float may be NaN.
  const std::string encoded = wire_quelm::proto::encode(*message);
  const auto again = wire_quelm::proto::decode_daemon_to_client(encoded);
  check(again && wire_quelm::proto::encode(*again) == encoded);
  if (const auto response = wire_quelm::daemon_msgs::daemon_response_from_proto(*message)) {
    (void)types::diagnostic(*response);
  }
}

void proto_requests(std::string_view bytes) {
  const auto message = wire_quelm::proto::decode_client_to_daemon(bytes);
  if (!message) return;
  const std::string encoded = wire_quelm::proto::encode(*message);
  const auto again = wire_quelm::proto::decode_client_to_daemon(encoded);
  check(again && wire_quelm::proto::encode(*again) == encoded);
}

void json_response(std::string_view text) {
  const auto response = types::parse_daemon_response(text);
  if (!response) return;
  const std::string diagnostic = types::diagnostic(*response);
  const auto again = types::parse_daemon_response(json_record::dump_compact(types::to_json(*response)));
  // A number beyond the largest float reads as infinity, which JSON cannot write back.
  if (diagnostic.find(": inf") != std::string::npos || diagnostic.find(": -inf") != std::string::npos) return;
  check(again && types::diagnostic(*again) == diagnostic);
}

void json_records(std::string_view text) {
  if (const auto reply = types::parse_gc_reply(text)) {
    const auto again = types::parse_gc_reply(json_record::dump_compact(types::to_json(*reply)));  // no floats
    check(again && types::diagnostic(*again) == types::diagnostic(*reply));
  }
  if (const auto session = types::parse_session_snapshot(text)) {
    const auto again = types::parse_session_snapshot(types::to_pretty_json_text(*session));
    check(again && *again == *session);
  }
  if (const auto tree = types::parse_proc_tree_snapshot(text)) {
    (void)types::diagnostic(*tree);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      proto_replies(rest);
      break;
    case 1:
      proto_requests(rest);
      break;
    case 2:
      json_response(rest);
      break;
    case 3:
      json_records(rest);
      break;
    case 4:
      (void)wire_quelm::daemon_msgs::decode_daemon_response({wire_quelm::kPayloadProtocolVrjs, std::string(rest)});
      break;
    default: {
      const std::size_t half = rest.size() / 2;
      (void)client_compat::compare_versions(rest.substr(0, half), rest.substr(half));
      break;
    }
  }
  return 0;
}
