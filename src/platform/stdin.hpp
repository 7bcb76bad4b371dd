#pragma once
// Reading standard input: one read at a time, the non-blocking mode a bounded reader polls
// in, and the wait for input between polls.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

struct InputRead {
  enum class Outcome {
    Data,         // `bytes` bytes were read
    End,          // end of input
    WouldBlock,   // nothing to read yet (non-blocking mode)
    Interrupted,  // a signal came first
    Closed,       // the descriptor is not open
    Error,        // any other failure
  };
  Outcome outcome = Outcome::End;
  std::size_t bytes = 0;
  std::string error;  // every outcome but Data and End: "<message> (os error N)"
};

// One read of at most `room` bytes from standard input into `into`.
[[nodiscard]] InputRead read_stdin(char* into, std::size_t room);

// Standard input in non-blocking mode for as long as this lives; its flags are set back
// when it ends. Move-only.
class NonblockingStdin {
 public:
  // None when the descriptor's flags cannot be read or set (standard input closed, ...).
  [[nodiscard]] static std::optional<NonblockingStdin> enable();

  NonblockingStdin(NonblockingStdin&& other) noexcept : original_flags_(other.original_flags_) {
    other.original_flags_ = -1;
  }
  NonblockingStdin& operator=(NonblockingStdin&&) = delete;
  NonblockingStdin(const NonblockingStdin&) = delete;
  NonblockingStdin& operator=(const NonblockingStdin&) = delete;
  ~NonblockingStdin();

 private:
  explicit NonblockingStdin(int original_flags) : original_flags_(original_flags) {}
  int original_flags_ = -1;
};

// Waits until standard input has something to read (or is closed), at most `timeout`.
void wait_for_stdin(std::chrono::milliseconds timeout);

// "<message> (os error N)" for a system error number.
[[nodiscard]] std::string os_error_text(int error_number);

}  // namespace platform
