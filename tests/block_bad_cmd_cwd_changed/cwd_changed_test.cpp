#include "block_bad_cmd_cwd_changed/cwd_changed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/user.hpp"
#include "support/sandbox.hpp"
#include "support/scoped_log_home.hpp"

namespace {

using block_bad_cmd_cwd_changed::CwdChangedContext;
using block_bad_cmd_cwd_changed::HookRefusal;

// One call of the declared hooks: the payload as compact JSON and the working folder.
struct HookCall {
  std::string payload;
  std::string new_cwd;

  friend bool operator==(const HookCall&, const HookCall&) = default;
};

struct Handled {
  int status = -1;
  std::string err;
  std::vector<std::string> log;
  std::vector<HookCall> hook_calls;
};

// Runs the handler in the sandbox (its log under the sandbox's home), with declared hooks
// that answer `refusal` and record how they were asked.
Handled handle(const test_support::Sandbox& box, std::string_view stdin_text, const CwdChangedContext& context,
               const std::optional<HookRefusal>& refusal = std::nullopt) {
  Handled out;
  const test_support::ScopedLogHome log_home(box.home());
  const auto hooks = [&](const block_bad_cmd_io::Json& payload, const std::string& new_cwd) {
    out.hook_calls.push_back({payload.dump(), new_cwd});
    return refusal;
  };
  testing::internal::CaptureStderr();
  out.status = block_bad_cmd_cwd_changed::handle_cwd_changed(stdin_text, context, hooks);
  out.err = testing::internal::GetCapturedStderr();
  out.log = box.log_entries();
  return out;
}

std::string event_line(const std::string& cwd) { return "cwd_changed_event cwd=\"" + cwd + "\""; }

// Where the session moved: "new_cwd" when it is a string with more than white space,
// "cwd" only when "new_cwd" is absent, else the process's own folder. Without a project
// there is no drift check, but the declared hooks are still asked.
TEST(CwdChangedHandler, TakesTheNewFolderFromThePayload) {
  const std::string here = platform::current_dir().value();
  const struct {
    const char* stdin_text;
    std::string new_cwd;
    const char* payload;  // as the hooks receive it
  } cases[] = {
      {R"({"new_cwd":"/w/a","cwd":"/w/b"})", "/w/a", R"({"cwd":"/w/b","new_cwd":"/w/a"})"},
      {R"({"cwd":"/w/b"})", "/w/b", R"({"cwd":"/w/b"})"},
      {R"({"new_cwd":" /w/a "})", " /w/a ", R"({"new_cwd":" /w/a "})"},
      {R"({"new_cwd":"   ","cwd":"/w/b"})", here, R"({"cwd":"/w/b","new_cwd":"   "})"},
      {R"({"new_cwd":5,"cwd":"/w/b"})", here, R"({"cwd":"/w/b","new_cwd":5})"},
      {R"({"new_cwd":null,"cwd":"/w/b"})", here, R"({"cwd":"/w/b","new_cwd":null})"},
      {R"({"cwd":"\t"})", here, R"({"cwd":"\t"})"},
      {"", here, "{}"},
      {" \n\t", here, "{}"},
      // Not an object: the handler still hands it on; the road's hooks run only for objects.
      {"[1,2]", here, "[1,2]"},
  };
  for (const auto& c : cases) {
    test_support::Sandbox box;
    const Handled handled = handle(box, c.stdin_text, {.home = box.home()});
    EXPECT_EQ(handled.status, 0) << c.stdin_text;
    EXPECT_EQ(handled.err, "") << c.stdin_text;
    EXPECT_EQ(handled.log, (std::vector<std::string>{event_line(c.new_cwd), "allowed"})) << c.stdin_text;
    EXPECT_EQ(handled.hook_calls, (std::vector<HookCall>{{c.payload, c.new_cwd}})) << c.stdin_text;
  }
}

TEST(CwdChangedHandler, LogsTheFolderInItsQuotedForm) {
  test_support::Sandbox box;
  const Handled handled = handle(box, R"({"new_cwd":"/w/a \"b\"\\c\nd"})", {.home = box.home()});
  ASSERT_FALSE(handled.log.empty());
  EXPECT_EQ(handled.log.front(), R"(cwd_changed_event cwd="/w/a \"b\"\\c\nd")");
  ASSERT_EQ(handled.hook_calls.size(), 1U);
  EXPECT_EQ(handled.hook_calls[0].new_cwd, "/w/a \"b\"\\c\nd");
}

