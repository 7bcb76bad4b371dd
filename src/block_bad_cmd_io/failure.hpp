#pragma once
// The answer to an internal failure: an exception that escapes the road, an exhausted heap
// among them. The road records what the answer depends on as it learns it, in storage that
// exists before anything is allocated, and the answer is written from texts fixed at build
// time, without allocating. As for a payload the hook cannot read: under "PreToolUse" the
// call is refused when the command gate is on or its payload names a removal (or may: the
// road had not tested it yet), and goes on otherwise. A call whose decision was already
// written keeps it.

#include <cstdint>
#include <string_view>

namespace block_bad_cmd_io {

// Whether the raw payload names a removal, as far as the road knows.
enum class RemovalNamed : std::uint8_t { Unknown, Yes, No };

struct FailurePlan {
  bool pre_tool_use = true;  // the event is "PreToolUse" (the default event)
  bool gate_on = false;      // the command gate is on for this call
  RemovalNamed removal = RemovalNamed::Unknown;
  bool decided = false;    // the decision has been written...
  int decided_status = 0;  // ...and this is its exit status
};

// The process's one plan, in static storage.
[[nodiscard]] FailurePlan& failure_plan() noexcept;

// The texts of the refusal (through the gate's words when the gate is on).
struct FailureRefusal {
  std::string_view reason;
  std::string_view decision_line;  // the deny decision with `reason`, ended by a line feed
  std::string_view log_entry;
  std::string_view note;
};

[[nodiscard]] const FailureRefusal& failure_refusal(bool gate_on) noexcept;

// Logs the failure (best effort), writes the answer the plan calls for and gives the exit
// status. `what` names the failure; null when nothing does.
[[nodiscard]] int answer_internal_failure(const char* what) noexcept;

}  // namespace block_bad_cmd_io
