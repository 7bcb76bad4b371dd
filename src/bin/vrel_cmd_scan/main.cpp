#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "block_bad_cmd/road.hpp"
#include "block_bad_cmd_io/failure.hpp"
#include "platform/memory.hpp"

namespace vrel_cmd_scan {

int main(int argc, char** argv) {
  // A frontend that closes our standard output must not kill us mid-decision.
  std::signal(SIGPIPE, SIG_IGN);
  const std::span<char* const> args_after_name(argv + (argc > 0 ? 1 : 0), argv + argc);
  block_bad_cmd::prepare_failure_answer(args_after_name);
  platform::tune_allocator();
  try {
    return block_bad_cmd::run(std::vector<std::string>(args_after_name.begin(), args_after_name.end()));
  } catch (const std::exception& e) {
    return block_bad_cmd_io::answer_internal_failure(e.what());
  } catch (...) {
    return block_bad_cmd_io::answer_internal_failure(nullptr);
  }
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
