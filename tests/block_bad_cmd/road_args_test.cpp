#include <gtest/gtest.h>

#include "block_bad_cmd/road.hpp"

namespace {

TEST(EventArgs, FirstNonEmptyValueWins) {
  const struct {
    std::vector<std::string> args;
    const char* event;
    bool explicit_event;
  } cases[] = {
      {{}, "PreToolUse", false},
      {{"--event", "CwdChanged"}, "CwdChanged", true},
      {{"--event=CwdChanged"}, "CwdChanged", true},
      {{"--event=", "--event", "X"}, "X", true},
      {{"--event", "", "--event=Y"}, "Y", true},
      {{"--event"}, "PreToolUse", false},
      {{"--event", "--event=Z"}, "--event=Z", true},
      {{"other", "--event=A", "--event=B"}, "A", true},
  };
  for (const auto& c : cases) {
    const auto parsed = block_bad_cmd::parse_event_args(c.args);
    EXPECT_EQ(parsed.event, c.event);
    EXPECT_EQ(parsed.explicit_event, c.explicit_event);
  }
}

}  // namespace
