/*
 * Exercises the hook configuration reader. parse_entry turns one JSON object into a HookEntry,
 * parse and discover read a whole hooks.json into a name-ordered event map, add_frontend_event and
 * from_frontend_settings fold the .claude and .codex settings files into the same map, and
 * frontend_hook_commands lists their commands. matches_tool decides whether an entry applies to a
 * tool name. Tests that check notes wrap the call in capturing_stderr, so each expectation
 * compares the exact warning text. A bad element is noted and skipped, while a malformed whole
 * file becomes an error or an absent result.
 */
#include "vrel_hooks/vrel_hooks.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/scratch_dir.hpp"

namespace {

using vrel_hooks::HookEntry;
using vrel_hooks::VrelHooks;
using Json = nlohmann::json;

// Runs call while gtest captures stderr, stores the printed text in err and hands back call's
// result. err is overwritten on each use, so every check sees only that one call's notes.
template <typename F>
auto capturing_stderr(std::string& err, F&& call) {
  testing::internal::CaptureStderr();
  auto result = call();
  err = testing::internal::GetCapturedStderr();
  return result;
}

// Builds an expected HookEntry in field order command, matcher, timeout. The default of 60 is what
// the parse cases expect when timeout is absent or null.
HookEntry entry(std::string command, std::optional<std::string> matcher = std::nullopt,
                std::uint64_t timeout = 60) {
  return HookEntry{std::move(command), std::move(matcher), timeout};
}

TEST(ParseEntry, FieldsAndErrors) {
  // Each row holds input JSON, the expected entry or nullopt, and the exact error. Command and
  // matcher are trimmed, and a blank or non-string matcher becomes none. 18446744073709551615 (the
  // uint64 maximum) is accepted, and one more is rejected. 1.0 is rejected although whole, so
  // timeout must be a JSON integer above zero.
  const struct {
    const char* json;
    std::optional<HookEntry> entry;
    const char* error;
  } cases[] = {
      {R"({"command":"  ./check.sh \t"})", entry("./check.sh"), ""},
      {R"({"command":"a","matcher":" Bash ","timeout":5})", entry("a", "Bash", 5), ""},
      {R"({"command":"a","matcher":"   ","timeout":null})", entry("a"), ""},
      {R"({"command":"a","matcher":7})", entry("a"), ""},
      {R"({"command":"a","timeout":18446744073709551615})", entry("a", std::nullopt, 18446744073709551615ULL), ""},
      {R"({"command":"a","timeout":0})", std::nullopt, "`timeout` must be a positive whole number of seconds"},
      {R"({"command":"a","timeout":-5})", std::nullopt, "`timeout` must be a positive whole number of seconds"},
      {R"({"command":"a","timeout":2.5})", std::nullopt, "`timeout` must be a positive whole number of seconds"},
      {R"({"command":"a","timeout":1.0})", std::nullopt, "`timeout` must be a positive whole number of seconds"},
      {R"({"command":"a","timeout":"5"})", std::nullopt, "`timeout` must be a positive whole number of seconds"},
      {R"({"command":"a","timeout":18446744073709551616})", std::nullopt,
       "`timeout` must be a positive whole number of seconds"},
      {R"({"command":"   "})", std::nullopt, "entry needs a non-empty string `command`"},
      {R"({"command":3})", std::nullopt, "entry needs a non-empty string `command`"},
      {R"({})", std::nullopt, "entry needs a non-empty string `command`"},
      {R"(["a"])", std::nullopt, "entry must be an object"},
  };
  for (const auto& c : cases) {
    const auto parsed = vrel_hooks::parse_entry(Json::parse(c.json));
    if (c.entry) {
      // ASSERT rather than EXPECT, so a failed parse stops before *parsed is read; the streamed
      // error shows why it failed.
      ASSERT_TRUE(parsed.has_value()) << c.json << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.entry) << c.json;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.json;
      EXPECT_EQ(parsed.error(), c.error) << c.json;
    }
  }
}

