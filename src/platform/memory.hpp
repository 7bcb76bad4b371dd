#pragma once

namespace platform {

// Keeps memory the process has freed for reuse instead of handing large blocks back to
// the system. The hook lives for one call: a command of a few megabytes is copied and
// split many times, and with the allocator's defaults each large block is a fresh
// mapping whose every page faults on first touch. It also maps the first heap pages a
// call writes in one go. Call once, early in `main`.
void tune_allocator();

}  // namespace platform