TEST(CwdChangedHandler, TextThatIsNotJsonIsOnlyLogged) {
  for (const char* text : {"{oops", "{\"cwd\":\"/w\"} trailing", "\xef\xbf\xbd"}) {
    test_support::Sandbox box;
    box.make_dir("project/.git");
    box.write_file("project/.vrel/settings.json", R"({"bash":{"block_cd":"always"}})");
    const Handled handled =
        handle(box, text, {.parent_root = box.project(), .home = box.home()}, HookRefusal{"no", {}});
    EXPECT_EQ(handled.status, 0) << text;
    EXPECT_EQ(handled.err, "") << text;
    ASSERT_EQ(handled.log.size(), 2U) << text;
    EXPECT_TRUE(handled.log[0].starts_with("cwd_changed_json_decode_error: ")) << handled.log[0];
    EXPECT_GT(handled.log[0].size(), std::string_view("cwd_changed_json_decode_error: ").size()) << text;
    EXPECT_EQ(handled.log[1], "allowed");
    EXPECT_TRUE(handled.hook_calls.empty()) << text;
  }
}

// The drift check under each policy the project's files choose: its log line always, the
// warning only when the new folder lies outside what the policy pins the session to.
TEST(CwdChangedHandler, WarnsOfDriftUnderTheProjectsPolicy) {
  const std::string kRelaxedPhrase = "outside the registered repos the `bash.block_cd` policy pins the session to";
  const std::string kStrictPhrase = "which the `bash.block_cd` policy pins to a registered root";
  const char* kProjectHooks = R"({"hooks":{"PreToolUse":[{"command":"true"}]}})";
  const struct {
    const char* name;
    bool repository;
    std::optional<std::string> settings;
    std::optional<std::string> hooks;
    std::string new_cwd;  // "{project}" stands for the project folder
    const char* policy;
    std::string phrase;   // empty: no warning
  } cases[] = {
      {"no hooks anywhere", true, std::nullopt, std::nullopt, "/tmp", "Off", ""},
      {"relaxed, outside", true, std::nullopt, kProjectHooks, "/tmp", "Relaxed", kRelaxedPhrase},
      {"relaxed, deep inside", true, std::nullopt, kProjectHooks, "{project}/src/deep", "Relaxed", ""},
      {"relaxed, a sibling with the same prefix", true, std::nullopt, kProjectHooks, "{project}-old", "Relaxed",
       kRelaxedPhrase},
      {"strict, below the root", true, R"({"bash":{"block_cd":"always"}})", std::nullopt, "{project}/src",
       "Strict", kStrictPhrase},
      {"strict, on the root", true, R"({"bash":{"block_cd":"always"}})", std::nullopt, "{project}", "Strict", ""},
      {"strict, outside", true, R"({"bash":{"block_cd":"always"}})", std::nullopt, "/tmp", "Strict", kStrictPhrase},
      {"always without a repository", false, R"({"bash":{"block_cd":"always"}})", kProjectHooks, "/tmp", "Off", ""},
      {"auto without a repository", false, std::nullopt, kProjectHooks, "/tmp", "Off", ""},
      {"switched off", true, R"({"bash":{"block_cd":false}})", kProjectHooks, "/tmp", "Off", ""},
  };
  for (const auto& c : cases) {
    test_support::Sandbox box;
    if (c.repository) box.make_dir("project/.git");
    if (c.settings) box.write_file("project/.vrel/settings.json", *c.settings);
    if (c.hooks) box.write_file("project/.vrel/hooks.json", *c.hooks);
    const std::string new_cwd = test_support::expand(box, c.new_cwd);
    const Handled handled =
        handle(box, R"({"new_cwd":")" + new_cwd + R"("})", {.parent_root = box.project(), .home = box.home()});
    EXPECT_EQ(handled.status, 0) << c.name;
    std::vector<std::string> log = {event_line(new_cwd), std::string("cwd_changed_drift_check policy=") + c.policy};
    if (c.phrase.empty()) {
      EXPECT_EQ(handled.err, "") << c.name;
    } else {
      log.push_back("cwd_changed_drift_warning_emitted");
      EXPECT_TRUE(handled.err.starts_with("[vrel] CwdChanged: the session cwd moved to " + new_cwd + ", " +
                                          c.phrase + " (" + box.project() + ")."))
          << c.name << ": " << handled.err;
      EXPECT_TRUE(handled.err.ends_with("migrate every hook to .vrel/hooks.json.\n")) << c.name << ": " << handled.err;
      EXPECT_EQ(handled.err.find('\n'), handled.err.size() - 1) << c.name;
    }
    log.push_back("allowed");
    EXPECT_EQ(handled.log, log) << c.name;
    EXPECT_EQ(handled.hook_calls.size(), 1U) << c.name;
  }
}

