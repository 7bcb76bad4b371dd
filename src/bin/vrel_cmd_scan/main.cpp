#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "block_bad_cmd/road.hpp"
#include "platform/memory.hpp"

namespace vrel_cmd_scan {

int main(int argc, char** argv) {
  // A frontend that closes our standard output must not kill us mid-decision.
  std::signal(SIGPIPE, SIG_IGN);
  platform::tune_allocator();
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return block_bad_cmd::run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[vrel] internal error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[vrel] internal error\n");
  }
  // Only the decision sets the exit status; an internal failure lets the call go on.
  return 0;
}

}  // namespace vrel_cmd_scan

int main(int argc, char** argv) { return vrel_cmd_scan::main(argc, argv); }
