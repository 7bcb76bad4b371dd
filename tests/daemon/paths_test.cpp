#include "daemon/paths.hpp"

#include <gtest/gtest.h>

#include "platform/user.hpp"
#include "support/scoped_env.hpp"

namespace {

using test_support::ScopedEnv;

TEST(StateDir, VariableIsUsedAsItIs) {
  const char* cases[] = {"/srv/state", " relative/dir ", " "};
  for (const char* value : cases) {
    ScopedEnv dir("VREL_DAEMON_STATE_DIR", value);
    EXPECT_EQ(vrel_daemon::paths::default_state_dir(), std::string(value)) << '"' << value << '"';
  }
}

TEST(StateDir, VariableThatIsEmptyOrNotUtf8CountsAsUnset) {
  // Empty would otherwise make the working folder the state directory.
  ScopedEnv home("HOME", "/home/agent");
  for (const char* value : {"/srv/\xff", ""}) {
    ScopedEnv dir("VREL_DAEMON_STATE_DIR", value);
    EXPECT_EQ(vrel_daemon::paths::default_state_dir(), std::string("/home/agent/.vrel/state")) << '"' << value << '"';
  }
  EXPECT_EQ(vrel_daemon::paths::state_dir_from(std::string()), std::string("/home/agent/.vrel/state"));
}

TEST(StateDir, EmptyHomeFallsBackToTheAccount) {
  ScopedEnv dir("VREL_DAEMON_STATE_DIR", nullptr);
  ScopedEnv home("HOME", "");
  const auto account = platform::account_home_dir();
  const auto state = vrel_daemon::paths::default_state_dir();
  if (account) {
    EXPECT_EQ(state, *account + "/.vrel/state");
  } else {
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().message, "no home directory; cannot resolve vrel state dir");
    EXPECT_EQ(state.error().kind, platform::IoErrorKind::Other);
  }
}

TEST(StateDir, FilesInTheEmptyStateDirAreRelative) {
  EXPECT_EQ(vrel_daemon::paths::state_file("", "daemon.json"), "daemon.json");
  EXPECT_EQ(vrel_daemon::paths::state_file("/s/", "daemon.json"), "/s/daemon.json");
  EXPECT_EQ(vrel_daemon::paths::session_snapshot_path("/s", "a.b"), "/s/sessions/a.b.json");
}

}  // namespace
