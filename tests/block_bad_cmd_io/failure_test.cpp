#include "block_bad_cmd_io/failure.hpp"

#include <gtest/gtest.h>

#include <string>

#include "block_bad_cmd_io/decision.hpp"

namespace {

using block_bad_cmd_io::failure_refusal;

// The refusals are written out by hand, so that nothing is formatted when the heap may be
// gone: each must read as the decision, log line and note the hook writes for any refusal.
TEST(FailureRefusal, TextsAreThoseOfEveryOtherRefusal) {
  const struct {
    bool gate_on;
    std::string log_head;
    std::string note_head;
  } cases[] = {
      {true, "GATE-BLOCKED: [vrel cmd-gate] ", "[vrel cmd-gate] "},
      {false, "BLOCKED: ", "[block-bad-cmd hook] refusing an unverifiable payload: "},
  };
  for (const auto& c : cases) {
    const auto& refusal = failure_refusal(c.gate_on);
    const std::string reason(refusal.reason);
    EXPECT_NE(reason.find("the hook failed with an internal error"), std::string::npos) << reason;
    EXPECT_EQ(refusal.decision_line, block_bad_cmd_io::compact_json(block_bad_cmd_io::deny_json(reason)) + "\n");
    EXPECT_EQ(refusal.log_entry, c.log_head + reason);
    EXPECT_EQ(refusal.note, c.note_head + reason);
  }
}

}  // namespace
