#pragma once
// Files and folders made with exactly the permission bits asked for. The mode given to
// open and mkdir is masked by the file-creation mask, which leaves a wide mode open to
// others under umask 000 and can close a private one to its owner too (umask 0700); so the
// bits are set again on what was just made, through it and never through a link. What
// already stood there keeps the mode its owner gave it.

#include <sys/types.h>

namespace platform {

// Opens `name` (relative to the folder open on `dir`; AT_FDCWD: the working folder) with
// `flags` (O_CREAT left out), never through a link at its last step. When it is missing it
// is created exclusively with exactly `mode`: a file made meanwhile by another process is
// opened as it stands. -1 with errno set on failure.
[[nodiscard]] int open_or_create_exact(int dir, const char* name, int flags, mode_t mode);

// Makes the folder `name` (relative to `dir` as above) with exactly `mode`. 0, or -1 with
// errno set (EEXIST when something stands there already, which is left alone).
[[nodiscard]] int make_folder_exact(int dir, const char* name, mode_t mode);

}  // namespace platform
