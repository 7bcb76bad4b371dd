// A stand-in daemon for client tests: writes daemon.json (and, when asked, the identity
// file for the broker lane), then answers each request on its TCP port and on its local
// socket as told, recording what it received.
//
//   fake_daemon [options]                  run with the options below
//   fake_daemon __daemon --state-dir DIR   started by a client's bring-up; options come
//                                          from FAKE_DAEMON_ARGS (blank-separated)
//   fake_daemon __daemon --state-dir DIR [options]
//                                          started by a test, with the command line a
//                                          client gives a daemon and the options after it
//
// Options:
//   --state-dir DIR      where daemon.json goes (required)
//   --version TEXT       the version written; --no-version writes none
//   --reply MODE         the TCP answer (see reply_line below); default insert-ok
//   --frame-reply MODE   the answer on the local socket (see frame_reply below)
//   --socket PATH        listen on a local socket too and write daemon-identity.json
//   --record FILE        append each request received: "tcp <line>" or "frame <hex body>"
//   --ignore-term        ignore SIGTERM
//   --pid-start N        the start time written (default: the real one)
//   --lifetime-ms N      exit after N ms (default 60000): a test never leaves it behind
//   --no-listen          write daemon.json naming a port nobody listens on
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>

#include <nlohmann/json.hpp>
#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

#include "daemon/wire_quelm/base64.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/process_table.hpp"
#include "platform/socket.hpp"
#include "procvane/frame.hpp"

