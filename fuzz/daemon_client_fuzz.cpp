// What the daemon client reads from other processes never crashes it: reply lines of the
// TCP lane, broker frames, envelopes and hello replies, the files of the state directory
// (daemon.json, session snapshots, launch specs) and the identity file. The first byte
// picks the reader, the rest is its input. Whatever decodes also survives a second trip
// where the client writes that form itself.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "daemon/daemon_info.hpp"
#include "daemon/types/launch_spec.hpp"
#include "daemon/types/session.hpp"
#include "daemon/wire_quelm/base64.hpp"
#include "daemon/wire_quelm/frame.hpp"
#include "daemon/wire_quelm/wire_quelm.hpp"
#include "procvane/frame.hpp"
#include "procvane/identity.hpp"

namespace {

using namespace vrel_daemon;

void check(bool ok) {
  if (!ok) std::abort();
}

void reply_line(std::string_view line) {
  (void)wire_quelm::decode_daemon_response_line(line);
  const auto frame = wire_quelm::frame::decode_wire_frame_line(line);
  if (frame && *frame) {
    const auto again = wire_quelm::frame::decode_wire_frame_line(wire_quelm::frame::encode_frame_line(**frame));
    check(again && *again && (*again)->payload_protocol == (*frame)->payload_protocol &&
          (*again)->bytes == (*frame)->bytes);
  }
}

void base64_text(std::string_view text) {
  const auto decoded = wire_quelm::base64::decode(text);
  if (decoded) check(wire_quelm::base64::encode(*decoded) == text);  // one text per byte string
}

void envelope(std::string_view body) {
  const auto decoded = procvane::decode_envelope(body);
  if (!decoded) return;
  const auto again = procvane::decode_envelope(procvane::encode_envelope(*decoded));
  check(again && again->payload == decoded->payload && again->request_id == decoded->request_id &&
        again->payload_protocol == decoded->payload_protocol && again->kind == decoded->kind);
}

// The bytes as they arrive on a connection: one frame read from a socket pair.
void frame_stream(std::string_view bytes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  platform::UniqueFd writer(fds[0]);
  platform::UniqueFd reader(fds[1]);
  const auto soon = platform::SteadyClock::now() + std::chrono::milliseconds(200);
  if (!platform::send_all(writer.get(), bytes, soon)) return;
  ::shutdown(writer.get(), SHUT_WR);
  (void)procvane::read_frame(reader.get(), soon);
}

// The files the stale-state cleanup reads; a launch spec read back is written as it was
// read.
void state_files(std::string_view text) {
  (void)parse_daemon_info(text);
  (void)types::parse_session_snapshot(text);
  if (auto spec = types::parse_worker_launch_spec(text)) {
    auto written = types::to_json_text(*spec);
    check(written && types::parse_worker_launch_spec(*written));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      reply_line(input);
      break;
    case 1:
      base64_text(input);
      break;
    case 2:
      envelope(input);
      break;
    case 3:
      (void)procvane::decode_hello_reply(input);
      break;
    case 4:
      state_files(input);
      break;
    case 5:
      (void)procvane::parse_daemon_identity(input);
      break;
    default:
      if (input.size() < 4096) frame_stream(input);
      break;
  }
  return 0;
}