// The roots the road read from VREL_HOOK_ROOTS count as registered too.
TEST(CwdChangedHandler, ExtraRootsFromTheContextPinTheSessionToo) {
  test_support::Sandbox box;
  box.make_dir("project/.git");
  box.write_file("project/.vrel/hooks.json", R"({"hooks":{"PreToolUse":[{"command":"true"}]}})");
  const std::string other = box.make_dir("other");
  const CwdChangedContext context{.parent_root = box.project(),
                                  .hook_roots = R"([{"path":")" + other + R"(","kind":"extern"}])",
                                  .home = box.home()};

  const Handled inside = handle(box, R"({"cwd":")" + other + R"(/sub"})", context);
  EXPECT_EQ(inside.err, "");
  EXPECT_EQ(inside.log, (std::vector<std::string>{event_line(other + "/sub"), "cwd_changed_drift_check policy=Relaxed",
                                                  "allowed"}));

  const Handled outside = handle(box, R"({"cwd":"/tmp"})", context);
  EXPECT_NE(outside.err.find(other), std::string::npos) << outside.err;
  EXPECT_NE(outside.err.find(box.project()), std::string::npos) << outside.err;
  EXPECT_NE(std::find(outside.log.begin(), outside.log.end(), "cwd_changed_drift_warning_emitted"),
            outside.log.end());
}

// A declared hook's refusal cannot undo the move: its log lines and the refusal are logged,
// standard error says nothing was blocked, and the answer is still 0. The reason keeps its
// line breaks in the note and is kept to one line in the log.
TEST(CwdChangedHandler, AHooksRefusalIsOnlyReported) {
  const std::string kNote =
      "[vrel] a declared CwdChanged hook refused this move (stay in the repo\nplease) — but the cwd has already "
      "changed and CwdChanged refusals cannot be enforced, so nothing was blocked.\n";
  const HookRefusal refusal{"stay in the repo\nplease", {"vrel_hook_ran command=\"x\" exit=2", "vrel_hook_blocked"}};

  test_support::Sandbox box;
  const Handled alone = handle(box, R"({"cwd":"/w/a"})", {.home = box.home()}, refusal);
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.err, kNote);
  EXPECT_EQ(alone.log, (std::vector<std::string>{event_line("/w/a"), "vrel_hook_ran command=\"x\" exit=2",
                                                 "vrel_hook_blocked",
                                                 "cwd_changed_denial_not_enforceable: stay in the repo\\nplease",
                                                 "allowed"}));

  // With a drift warning as well: the warning comes first, on standard error and in the log.
  test_support::Sandbox drifting;
  drifting.make_dir("project/.git");
  drifting.write_file("project/.vrel/settings.json", R"({"bash":{"block_cd":"always"}})");
  const Handled both =
      handle(drifting, R"({"cwd":"/tmp"})", {.parent_root = drifting.project(), .home = drifting.home()}, refusal);
  EXPECT_EQ(both.status, 0);
  EXPECT_TRUE(both.err.starts_with("[vrel] CwdChanged: the session cwd moved to /tmp")) << both.err;
  EXPECT_TRUE(both.err.ends_with("\n" + kNote)) << both.err;
  EXPECT_EQ(both.log, (std::vector<std::string>{event_line("/tmp"), "cwd_changed_drift_check policy=Strict",
                                                "cwd_changed_drift_warning_emitted",
                                                "vrel_hook_ran command=\"x\" exit=2", "vrel_hook_blocked",
                                                "cwd_changed_denial_not_enforceable: stay in the repo\\nplease",
                                                "allowed"}));
}

TEST(CwdChangedHandler, SessionProjectIsAnExistingFolderOrTheRepositoryAround) {
  test_support::Sandbox box;
  EXPECT_EQ(block_bad_cmd_cwd_changed::session_parent_root(box.project()), box.project());
  // A file or a missing path is passed over for the repository around the current folder.
  const std::string file = box.write_file("file", "x");
  const auto around = block_bad_cmd_cwd_changed::session_parent_root(std::nullopt);
  EXPECT_EQ(block_bad_cmd_cwd_changed::session_parent_root(file), around);
  EXPECT_EQ(block_bad_cmd_cwd_changed::session_parent_root(box.root() + "/missing"), around);
  EXPECT_EQ(block_bad_cmd_cwd_changed::session_parent_root(std::string()), around);
}

}  // namespace
