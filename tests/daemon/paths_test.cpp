/*
 * Tests how default_state_dir picks the state folder from a variable's value and a home value. An
 * absolute variable is returned verbatim, with any trailing slash and spaces kept. Anything else
 * falls back to home plus /.vrel/state. An empty or absent home falls back to the account's home
 * directory, and when there is none the result is an Other error.
 */
#include "daemon/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/user.hpp"

namespace {

using vrel_daemon::paths::default_state_dir;
using Text = std::optional<std::string>;

TEST(StateDir, AnAbsoluteVariableIsUsedAsItIs) {
  const char* cases[] = {"/srv/state", "/srv/state/", "/ spaced /dir ", "/"};
  for (const char* value : cases) {
    EXPECT_EQ(default_state_dir(Text(value), Text("/home/agent")), std::string(value)) << '"' << value << '"';
    EXPECT_EQ(default_state_dir(Text(value), std::nullopt), std::string(value)) << '"' << value << '"';
  }
}

TEST(StateDir, VariableThatIsRelativeEmptyOrUnsetGivesTheHomeFolders) {
  // A relative value would name a folder of each working folder, the user's project too.
  for (const Text& variable : {Text(""), Text(), Text("."), Text("./"), Text("state"), Text("../x"), Text(" /srv")}) {
    EXPECT_EQ(default_state_dir(variable, Text("/home/agent")), std::string("/home/agent/.vrel/state"))
        << variable.value_or("(unset)");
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

}  // namespace
