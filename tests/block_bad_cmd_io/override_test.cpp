/*
 * Exercises the override judgement for a blocked rule. judge_override reads a "rule-id:reason"
 * value against the rule being enforced and returns the accepted reason, if any, together with a
 * one-line JSON log record. accepted_override_reason applies that judgement to an OverrideRequest
 * and appends one record per judged use to the caller's vector. OverrideRequest::from_values
 * builds the request from two raw texts, either of which may be null. Records are compared as
 * exact strings, so key order (alphabetical in every expectation) and the lack of spaces are part
 * of what is checked.
 */
#include "block_bad_cmd_io/override.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using block_bad_cmd_io::accepted_override_reason;
using block_bad_cmd_io::judge_override;
using MaybeText = std::optional<std::string>;

TEST(OverrideJudge, AcceptsOnlyMatchingIdWithReason) {
  // Each case gives the raw override value, the optional session id, the reason expected back and
  // the exact record. The value splits at its first colon only, so "a:b" survives as the reason.
  // Blanks around the reason are trimmed. A value with no colon, or with only blanks after it, is
  // missing_reason rather than a mismatch, and it logs no attempted_rule_id.
  const struct {
    const char* value;
    MaybeText session;
    MaybeText reason;
    const char* record;
  } cases[] = {
      {"find-filesystem-root: need it ", std::nullopt, "need it",
       R"({"accepted":true,"event":"bad_cmd_override","reason":"need it","rule_id":"find-filesystem-root"})"},
      {"find-filesystem-root:a:b", "s1", "a:b",
       R"({"accepted":true,"event":"bad_cmd_override","reason":"a:b","rule_id":"find-filesystem-root","session_id":"s1"})"},
      {"", std::nullopt, std::nullopt,
       R"({"accepted":false,"event":"bad_cmd_override","rejection_reason":"missing_reason","rule_id":"find-filesystem-root"})"},
      {"find-filesystem-root", std::nullopt, std::nullopt,
       R"({"accepted":false,"event":"bad_cmd_override","rejection_reason":"missing_reason","rule_id":"find-filesystem-root"})"},
      {"find-filesystem-root: \t ", std::nullopt, std::nullopt,
       R"({"accepted":false,"event":"bad_cmd_override","rejection_reason":"missing_reason","rule_id":"find-filesystem-root"})"},
      {"block-cd:reason", "s2", std::nullopt,
       R"({"accepted":false,"attempted_rule_id":"block-cd","event":"bad_cmd_override","rejection_reason":"id_mismatch","rule_id":"find-filesystem-root","session_id":"s2"})"},
      {" find-filesystem-root:reason", std::nullopt, std::nullopt,
       R"({"accepted":false,"attempted_rule_id":" find-filesystem-root","event":"bad_cmd_override","rejection_reason":"id_mismatch","rule_id":"find-filesystem-root"})"},
  };
  for (const auto& c : cases) {
    // The enforced id is fixed, so a leading blank in the value's id (" find-filesystem-root")
    // already counts as a different id and is logged as attempted_rule_id.
    const auto outcome = judge_override(c.value, "find-filesystem-root", c.session);
    EXPECT_EQ(outcome.reason, c.reason) << c.value;
    EXPECT_EQ(outcome.log_record, c.record) << c.value;
  }
}


// Every use while a value is set leaves one record, for the caller to hand up; without a
// value (unset, or not Unicode) nothing is judged and nothing recorded.
TEST(AcceptedOverrideReason, RecordsEveryUse) {
  using block_bad_cmd_io::OverrideRequest;
  // Shared across every call below: each judged use appends to it and nothing clears it.
  std::vector<std::string> records;
  // A null value and a value holding a byte that is not valid UTF-8 both yield no request value,
  // so nothing is judged and the vector stays empty.
  EXPECT_EQ(accepted_override_reason("block-cd", OverrideRequest::from_values(nullptr, "sess"), records), std::nullopt);
  EXPECT_EQ(accepted_override_reason("block-cd", OverrideRequest::from_values("bad\xff:x", "sess"), records),
            std::nullopt);
  EXPECT_TRUE(records.empty());

  const OverrideRequest request = OverrideRequest::from_values("block-cd:moving on", "sess");
  EXPECT_EQ(accepted_override_reason("block-cd", request, records), MaybeText("moving on"));
  // The same request judged for another rule is a mismatch that logs the id the value named, which
  // is why a second record follows.
  EXPECT_EQ(accepted_override_reason("find-filesystem-root", request, records), std::nullopt);
  // Adjacent raw string literals join into one record, so the vector holds exactly two strings.
  EXPECT_EQ(records,
            (std::vector<std::string>{
                R"({"accepted":true,"event":"bad_cmd_override","reason":"moving on","rule_id":"block-cd","session_id":"sess"})",
                R"({"accepted":false,"attempted_rule_id":"block-cd","event":"bad_cmd_override",)"
                R"("rejection_reason":"id_mismatch","rule_id":"find-filesystem-root","session_id":"sess"})"}));
}

TEST(OverrideRequestValues, SessionOnlyWithAnOverride) {
  using block_bad_cmd_io::OverrideRequest;
  // Without an override value the session is dropped too, even though one was given.
  const OverrideRequest none = OverrideRequest::from_values(nullptr, "sess");
  EXPECT_FALSE(none.requested);
  EXPECT_EQ(none.session_id, std::nullopt);
  // An empty value still counts as requested, while an empty session text reads as no session.
  const OverrideRequest empty_session = OverrideRequest::from_values("", "");
  EXPECT_TRUE(empty_session.requested);
  EXPECT_EQ(empty_session.value, MaybeText(""));
  EXPECT_EQ(empty_session.session_id, std::nullopt);
  // A session text that is not valid UTF-8 is likewise dropped.
  EXPECT_EQ(OverrideRequest::from_values("x", "s\xff").session_id, std::nullopt);
}

}  // namespace