// timeout_secs keeps the number as declared, while wait_timeout caps the real wait at 24 hours. A
// small value such as 7 passes through as 7 seconds.
TEST(HookEntry, WaitTimeoutIsClampedButTheDeclaredNumberKept) {
  const HookEntry huge = entry("a", std::nullopt, 18446744073709551615ULL);
  EXPECT_EQ(huge.timeout_secs, 18446744073709551615ULL);
  EXPECT_EQ(huge.wait_timeout(), std::chrono::hours(24));
  EXPECT_EQ(entry("a", std::nullopt, 7).wait_timeout(), std::chrono::seconds(7));
}

TEST(Parse, NoHooksWithoutANote) {
  // Blank text, an empty object, a hooks array and a null hooks key all give no events and no
  // source. None of them prints anything.
  for (const char* text : {"", "  \n\t", "{}", R"({"hooks":[]})", R"({"hooks":null,"other":1})"}) {
    std::string err;
    const auto parsed = capturing_stderr(err, [&] { return vrel_hooks::parse(text); });
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_TRUE(parsed->events.empty()) << text;
    EXPECT_FALSE(parsed->source.has_value());
    EXPECT_EQ(err, "") << text;
  }
}

TEST(Parse, ErrorsOfTheWholeFile) {
  // Only a non-object root has a fixed message; the wording for invalid JSON such as a lone brace
  // is not pinned.
  EXPECT_EQ(vrel_hooks::parse("[]").error(), "hooks.json must contain a JSON object");
  EXPECT_FALSE(vrel_hooks::parse("{").has_value());
}

// Events come out sorted by name whatever the declaration order, as the note order shows:
// CwdChanged, then Odd\"Event, then PreToolUse. A non-array event is dropped with its name quoted
// and escaped. An array whose only entry fails still leaves an empty list.
TEST(Parse, EventsInNameOrderBadElementsNotedAndSkipped) {
  std::string err;
  const auto parsed = capturing_stderr(err, [] {
    return vrel_hooks::parse(R"({"hooks":{
      "PreToolUse":[{"command":"b"},{"command":""},{"command":"c","matcher":"Bash","timeout":3}],
      "Odd\"Event":{"command":"x"},
      "CwdChanged":[{"command":"a","timeout":0}]}})");
  });
  ASSERT_TRUE(parsed.has_value());
  // Two events, because Odd"Event was dropped. PreToolUse keeps entries 0 and 2, while index 1 is
  // noted.
  ASSERT_EQ(parsed->events.size(), 2U);
  EXPECT_EQ(parsed->events.at("CwdChanged"), std::vector<HookEntry>{});
  EXPECT_EQ(parsed->events.at("PreToolUse"), (std::vector<HookEntry>{entry("b"), entry("c", "Bash", 3)}));
  EXPECT_EQ(err,
            "vrel: hooks.json CwdChanged[0] ignored: `timeout` must be a positive whole number of seconds\n"
            "vrel: hooks.json event \"Odd\\\"Event\" must be an array; ignoring it\n"
            "vrel: hooks.json PreToolUse[1] ignored: entry needs a non-empty string `command`\n");
}

