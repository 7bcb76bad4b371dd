// What registering one checkout costs a hook call whose daemon runs: the whole
// `gc_client_insert` (state directory, probe with its liveness check and test connection,
// the broker lane, the request and its reply) against an in-process stand-in daemon that
// answers at once, on each lane and in each line format.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "daemon/client.hpp"
#include "stand_in_daemon.hpp"

namespace {

using bench_support::StandInDaemon;

void run_inserts(benchmark::State& state, bool with_socket, const char* wire) {
  StandInDaemon daemon(with_socket);
  ::setenv("VREL_DAEMON_WIRE", wire, 1);
  ::unsetenv("PROCVANE_DISABLE");
  vrel_daemon::client::InsertInput input;
  input.kind = "sibling-clone";
  input.path = "/src/tool";
  input.created_unix = 1700000000;
  for (auto _ : state) {
    auto inserted = vrel_daemon::client::gc_client_insert(daemon.state(), input);
    if (!inserted) {
      state.SkipWithError(inserted.error().message.c_str());
      break;
    }
  }
  ::unsetenv("VREL_DAEMON_WIRE");
}

void BM_InsertTcpJson(benchmark::State& state) { run_inserts(state, false, "json"); }
void BM_InsertTcpFrameLine(benchmark::State& state) { run_inserts(state, false, "quelm"); }
void BM_InsertBrokerLaneDirect(benchmark::State& state) { run_inserts(state, true, "quelm"); }

BENCHMARK(BM_InsertTcpJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertTcpFrameLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertBrokerLaneDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