namespace {

using namespace std::chrono_literals;

struct Options {
  std::string state_dir;
  std::optional<std::string> version = std::string("2.8.5");
  std::string reply = "insert-ok";
  std::string frame_reply = "insert-ok";
  std::string socket_path;
  std::string record;
  bool ignore_term = false;
  std::optional<std::uint64_t> pid_start;
  long lifetime_ms = 60000;
  bool listen = true;
};

const std::string kInsertOkJson = R"({"gc_op":"insert_ok","inserted":true})";

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

void record(const Options& o, const std::string& entry) {
  if (o.record.empty()) return;
  std::ofstream out(o.record, std::ios::app);
  out << entry << '\n';
}

// A DaemonToClient message: the gc case (field 7) with a reply JSON, or the error case
// (field 9) with a message, then the request id (field 100).
std::string daemon_to_client(int field, const std::string& text) {
  std::string inner;
  protozero::pbf_writer(inner).add_string(1, text);
  std::string out;
  protozero::pbf_writer writer(out);
  writer.add_message(static_cast<protozero::pbf_tag_type>(field), inner);
  writer.add_string(100, "daemon-request");
  return out;
}

std::string frame_line(const std::string& tag_hex, const std::string& payload) {
  return "VREL-FRAME/1 " + tag_hex + " " + vrel_daemon::wire_quelm::base64::encode(payload) + "\n";
}

// The TCP reply for MODE; none closes the connection without a word.
std::optional<std::string> reply_line(const std::string& mode) {
  static const std::map<std::string, std::string> kLines = {
      {"insert-ok", R"({"op":"gc","reply":{"gc_op":"insert_ok","inserted":true}})" "\n"},
      {"insert-not-inserted", R"({"op":"gc","reply":{"gc_op":"insert_ok","inserted":false}})" "\n"},
      {"insert-ok-frame", frame_line("5652454c", daemon_to_client(7, kInsertOkJson))},
      {"insert-ok-vrjs", frame_line("56524a53", R"({"op":"gc","reply":{"gc_op":"insert_ok","inserted":true}})")},
      {"error", R"({"op":"error","message":"registry is read-only"})" "\n"},
      // An error whose message tries to start log entries of its own.
      {"error-forged", R"({"op":"error","message":"boom\n[42] pid=1 FORGED-ENTRY\r\u2028x\u0007"})" "\n"},
      {"error-frame", frame_line("5652454c", daemon_to_client(9, "registry is read-only"))},
      {"gc-error", R"({"op":"gc","reply":{"gc_op":"error","message":"path is not a checkout"}})" "\n"},
      {"unexpected-reply", R"({"op":"gc","reply":{"gc_op":"reconcile_ok","inserted":3}})" "\n"},
      {"unexpected-response", R"({"op":"shutdown_ack","pid":7})" "\n"},
      {"blank", "  \t \n"},
      {"garbage", "this is not json\n"},
      {"bad-frame", "VREL-FRAME/1 zzzzzzzz abc\n"},
      {"two-lines", R"({"op":"gc","reply":{"gc_op":"insert_ok","inserted":true}})" "\n" R"(garbage)" "\n"},
      {"no-newline", R"({"op":"gc","reply":{"gc_op":"insert_ok","inserted":true}})"},
  };
  const auto found = kLines.find(mode);
  if (found == kLines.end()) return std::nullopt;
  return found->second;
}

void serve_tcp(const Options& o, int fd) {
  const auto deadline = platform::SteadyClock::now() + 10s;
  std::string line;
  char c;
  for (;;) {
    auto got = platform::receive_some(fd, &c, 1, deadline);
    if (!got || *got == 0) break;
    line += c;
    if (c == '\n') break;
  }
  if (line.empty()) return;  // a probe: connected and closed
  if (!line.empty() && line.back() == '\n') line.pop_back();
  record(o, "tcp " + line);
  if (o.reply == "hang") {
    platform::sleep_for(std::chrono::milliseconds(o.lifetime_ms));
    return;
  }
  if (auto answer = reply_line(o.reply)) (void)platform::send_all(fd, *answer, deadline);
}

void serve_frame(const Options& o, int fd) {
  const auto deadline = platform::SteadyClock::now() + 10s;
  auto body = procvane::read_frame(fd, deadline);
  if (!body) return;
  record(o, "frame " + hex(*body));
  auto request = procvane::decode_envelope(*body);
  if (!request || o.frame_reply == "close") return;
  if (o.frame_reply == "hang") {
    platform::sleep_for(std::chrono::milliseconds(o.lifetime_ms));
    return;
  }
  procvane::Envelope reply;
  reply.kind = procvane::kResponse;
  reply.payload_protocol = request->payload_protocol;
  reply.request_id = request->request_id;
  reply.payload = daemon_to_client(7, kInsertOkJson);
  if (o.frame_reply == "error") reply.payload = daemon_to_client(9, "registry is read-only");
  if (o.frame_reply == "wrong-id") reply.request_id += 1;
  if (o.frame_reply == "wrong-protocol") reply.payload_protocol = 7;
  if (o.frame_reply == "kind-request") reply.kind = procvane::kRequest;
  if (o.frame_reply == "garbage") reply.payload = "\xff\xff";
  (void)procvane::write_frame(fd, procvane::encode_envelope(reply), deadline);
}

bool write_state(const Options& o, std::uint16_t port) {
  nlohmann::ordered_json info;
  info["pid"] = static_cast<std::uint32_t>(::getpid());
  std::uint64_t start = 0;
  if (auto me = platform::read_process(static_cast<std::uint32_t>(::getpid()))) start = me->start_unix;
  info["pid_start"] = o.pid_start.value_or(start);
  info["port"] = port;
  info["dashboard_port"] = nullptr;
  info["dashboard_token"] = nullptr;
  info["api_token"] = "secret";
  info["version"] = o.version ? nlohmann::ordered_json(*o.version) : nlohmann::ordered_json(nullptr);
  if (!platform::create_directories(o.state_dir, 0777)) return false;
  if (!o.socket_path.empty()) {
    nlohmann::ordered_json identity;
    identity["pid"] = static_cast<std::uint32_t>(::getpid());
    identity["exe_path"] = "/usr/local/bin/vrel";
    identity["exe_sha256"] = std::vector<int>(32, 7);
    identity["boot_id"] = "boot";
    identity["ipc_endpoint"] = {{"namespace_id", "vrel"}, {"path", o.socket_path}};
    identity["started_at_unix_ms"] = 1700000000000ULL;
    identity["idle_timeout_secs"] = nullptr;
    if (!platform::replace_file(o.state_dir + "/daemon-identity.json", o.state_dir + "/daemon-identity.tmp",
                                identity.dump(2))) {
      return false;
    }
  }
  return platform::replace_file(o.state_dir + "/daemon.json", o.state_dir + "/daemon.json.tmp", info.dump(2))
      .has_value();
}

std::vector<std::string> split_blanks(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text == nullptr ? "" : text);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "__daemon") {
    args.erase(args.begin());
    if (args.size() == 2) {
      const std::vector<std::string> extra = split_blanks(std::getenv("FAKE_DAEMON_ARGS"));
      args.insert(args.end(), extra.begin(), extra.end());
    }
  }
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--state-dir" && has_value) {
      o.state_dir = args[++i];
    } else if (a == "--version" && has_value) {
      o.version = args[++i];
    } else if (a == "--no-version") {
      o.version.reset();
    } else if (a == "--reply" && has_value) {
      o.reply = args[++i];
    } else if (a == "--frame-reply" && has_value) {
      o.frame_reply = args[++i];
    } else if (a == "--socket" && has_value) {
      o.socket_path = args[++i];
    } else if (a == "--record" && has_value) {
      o.record = args[++i];
    } else if (a == "--ignore-term") {
      o.ignore_term = true;
    } else if (a == "--pid-start" && has_value) {
      o.pid_start = std::stoull(args[++i]);
    } else if (a == "--lifetime-ms" && has_value) {
      o.lifetime_ms = std::stol(args[++i]);
    } else if (a == "--no-listen") {
      o.listen = false;
    } else {
      std::fprintf(stderr, "fake_daemon: unknown argument %s\n", a.c_str());
      return 64;
    }
  }
  if (o.state_dir.empty()) return 64;
  if (o.ignore_term) ::signal(SIGTERM, SIG_IGN);

  auto tcp = platform::listen_loopback_tcp();
  if (!tcp) return 70;
  std::uint16_t port = tcp->port;
  if (!o.listen) {
    // Name a port that was free a moment ago and is closed now.
    tcp->fd.reset();
  }
  platform::UniqueFd local;
  if (!o.socket_path.empty()) {
    (void)::unlink(o.socket_path.c_str());
    auto listener = platform::listen_local(o.socket_path);
    if (!listener) return 71;
    local = std::move(*listener);
  }
  if (!write_state(o, port)) return 72;

  const auto end = platform::SteadyClock::now() + std::chrono::milliseconds(o.lifetime_ms);
  while (platform::SteadyClock::now() < end) {
    pollfd fds[2] = {{tcp->fd.get(), POLLIN, 0}, {local.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, 50);
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      if (auto connection = platform::accept_connection(tcp->fd.get(), end)) serve_tcp(o, connection->get());
    }
    if (fds[1].revents & POLLIN) {
      if (auto connection = platform::accept_connection(local.get(), end)) serve_frame(o, connection->get());
    }
  }
  if (!o.socket_path.empty()) (void)::unlink(o.socket_path.c_str());
  return 0;
}
