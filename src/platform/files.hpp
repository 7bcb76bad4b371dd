#pragma once
// Opening files the hook appends to, and the few path operations around them.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "platform/process.hpp"

namespace platform {

// Why a file could not be opened, for callers that branch on it.
enum class OpenFileError {
  Missing,     // the path or one of its folders does not exist
  NotRegular,  // a FIFO, socket, device or folder stands there (also behind a link)
  Other,       // any other failure (permissions, FIFO without a reader, ...)
};

// An open regular file and its size when it was opened.
struct AppendFile {
  UniqueFd fd;
  std::uintmax_t size = 0;
};

// Opens `path` for appending, creating a missing file with `mode` (before the process's
// file-creation mask). Never blocks: a FIFO is not waited on, and whatever is not a
// regular file once opened is closed again and refused. Links are followed.
[[nodiscard]] tl::expected<AppendFile, OpenFileError> open_regular_for_append(const std::string& path, mode_t mode);

// Creates `dir` and its missing ancestors, each private to the user (0700); true when
// `dir` is a folder afterwards.
[[nodiscard]] bool make_private_dirs(const std::string& dir);

// Removes a file; false when it could not be removed (also when it was missing).
bool remove_file(const std::string& path);

// Renames `from` to `to`, replacing `to`; false on failure.
bool rename_file(const std::string& from, const std::string& to);

}  // namespace platform