TEST(Discover, ReadsTheFileAndNotesProblems) {
  test_support::ScratchDir dir;
  std::string err;
  // No .vrel folder at all gives no result and no note.
  EXPECT_FALSE(capturing_stderr(err, [&] { return vrel_hooks::discover(dir.path()); }).has_value());
  EXPECT_EQ(err, "");

  dir.make_dir(".vrel/hooks.json");  // a folder: not a regular file, nothing printed
  EXPECT_FALSE(capturing_stderr(err, [&] { return vrel_hooks::discover(dir.path()); }).has_value());
  EXPECT_EQ(err, "");
  // Removing the folder lets write_file put a regular file at the same path.
  std::filesystem::remove(dir.path() + "/.vrel/hooks.json");

  const std::string path = dir.write_file(".vrel/hooks.json", "[]");
  EXPECT_FALSE(capturing_stderr(err, [&] { return vrel_hooks::discover(dir.path()); }).has_value());
  // A whole-file parse error names the path and ends in "; ignoring".
  EXPECT_EQ(err, "vrel: failed to parse " + path + ": hooks.json must contain a JSON object; ignoring\n");

  // The raw trailing byte \xff is not valid UTF-8, so the failure is reported as a read, not a
  // parse.
  dir.write_file(".vrel/hooks.json", "{\"hooks\":{\"PreToolUse\":[{\"command\":\"\\u00ff\"}]}}\xff");
  EXPECT_FALSE(capturing_stderr(err, [&] { return vrel_hooks::discover(dir.path()); }).has_value());
  EXPECT_EQ(err, "vrel: failed to read " + path + ": stream did not contain valid UTF-8; ignoring\n");

  // An event whose only entry is malformed declares nothing.
  dir.write_file(".vrel/hooks.json", R"({"hooks":{"PreToolUse":[{"command":1}]}})");
  // discover gives no result here, although parse keeps an event with no entries, as CwdChanged
  // showed above.
  EXPECT_FALSE(capturing_stderr(err, [&] { return vrel_hooks::discover(dir.path()); }).has_value());
  EXPECT_EQ(err, "vrel: hooks.json PreToolUse[0] ignored: entry needs a non-empty string `command`\n");

  dir.write_file(".vrel/hooks.json", R"({"hooks":{"PreToolUse":[{"command":"./check.sh"}],"Stop":[]}})");
  const auto hooks = capturing_stderr(err, [&] { return vrel_hooks::discover(dir.path()); });
  ASSERT_TRUE(hooks.has_value());
  // source records the path of the file that was read.
  EXPECT_EQ(hooks->source, path);
  EXPECT_EQ(hooks->events.at("PreToolUse"), std::vector<HookEntry>{entry("./check.sh")});
  EXPECT_EQ(hooks->events.at("Stop"), std::vector<HookEntry>{});
  EXPECT_EQ(err, "");
}

// Trace of the first array. Group 0's trimmed matcher "Bash" goes to handlers a and c. Handler b
// keeps its own "Edit". The prompt handler is skipped with no note, and type 7 is not rejected.
// Handlers 4 and 5 are noted by handler index without the event name. A bare command entry is
// taken as it is. An object under hooks and the number 5 are noted by group index. An empty group
// matcher gives none.
TEST(AddFrontendEvent, GroupsHandlersAndEntries) {
  vrel_hooks::EventMap events;
  std::string err;
  capturing_stderr(err, [&] {
    vrel_hooks::add_frontend_event(events, "PreToolUse", Json::parse(R"([
      {"matcher":" Bash ","hooks":[{"type":"command","command":"a"},{"type":"prompt","prompt":"p"},
                                   {"command":"b","matcher":"Edit"},{"type":7,"command":"c"},{"command":""},"x"]},
      {"command":"direct","timeout":9},
      {"hooks":{"command":"d"}},
      5,
      {"matcher":"","hooks":[{"command":"e"}]}
    ])"));
    // A single group object in place of an array is accepted.
    vrel_hooks::add_frontend_event(events, "Stop", Json::parse(R"({"hooks":[{"command":"s"}]})"));
    // A string event value is noted and adds no key.
    vrel_hooks::add_frontend_event(events, "version", Json("1"));
    // An empty array still creates the event with an empty list.
    vrel_hooks::add_frontend_event(events, "Empty", Json::array());
    return 0;
  });
  EXPECT_EQ(events.at("PreToolUse"), (std::vector<HookEntry>{entry("a", "Bash"), entry("b", "Edit"), entry("c", "Bash"),
                                                             entry("direct", std::nullopt, 9), entry("e")}));
  EXPECT_EQ(events.at("Stop"), std::vector<HookEntry>{entry("s")});
  EXPECT_EQ(events.at("Empty"), std::vector<HookEntry>{});
  EXPECT_EQ(events.count("version"), 0U);
  EXPECT_EQ(err,
            "vrel: frontend hook handler[4] ignored: entry needs a non-empty string `command`\n"
            "vrel: frontend hook handler[5] ignored: entry must be an object\n"
            "vrel: frontend hook PreToolUse[2] ignored: `hooks` must be an array\n"
            "vrel: frontend hook PreToolUse[3] ignored: entry must be an object\n"
            "vrel: frontend hook event \"version\" must be an array or a group object; ignoring it\n");
}

