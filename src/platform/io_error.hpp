#pragma once
// An I/O failure as a value: a kind callers branch on and the text that reaches a log.

#include <string>

namespace platform {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  BrokenPipe,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  TimedOut,
  UnexpectedEof,
  Unsupported,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  // The error behind `err` (an errno value): its kind and "<description> (os error N)".
  [[nodiscard]] static IoError from_errno(int err);
  [[nodiscard]] static IoError make(IoErrorKind kind, std::string message) { return {kind, std::move(message)}; }
};

}  // namespace platform
