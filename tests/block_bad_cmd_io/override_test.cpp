#include "block_bad_cmd_io/override.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "block_bad_cmd_io/io.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_log_home.hpp"
#include "support/scratch_dir.hpp"

namespace {

using test_support::ScopedEnv;

using block_bad_cmd_io::accepted_override_reason;
using block_bad_cmd_io::judge_override;
using MaybeText = std::optional<std::string>;

// The request as the road reads it, from the variables the test sets.
block_bad_cmd_io::OverrideRequest from_environment() {
  return block_bad_cmd_io::OverrideRequest::from_values(std::getenv("VREL_BAD_CMD_OVERRIDE"),
                                                        std::getenv("VREL_SESSION_ID"));
}

TEST(OverrideJudge, AcceptsOnlyMatchingIdWithReason) {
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
    const auto outcome = judge_override(c.value, "find-filesystem-root", c.session);
    EXPECT_EQ(outcome.reason, c.reason) << c.value;
    EXPECT_EQ(outcome.log_record, c.record) << c.value;
  }
}


class OverrideLog : public ::testing::Test {
 protected:
  OverrideLog()
      : home_(scratch_.path()),
        log_home_(home_.string()),
        session_env_("VREL_SESSION_ID", nullptr) {
  }
  std::string log_text() const {
    std::ifstream in(block_bad_cmd_io::log_path_under(home_.string()));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test_support::ScratchDir scratch_;  // a folder of this test's own, removed after it
  std::filesystem::path home_;
  test_support::ScopedLogHome log_home_;
  ScopedEnv session_env_;
};

TEST_F(OverrideLog, UnsetVariableLogsNothing) {
  ScopedEnv var("VREL_BAD_CMD_OVERRIDE", nullptr);
  EXPECT_EQ(accepted_override_reason("block-cd", from_environment()), std::nullopt);
  EXPECT_EQ(log_text(), "");
}

TEST_F(OverrideLog, EveryUseIsLoggedAtOnce) {
  ScopedEnv session("VREL_SESSION_ID", "sess");
  {
    ScopedEnv var("VREL_BAD_CMD_OVERRIDE", "block-cd:moving on");
    EXPECT_EQ(accepted_override_reason("block-cd", from_environment()), MaybeText("moving on"));
    EXPECT_EQ(accepted_override_reason("find-filesystem-root", from_environment()), std::nullopt);
  }
  {
    ScopedEnv var("VREL_BAD_CMD_OVERRIDE", "bad\xff:x");
    EXPECT_EQ(accepted_override_reason("block-cd", from_environment()), std::nullopt);
  }
  const std::string log = log_text();
  EXPECT_NE(log.find(R"( {"accepted":true,"event":"bad_cmd_override","reason":"moving on","rule_id":"block-cd","session_id":"sess"})"
                     "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("attempted_rule_id":"block-cd")"), std::string::npos) << log;
  std::size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_EQ(lines, 2u) << log;
}

}  // namespace