// Files are read in order: settings.json, then settings.local.json, then .codex/hooks.json. The
// same command with the same matcher is kept once, at its first timeout (5, not 6 or 7). "same"
// under Edit is a distinct entry. In the codex file, events are taken from the top level and from
// under hooks. The top-level "version" string is noted, and "state" adds neither an event nor a
// note.
TEST(FromFrontendSettings, MergesTheThreeFilesFirstDeclarationWins) {
  test_support::ScratchDir dir;
  std::string err;
  // An empty folder gives no result and no note.
  EXPECT_FALSE(capturing_stderr(err, [&] { return vrel_hooks::from_frontend_settings(dir.path()); }).has_value());
  EXPECT_EQ(err, "");

  dir.write_file(".claude/settings.json", R"({"permissions":{},"hooks":{"PreToolUse":[
      {"matcher":"Bash","hooks":[{"type":"command","command":"same","timeout":5}]},
      {"matcher":"Bash","hooks":[{"command":"same","timeout":6}]}]}})");
  dir.write_file(".claude/settings.local.json", R"({"hooks":{"PreToolUse":[
      {"matcher":"Bash","hooks":[{"command":"same","timeout":7}]},
      {"matcher":"Edit","hooks":[{"command":"same"}]}]}})");
  const std::string codex = dir.write_file(".codex/hooks.json", R"({"version":"1",
      "PreToolUse":[{"hooks":[{"command":"top-level"}]}],
      "hooks":{"state":{"x":1},"CwdChanged":[{"command":"moved"}]}})");
  const auto hooks = capturing_stderr(err, [&] { return vrel_hooks::from_frontend_settings(dir.path()); });
  ASSERT_TRUE(hooks.has_value());
  // source is the project folder, not any one file.
  EXPECT_EQ(hooks->source, dir.path());
  EXPECT_EQ(hooks->events.count("state"), 0U);
  EXPECT_EQ(hooks->events.at("PreToolUse"),
            (std::vector<HookEntry>{entry("same", "Bash", 5), entry("same", "Edit"), entry("top-level")}));
  EXPECT_EQ(hooks->events.at("CwdChanged"), std::vector<HookEntry>{entry("moved")});
  EXPECT_EQ(err, "vrel: frontend hook event \"version\" must be an array or a group object; ignoring it\n");

  // A malformed file is noted and adds nothing; an unreadable one is skipped silently.
  const std::string local = dir.write_file(".claude/settings.local.json", "[1]");
  dir.write_file(".codex/hooks.json", "{");
  // The lone \xff byte makes settings.json unreadable, so it is skipped without a note.
  dir.write_file(".claude/settings.json", "\xff");
  EXPECT_FALSE(capturing_stderr(err, [&] { return vrel_hooks::from_frontend_settings(dir.path()); }).has_value());
  // The first note is for settings.local.json, so that file is read before the codex file; the
  // codex parse message's wording is not pinned.
  EXPECT_EQ(err.substr(0, err.find('\n') + 1),
            "vrel: failed to parse " + local + ": frontend settings must contain a JSON object; ignoring\n");
  EXPECT_TRUE(err.find("vrel: failed to parse " + codex + ": ") != std::string::npos) << err;
}

// Lists (file, command) pairs, project files first, then the home folder, and prints no notes. The
// expected list shows a and b taken from under hooks, then c from the top level. Solo, whose value
// is one object rather than an array, adds nothing. " a " and "a" collapse to one a per file, yet
// the codex file repeats a. Blank, numeric and non-object handlers are skipped. The home codex "{"
// is ignored silently.
TEST(FrontendHookCommands, EveryHandlersCommandOncePerFileAndNoNotes) {
  test_support::ScratchDir dir;
  const std::string project = dir.make_dir("p");
  const std::string home = dir.make_dir("home");
  std::string err;
  // Folders with no settings files give an empty list.
  EXPECT_TRUE(capturing_stderr(err, [&] { return vrel_hooks::frontend_hook_commands(project, home); }).empty());

  // Handlers of any type, groups under "hooks" and at the top level (keys in name order),
  // entries that are no groups skipped; the user's local settings file is not read.
  const std::string claude = dir.write_file("p/.claude/settings.json", R"({"hooks":{
      "Stop":[{"hooks":[{"type":"prompt","command":"b"}]}],
      "PreToolUse":[{"hooks":[{"command":" a "},{"command":"a"},{"command":"  "},{"command":5},"x"]},
                    {"command":"not-a-group"}]},
    "Other":[{"hooks":[{"command":"c"}]}], "Solo":{"hooks":[{"command":"d"}]}})");
  dir.write_file("p/.claude/settings.local.json", "[1]");
  const std::string codex = dir.write_file("p/.codex/hooks.json", "{\"PreToolUse\":[{\"hooks\":[{\"command\":\"a\"}]}]}");
  dir.write_file("home/.claude/settings.local.json", R"({"hooks":{"X":[{"hooks":[{"command":"local"}]}]}})");
  dir.write_file("home/.codex/hooks.json", "{");
  const std::string user = dir.write_file("home/.claude/settings.json", R"({"hooks":{"X":[{"hooks":[{"command":"u"}]}]}})");

  const auto commands = capturing_stderr(err, [&] { return vrel_hooks::frontend_hook_commands(project, home); });
  EXPECT_EQ(commands, (std::vector<vrel_hooks::FrontendCommand>{
                          {claude, "a"}, {claude, "b"}, {claude, "c"}, {codex, "a"}, {user, "u"}}));
  EXPECT_EQ(err, "");
}

