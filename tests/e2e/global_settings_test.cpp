// The global settings end to end: `git.pr_wait_fail_fast` of `~/.vrel/settings.json`
// switching the pull-request wait rules, the legacy `settings.toml` that cannot switch
// them, unreadable settings leaving them on, and the settings lock held by a real second
// process (`flock` from util-linux) for a moment and for longer than the hook waits.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/process.hpp"
#include "support/e2e_case.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;
using test_support::RunOptions;
using test_support::Sandbox;

// The exact reason given for `gh ... --watch`.
const std::string kWatch =
    "GitHub CLI watch commands wait locally and do not cancel the remaining matrix on first required failure. Use "
    "`vrel tool run github/pr_merge_watch.py <PR>` instead.";
// The exact reason given for a hand-written loop that polls `gh pr checks`.
const std::string kPolling =
    "Hand-written PR polling loops can wait for the entire matrix after a required check is already red. Use "
    "`vrel tool run github/pr_merge_watch.py <PR>` instead.";

// In these cases, only the JSON boolean `false` at `git.pr_wait_fail_fast` in the home settings
// turns the wait rules off.
const char* kFailFastOff = R"({"git":{"pr_wait_fail_fast":false}})";

std::string watch_payload() { return bash_payload("gh pr checks 12 --watch", "{project}"); }

// Other keys beside the switch are ignored. Each of these leaves the rules on: the text `"false"`,
// a blank file, a top-level array, a folder at the settings path, a valid legacy TOML, a malformed
// legacy TOML, and the same switch in the project's settings. JSON settings are read even beside a
// malformed TOML.
const E2eCase kGlobalSettingsCases[] = {
    {.name = "fail_fast_off_lets_the_watch_run",
     .payload = watch_payload(),
     .files = {{"home/.vrel/settings.json", kFailFastOff}},
     .exit_code = 0,
     .out = "",
     .err = ""},
    {.name = "fail_fast_off_lets_a_polling_loop_run",
     .payload = bash_payload("while true; do gh pr checks 12; sleep 30; done", "{project}"),
     .files = {{"home/.vrel/settings.json", R"({"other":{"x":1},"git":{"pr_wait_fail_fast":false,"more":[]}})"}},
     .exit_code = 0,
     .out = ""},
    {.name = "no_settings_watch_denied",
     .payload = watch_payload(),
     .exit_code = 2,
     .out = deny_line(kWatch)},
    {.name = "fail_fast_on_watch_denied",
     .payload = watch_payload(),
     .files = {{"home/.vrel/settings.json", R"({"git":{"pr_wait_fail_fast":true}})"}},
     .exit_code = 2,
     .out = deny_line(kWatch)},
    {.name = "fail_fast_as_text_is_not_a_boolean",
     .payload = bash_payload("while true; do gh pr checks 12; sleep 30; done", "{project}"),
     .files = {{"home/.vrel/settings.json", R"({"git":{"pr_wait_fail_fast":"false"}})"}},
     .exit_code = 2,
     .out = deny_line(kPolling)},
    {.name = "blank_settings_rules_on",
     .payload = watch_payload(),
     .files = {{"home/.vrel/settings.json", "  \n"}},
     .exit_code = 2,
     .out = deny_line(kWatch)},
    {.name = "array_settings_rules_on",
     .payload = watch_payload(),
     .files = {{"home/.vrel/settings.json", "[]"}},
     .exit_code = 2,
     .out = deny_line(kWatch)},
    {.name = "settings_folder_rules_on",
     .payload = watch_payload(),
     .files = {{"home/.vrel/settings.json/.keep", ""}},
     .exit_code = 2,
     .out = deny_line(kWatch)},
    {.name = "legacy_toml_cannot_switch_rules_off",
     .payload = watch_payload(),
     .files = {{"home/.vrel/settings.toml", "[git]\npr_wait_fail_fast = false\n[backend]\ndefault = \"dsh\"\n"}},
     .exit_code = 2,
     .out = deny_line(kWatch),
     .err = "[block-bad-cmd hook] refusing to run \"Bash\": " + kWatch + "\n"},
    {.name = "malformed_legacy_toml_rules_on",
     .payload = watch_payload(),
     .files = {{"home/.vrel/settings.toml", "[git\n"}},
     .exit_code = 2,
     .out = deny_line(kWatch),
     .err = "[block-bad-cmd hook] refusing to run \"Bash\": " + kWatch + "\n"},
    {.name = "json_settings_win_over_legacy_toml",
     .payload = watch_payload(),
     .files = {{"home/.vrel/settings.json", kFailFastOff}, {"home/.vrel/settings.toml", "[git\n"}},
     .exit_code = 0,
     .out = ""},
    {.name = "repository_settings_do_not_switch_the_wait_rules",
     .payload = watch_payload(),
     .files = {{"project/.vrel/settings.json", kFailFastOff}},
     .exit_code = 2,
     .out = deny_line(kWatch)},
};

