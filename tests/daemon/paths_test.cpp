#include "daemon/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/user.hpp"

namespace {

using vrel_daemon::paths::default_state_dir;
using Text = std::optional<std::string>;

TEST(StateDir, VariableIsUsedAsItIs) {
  const char* cases[] = {"/srv/state", " relative/dir ", " "};
  for (const char* value : cases) {
    EXPECT_EQ(default_state_dir(Text(value), Text("/home/agent")), std::string(value)) << '"' << value << '"';
    EXPECT_EQ(default_state_dir(Text(value), std::nullopt), std::string(value)) << '"' << value << '"';
  }
}

TEST(StateDir, VariableThatIsEmptyOrUnsetGivesTheHomeFolders) {
  // Empty would otherwise make the working folder the state directory.
  for (const Text& variable : {Text(""), Text()}) {
    EXPECT_EQ(default_state_dir(variable, Text("/home/agent")), std::string("/home/agent/.vrel/state"));
  }
}

TEST(StateDir, NoOrEmptyHomeFallsBackToTheAccount) {
  const auto account = platform::account_home_dir();
  for (const Text& home : {Text(""), Text()}) {
    const auto state = default_state_dir(std::nullopt, home);
    if (account) {
      EXPECT_EQ(state, *account + "/.vrel/state");
    } else {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().message, "no home directory; cannot resolve vrel state dir");
      EXPECT_EQ(state.error().kind, platform::IoErrorKind::Other);
    }
  }
}

TEST(StateDir, FilesInTheEmptyStateDirAreRelative) {
  EXPECT_EQ(vrel_daemon::paths::state_file("", "daemon.json"), "daemon.json");
  EXPECT_EQ(vrel_daemon::paths::state_file("/s/", "daemon.json"), "/s/daemon.json");
  EXPECT_EQ(vrel_daemon::paths::session_snapshot_path("/s", "a.b"), "/s/sessions/a.b.json");
}

}  // namespace
