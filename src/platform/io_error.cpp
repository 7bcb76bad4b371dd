/*
 * Turns an errno value into an IoError. A fixed set of codes get their own kind, and any other
 * code gets Other. InvalidData, UnexpectedEof and Unsupported never come from here, only from
 * make. The message always pairs the system's description with the number.
 */
#include "platform/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace platform {

IoError IoError::from_errno(int err) {
  IoError e;
  switch (err) {
    case ENOENT:
      e.kind = IoErrorKind::NotFound;
      break;
    case EACCES:
    case EPERM:
      e.kind = IoErrorKind::PermissionDenied;
      break;
    case ECONNREFUSED:
      e.kind = IoErrorKind::ConnectionRefused;
      break;
    case ECONNRESET:
      e.kind = IoErrorKind::ConnectionReset;
      break;
    case EPIPE:
      e.kind = IoErrorKind::BrokenPipe;
      break;
    case EEXIST:
      e.kind = IoErrorKind::AlreadyExists;
      break;
    case EINVAL:
      e.kind = IoErrorKind::InvalidInput;
      break;
    case ETIMEDOUT:
      e.kind = IoErrorKind::TimedOut;
      break;
    default:
      e.kind = IoErrorKind::Other;
      break;
  }
  e.message = std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
  return e;
}

}  // namespace platform
