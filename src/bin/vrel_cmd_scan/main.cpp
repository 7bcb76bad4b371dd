#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// Ends the process without running exit handlers: they only free memory and tear down
// the runtime, and their code pages would be touched for the first time just to do so.
// Sanitizer builds exit normally so their end-of-run checks still happen.
[[noreturn]] void finish(int status) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  std::exit(status);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  std::exit(status);
#endif
#endif
  ::_exit(status);
}

}  // namespace vrel_cmd_scan

int main(int argc, char** argv) { vrel_cmd_scan::finish(vrel_cmd_scan::main(argc, argv)); }