// Same parameterised run and naming as the gate cases. Case names must be unique identifiers.
class GlobalSettingsCases : public ::testing::TestWithParam<E2eCase> {};

TEST_P(GlobalSettingsCases, Run) { test_support::check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(E2e, GlobalSettingsCases, ::testing::ValuesIn(kGlobalSettingsCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A second process holding the settings lock (flock(1) around a shell script); it says
// "ready" once it holds the lock. Killed with its process group when it goes away.
platform::Child hold_lock(const Sandbox& box, const std::string& script) {
  // Runs `flock` on `home/.vrel/settings.lock` from `home`. Because of that working folder, the
  // script's relative `.vrel/...` paths land in the home settings folder.
  platform::SpawnOptions options;
  options.working_dir = box.home();
  auto child = platform::spawn({"flock", box.home() + "/.vrel/settings.lock", "sh", "-c", "echo ready; " + script},
                               options);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
  // Waits up to 20 seconds for `ready`, so the lock is surely held before the test runs the hook.
  auto line = child->read_line(platform::OutputStream::Stdout, 20s);
  EXPECT_TRUE(line.has_value() && line->outcome == platform::LineOutcome::Line && line->text == "ready");
  return std::move(*child);
}

// Any hook run, here `ls`, leaves an empty regular file `settings.lock` in `home/.vrel`.
TEST(E2eGlobalSettings, LockFileCreatedBesideTheSettings) {
  Sandbox box;
  RunOptions options;
  options.stdin_text = bash_payload("ls", "{project}");
  EXPECT_EQ(box.run(options).exit_code, 0);
  struct stat info {};
  ASSERT_EQ(::stat((box.home() + "/.vrel/settings.lock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 0);
}

TEST(E2eGlobalSettings, ReadsTheSettingsOnlyOnceTheLockIsReleased) {
  Sandbox box;
  // `flock` is given the lock path inside `home/.vrel`, so the folder is made before the holder
  // starts.
  box.make_dir("home/.vrel");
  // The holder writes the settings that switch the rules off just before it lets go: a
  // hook that read them without waiting for the lock would find none and deny.
  platform::Child holder = hold_lock(box, "sleep 1; printf '%s' '" + std::string(kFailFastOff) +
                                              "' > .vrel/settings.json.tmp && mv .vrel/settings.json.tmp "
                                              ".vrel/settings.json");
  RunOptions options;
  options.stdin_text = watch_payload();
  // The hook waits for the lock, which is released about 1 second later, and then reads the new
  // settings. That is why it exits 0.
  const auto run = box.run(options);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  // The holder must have ended on its own with status 0 within 20 seconds.
  EXPECT_EQ(holder.wait(20s).value_or(-1), 0);
}

TEST(E2eGlobalSettings, LockHeldTooLongLeavesTheRulesOn) {
  Sandbox box;
  // The settings here would switch the rules off, so a refusal can only come from the hook giving
  // up on the lock.
  box.write_file("home/.vrel/settings.json", kFailFastOff);
  platform::Child holder = hold_lock(box, "sleep 60");
  RunOptions options;
  options.stdin_text = watch_payload();
  const auto run = box.run(options);  // returns although the lock is still held
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, deny_line(kWatch));
  // `try_wait` yields an empty inner value while the holder still runs. That proves the hook
  // returned before the 60-second hold ended.
  const auto still_holding = holder.try_wait();
  ASSERT_TRUE(still_holding.has_value());
  EXPECT_EQ(*still_holding, std::nullopt);
}

}  // namespace
