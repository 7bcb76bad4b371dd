#pragma once
// The process's own start and end: the signal disposition it runs under and its exit.

namespace platform {

// A reader that closes our standard output must not kill us mid-decision: writes to a
// closed pipe fail with EPIPE instead of raising SIGPIPE.
void ignore_broken_pipe();

// Ends the process with `status` at once, without exit handlers (they would only free
// memory and tear down the runtime, touching their code pages for the first time to do so).
// Sanitizer builds run them, so the sanitizers' end-of-run checks still happen. The caller
// flushes what it buffered first.
[[noreturn]] void end_process(int status);

}  // namespace platform
