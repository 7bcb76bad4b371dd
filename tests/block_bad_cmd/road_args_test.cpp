#include <gtest/gtest.h>

#include "block_bad_cmd/road.hpp"
#include "block_bad_cmd_io/failure.hpp"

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

    // The answer to an internal failure reads the same event from the arguments as the
    // process received them, before anything is allocated.
    std::vector<char*> argv;
    for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
    block_bad_cmd::prepare_failure_answer(argv);
    EXPECT_EQ(block_bad_cmd_io::failure_plan().pre_tool_use, std::string_view(c.event) == "PreToolUse");
  }
  block_bad_cmd_io::failure_plan() = {};
}

}  // namespace
