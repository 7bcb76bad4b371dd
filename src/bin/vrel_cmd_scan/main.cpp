/*
 * Entry point of the command scanner. It ignores broken pipes and prepares the failure answer from
 * the arguments before anything else can fail. It then tunes the allocator and runs the rule
 * engine on the arguments after the program name. Any escaping exception becomes an
 * internal-failure answer, and the status leaves through finish.
 */
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "block_bad_cmd/road.hpp"
#include "block_bad_cmd_io/failure.hpp"
#include "platform/lifetime.hpp"
#include "platform/memory.hpp"

namespace vrel_cmd_scan {

int main(int argc, char** argv) {
  platform::ignore_broken_pipe();
  // With argc 0 the span starts at argv itself and is empty, instead of starting past the end.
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

// Flushes what the C library buffered, then ends the process without exit handlers.
[[noreturn]] void finish(int status) {
  // A null stream flushes every open C output stream, since ending the process skips the usual
  // flush at exit.
  std::fflush(nullptr);
  platform::end_process(status);
}

}  // namespace vrel_cmd_scan

int main(int argc, char** argv) { vrel_cmd_scan::finish(vrel_cmd_scan::main(argc, argv)); }