TEST(MatchesTool, WholeCaseSensitiveMatchWithExactFallback) {
  const std::optional<std::string_view> none;
  // Rows are matcher, tool name (absent when none) and the expected answer. No matcher, "*"
  // (trimmed) and "" match every tool, including no tool at all. A named matcher needs a tool and
  // a whole, case-sensitive match, so "Bash" misses "bash" and "BashOutput". "Bash(" is no valid
  // pattern and is compared as exact text. "mcp__.*" and "a$|b" act as patterns.
  const struct {
    std::optional<std::string> matcher;
    std::optional<std::string_view> tool;
    bool matches;
  } cases[] = {
      {std::nullopt, "Bash", true},  {std::nullopt, none, true},  {"*", "Edit", true},
      {" * ", none, true},           {"", none, true},            {"Bash", "Bash", true},
      {"Bash", "bash", false},       {"Bash", "BashOutput", false}, {"Bash", none, false},
      {"Edit|Write", "Write", true}, {"Edit|Write", "Edit", true}, {"Edit|Write", "MultiEdit", false},
      {"Bash(", "Bash(", true},      {"Bash(", "Bash", false},    {"mcp__.*", "mcp__fs__read", true},
      {"a$|b", "a", true},           {" Bash ", "Bash", true},
  };
  for (const auto& c : cases) {
    // The command and timeout play no part in matching.
    const HookEntry e{"x", c.matcher, 60};
    EXPECT_EQ(e.matches_tool(c.tool), c.matches)
        << c.matcher.value_or("<none>") << " vs " << (c.tool ? std::string(*c.tool) : "<none>");
  }
}

// A matcher that only lists names is compared without the engine: it must answer as the
// engine's whole match does, for every name.
TEST(MatchesTool, NameListsAnswerAsTheEngine) {
  // Matchers cover empty alternatives, spaces inside names and the punctuation - : _. The tools
  // include "", near misses and the literal "Edit|Write".
  const std::string matchers[] = {"Edit|Write", "Edit|", "|Edit", "a||b",       "mcp__fs-read:x", "Multi Edit",
                                  "Bash",       "||",    "Edit |Write", "E|d|i|t", "-|:|_"};
  const std::string tools[] = {"Edit", "Write", "", "a", "b", "mcp__fs-read:x", "Multi Edit", "Edit ",
                               "Bash", "EditWrite", "Edit|Write", "E", "-", ":", "_", "edit"};
  for (const std::string& matcher : matchers) {
    // The non-capturing group keeps each | alternative inside the anchors; for example, "Edit|"
    // must match "" but not "Editx".
    const re2::RE2 engine("^(?:" + matcher + ")$");
    // Every listed matcher must compile, or the comparison below would mean nothing.
    ASSERT_TRUE(engine.ok()) << matcher;
    const HookEntry e{"x", matcher, 60};
    for (const std::string& tool : tools) {
      EXPECT_EQ(e.matches_tool(std::string_view(tool)), re2::RE2::FullMatch(tool, engine))
          << matcher << " vs " << tool;
    }
  }
}

}  // namespace
