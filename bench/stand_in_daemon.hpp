/*
 * Fakes a running daemon inside the bench process so that a client finds and reaches it. The
 * constructor makes a temporary state directory, binds a loopback TCP listener and, when asked, a
 * local socket with an identity file naming it. It writes daemon.json with this process's pid,
 * start time and port, and only then starts the serving thread. The thread answers each TCP line
 * or local frame with a fixed insert_ok reply. The destructor stops and joins the thread, then
 * removes the directory.
 */
#pragma once
// A stand-in daemon inside the bench process: daemon.json names this process, and a
// thread answers every request at once with "insert_ok" (a JSON line on TCP, or a reply
// frame on the local socket when there is one). Nothing it does is measured.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <poll.h>

#include "platform/files.hpp"
#include "platform/process_table.hpp"
#include "platform/socket.hpp"
#include "procvane/frame.hpp"

namespace bench_support {

using namespace std::chrono_literals;

// The TCP reply, sent once for each connection that delivered any bytes, whatever they said.
inline const std::string kReplyJson = R"({"op":"gc","reply":{"gc_op":"insert_ok","inserted":true}})" "\n";

// DaemonToClient { gc: GcResponse { reply_json } } for the broker lane's reply frame.
inline std::string gc_reply_message() {
  // Each level is one fixed byte, then the size of what follows as a single byte, then that
  // content. The 37-byte JSON makes a 39-byte inner part and a 41-byte message.
  const std::string json = R"({"gc_op":"insert_ok","inserted":true})";
  std::string inner = "\x0a";
  inner += static_cast<char>(json.size());
  inner += json;
  std::string out = "\x3a";
  out += static_cast<char>(inner.size());
  out += inner;
  return out;
}

class StandInDaemon {
 public:
  explicit StandInDaemon(bool with_socket) {
    char pattern[] = "/tmp/vrel-bench-XXXXXX";
    state_ = ::mkdtemp(pattern);
    auto tcp = platform::listen_loopback_tcp();
    if (!tcp) std::abort();
    tcp_ = std::move(tcp->fd);
    std::string identity;
    if (with_socket) {
      auto local = platform::listen_local(state_ + "/d.sock");
      if (!local) std::abort();
      local_ = std::move(*local);
      identity = R"({"pid":1,"exe_path":"/x","exe_sha256":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
                 R"("boot_id":"b","ipc_endpoint":{"namespace_id":"n","path":")" + state_ + R"(/d.sock"},"started_at_unix_ms":1})";
      (void)platform::replace_file(state_ + "/daemon-identity.json", state_ + "/i.tmp", identity);
    }
    // The start time is 0 when this process cannot be read from the process table.
    const auto self = platform::read_process(static_cast<std::uint32_t>(::getpid()));
    const std::string info = "{\"pid\":" + std::to_string(::getpid()) + ",\"pid_start\":" +
                             std::to_string(self ? self->start_unix : 0) + ",\"port\":" + std::to_string(tcp->port) +
                             ",\"version\":\"2.8.5\"}";
    (void)platform::replace_file(state_ + "/daemon.json", state_ + "/d.tmp", info);
    // The thread starts last, after both listeners are bound and the state files are written.
    thread_ = std::thread([this] { serve(); });
  }
  ~StandInDaemon() {
    // The serving loop sees the flag within one 20 ms poll, so the join waits at most about that
    // long.
    stop_ = true;
    thread_.join();
    std::error_code ec;
    std::filesystem::remove_all(state_, ec);
  }
  [[nodiscard]] const std::string& state() const { return state_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd fds[2] = {{tcp_.get(), POLLIN, 0}, {local_.get(), POLLIN, 0}};
      // The 20 ms timeout makes the loop recheck `stop_` even when no client connects.
      if (::poll(fds, 2, 20) <= 0) continue;
      // Each connection gets two seconds to be accepted, read and answered.
      const auto deadline = platform::SteadyClock::now() + 2s;
      if (fds[0].revents & POLLIN) {
        auto c = platform::accept_connection(tcp_.get(), deadline);
        if (!c) continue;
        std::string line;
        char buffer[4096];
        // Reading stops at end of input, on an error, or when the bytes received so far end in a
        // newline.
        for (;;) {
          auto n = platform::receive_some(c->get(), buffer, sizeof buffer, deadline);
          if (!n || *n == 0) break;
          line.append(buffer, *n);
          if (line.back() == '\n') break;
        }
        if (!line.empty()) (void)platform::send_all(c->get(), kReplyJson, deadline);
      }
      if (fds[1].revents & POLLIN) {
        auto c = platform::accept_connection(local_.get(), deadline);
        if (!c) continue;
        auto body = procvane::read_frame(c->get(), deadline);
        if (!body) continue;
        auto request = procvane::decode_envelope(*body);
        if (!request) continue;
        procvane::Envelope reply;
        reply.kind = procvane::kResponse;
        // The reply copies the request's protocol and id so the client can pair the two.
        reply.payload_protocol = request->payload_protocol;
        reply.request_id = request->request_id;
        reply.payload = gc_reply_message();
        (void)procvane::write_frame(c->get(), procvane::encode_envelope(reply), deadline);
      }
    }
  }

  std::string state_;
  platform::UniqueFd tcp_;
  // When no socket was requested, this stays default-constructed.
  platform::UniqueFd local_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace bench_support
