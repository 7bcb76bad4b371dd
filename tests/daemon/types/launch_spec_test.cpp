/*
 * Tests the JSON text form of WorkerLaunchSpec. A default spec and a fully set spec are each
 * written and compared with exact strings. Paths that are not UTF-8 are refused, written text
 * reads back to the same text, optional keys may be left out, and unknown keys are ignored. The
 * refusal test builds its near misses by editing the default spec's own written text, so it
 * depends on the exact spelling the first test pins. A last test covers Backend's settings names.
 */
#include "daemon/types/launch_spec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vrel_daemon::types {
namespace {

// Expected plan of a default-built spec. Absent optional values are written as null rather than
// dropped, and an empty command is written as []. Enum defaults appear in their own spellings:
// "Claude" is capitalized, while routing_mode, launch_mode and graphics mode are lower case.
constexpr const char* kEmptyPlan =
    R"({"command":[],"iterations":0,"backend":"Claude","routing_mode":"direct","model_provider":null,)"
    R"("requested_harness":null,"effective_harness":null,"provider_source":null,"harness_source":null,)"
    R"("launch_mode":"subprocess","cwd":null,"graphics":{"mode":"auto","image_path":null},"repeat_schedule":null,)"
    R"("task_summary":null,"loop_markers":null,"stream_json_progress":false,"codex_model":null,"model_selection":null,)"
    R"("failover":null,"failover_allow_metered":false})";

TEST(WorkerLaunchSpec, WritesEveryKeyWithAbsentValuesAsNull) {
  const auto text = to_json_text(WorkerLaunchSpec{});
  ASSERT_TRUE(text) << text.error();
  // The whole string is compared, so key order is part of what is checked. Reordering fields in
  // the writer fails this test even if every value is right.
  EXPECT_EQ(*text, std::string(R"({"plan":)") + kEmptyPlan +
                       R"(,"kind":"subprocess","name":null,"detachable":false,"background_on_launch":false,)"
                       R"("attachable":true,"rows":0,"cols":0,"repeat_interval_secs":null,"repeat_run_command":null,)"
                       R"("backlog_bytes":null,"transcript_path":null,"client_env":[]})");
}

// A spec with every value set, none at its default.
WorkerLaunchSpec full_spec() {
  using namespace command::types;
  WorkerLaunchSpec spec;
  spec.plan.command = {"claude", "-p"};
  spec.plan.iterations = 3;
  spec.plan.backend = backend::Backend::DeepSeek;
  spec.plan.routing_mode = RoutingMode::Unified;
  spec.plan.model_provider = backend::ModelProvider::OpenRouter;
  spec.plan.requested_harness = RequestedHarness::DeepSeek;
  spec.plan.effective_harness = backend::Backend::DeepSeek;
  spec.plan.provider_source = DecisionSource::GlobalSetting;
  spec.plan.harness_source = DecisionSource::BuiltInDefault;
  spec.plan.launch_mode = LaunchMode::Pty;
  spec.plan.cwd = "/w";
  // Brace order is mode, then image_path, as the expected text of the next test shows.
  spec.plan.graphics = {graphics::GraphicsMode::Sixel, "/img.png"};
  spec.plan.repeat_schedule = RepeatSchedule{300};
  spec.plan.task_summary = "t";
  spec.plan.loop_markers = LoopMarkers{"/d", "/b"};
  spec.plan.stream_json_progress = true;
  spec.plan.codex_model = "m";
  // The positional fields fill, in order, provider, model, wire_model, effort, context_window,
  // model_source, effort_source and context_window_source, matching the expected JSON below.
  spec.plan.model_selection = provider_catalog::ResolvedModelSelection{
      backend::ModelProvider::Kimi, "k2",  "wire", provider_catalog::EffortLevel::XHigh, "1m",
      provider_catalog::SelectionSource::LegacyModelSuffix, provider_catalog::SelectionSource::ServerDefault,
      provider_catalog::SelectionSource::CatalogDefault};
  spec.plan.failover = "f";
  spec.plan.failover_allow_metered = true;
  spec.kind = SessionKind::Pty;
  spec.name = "n";
  spec.detachable = true;
  spec.background_on_launch = true;
  spec.attachable = false;
  spec.rows = 24;
  // 65535 is the 16-bit maximum. Since "rows past 16 bits" is refused below, this pins the top of
  // the accepted range.
  spec.cols = 65535;
  spec.repeat_interval_secs = 60;
  spec.repeat_run_command = std::vector<std::string>{"a"};
  // The 64-bit unsigned maximum, which checks that backlog_bytes is written in full with no sign
  // or rounding.
  spec.backlog_bytes = 18446744073709551615ULL;
  spec.transcript_path = "/t";
  // Pairs keep their order and are written as two-element arrays, not as an object.
  spec.client_env = {{"FOO", "1"}, {"BAR", "2"}};
  return spec;
}

TEST(WorkerLaunchSpec, WritesEveryValueInItsSpelling) {
  const auto text = to_json_text(full_spec());
  ASSERT_TRUE(text) << text.error();
  // backend and effective_harness are written capitalized ("DeepSeek"), while requested_harness
  // and the other enums use lower or snake case ("deepseek", "global_setting").
  EXPECT_EQ(*text,
            R"({"plan":{"command":["claude","-p"],"iterations":3,"backend":"DeepSeek","routing_mode":"unified",)"
            R"("model_provider":"openrouter","requested_harness":"deepseek","effective_harness":"DeepSeek",)"
            R"("provider_source":"global_setting","harness_source":"built_in_default","launch_mode":"pty","cwd":"/w",)"
            R"("graphics":{"mode":"sixel","image_path":"/img.png"},"repeat_schedule":{"interval_secs":300},)"
            R"("task_summary":"t","loop_markers":{"done_path":"/d","blocked_path":"/b"},"stream_json_progress":true,)"
            R"("codex_model":"m","model_selection":{"provider":"kimi","model":"k2","wire_model":"wire","effort":"xhigh",)"
            R"("context_window":"1m","model_source":"legacy_model_suffix","effort_source":"server_default",)"
            R"("context_window_source":"catalog_default"},"failover":"f","failover_allow_metered":true},)"
            R"("kind":"pty","name":"n","detachable":true,"background_on_launch":true,"attachable":false,"rows":24,)"
            R"("cols":65535,"repeat_interval_secs":60,"repeat_run_command":["a"],"backlog_bytes":18446744073709551615,)"
            R"("transcript_path":"/t","client_env":[["FOO","1"],["BAR","2"]]})");
}

TEST(WorkerLaunchSpec, PathsThatAreNotUtf8CannotBeWritten) {
  WorkerLaunchSpec transcript;
  // 0xff never occurs in UTF-8, so this top-level path cannot be written.
  transcript.transcript_path = std::string("/t/\xff");
  WorkerLaunchSpec image;
  // 0xc3 opens a two-byte UTF-8 sequence that never gets its continuation byte, so the string ends
  // mid-character.
  image.plan.graphics.image_path = std::string("/i/\xc3");
  // Both specs must fail with the same message. This shows the check reaches the nested image path
  // as well as the top-level transcript path.
  for (const auto& spec : {transcript, image}) {
    const auto text = to_json_text(spec);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
  }
}

TEST(WorkerLaunchSpec, ReadsBackWhatItWrites) {
  for (const WorkerLaunchSpec& spec : {WorkerLaunchSpec{}, full_spec()}) {
    const auto text = to_json_text(spec);
    ASSERT_TRUE(text) << text.error();
    // The appended newline shows that trailing whitespace is accepted, unlike the trailing " x"
    // refused in the next test.
    const auto read = parse_worker_launch_spec(*text + "\n");
    ASSERT_TRUE(read) << read.error();
    // Rewriting what was read and comparing it with the first text catches any field the reader
    // drops or alters.
    EXPECT_EQ(to_json_text(*read), text);
  }
  // Text equality cannot show which typed value was read, so a few fields are checked directly.
  const auto read = parse_worker_launch_spec(*to_json_text(full_spec()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->plan.model_selection->effort, provider_catalog::EffortLevel::XHigh);
  EXPECT_EQ(read->plan.effective_harness, backend::Backend(backend::Backend::DeepSeek));
  EXPECT_EQ(read->client_env, (std::vector<std::pair<std::string, std::string>>{{"FOO", "1"}, {"BAR", "2"}}));
}

TEST(WorkerLaunchSpec, KeysOfOptionalValuesMayBeLeftOut) {
  // Only keys with non-optional values are given. Leaving out cwd, name and model_provider, and
  // graphics' image_path, is accepted, and the unknown "added_later" key is skipped.
  const auto read = parse_worker_launch_spec(
      R"({"plan":{"command":["claude"],"iterations":1,"backend":"Codex","routing_mode":"direct",)"
      R"("launch_mode":"pty","graphics":{"mode":"off"},"stream_json_progress":false,"failover_allow_metered":false},)"
      R"("kind":"pty","detachable":false,"background_on_launch":false,"attachable":true,"rows":24,"cols":80,)"
      R"("client_env":[],"added_later":{"x":1}})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->plan.backend, backend::Backend(backend::Backend::Codex));
  EXPECT_EQ(read->plan.graphics.mode, graphics::GraphicsMode::Off);
  EXPECT_FALSE(read->plan.cwd);
  EXPECT_FALSE(read->name);
}

// Files that only resemble a launch spec, or not at all: none of them reads as one.
TEST(WorkerLaunchSpec, WhatIsNotALaunchSpecIsRefused) {
  // Every near miss starts from the default spec's valid text, so each case differs from a
  // readable spec in a single respect.
  const std::string spec = *to_json_text(WorkerLaunchSpec{});
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = spec;
    // Only the first occurrence is replaced. If `from` is absent, find returns npos and
    // std::string::replace throws std::out_of_range.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Enum spellings are case-sensitive, rows is bounded to 16 bits (65536 refused), duplicate keys
  // are refused, and flags may not be null even where optional values may. Dropping client_env or
  // graphics is refused, unlike the optional keys in the previous test.
  const std::pair<const char*, std::string> cases[] = {
      {"an empty object", "{}"},
      {"an OpenAPI document", R"({"openapi":"3.0.0","info":{"title":"API","version":"1"},"paths":{}})"},
      {"a package manifest", R"({"name":"app","version":"1.0.0","scripts":{"build":"tsc"}})"},
      {"an array", "[]"},
      {"cut short", spec.substr(0, spec.size() - 1)},
      {"text after it", spec + " x"},
      {"without a plan", with(R"("plan":)", R"("tasks":)")},
      {"without client_env", with(R"(,"client_env":[])", "")},
      {"a plan without graphics", with(R"("graphics":{"mode":"auto","image_path":null},)", "")},
      {"a backend in lower case", with(R"("backend":"Claude")", R"("backend":"claude")")},
      {"a kind in capitals", with(R"("kind":"subprocess")", R"("kind":"PTY")")},
      {"rows past 16 bits", with(R"("rows":0)", R"("rows":65536)")},
      {"an environment entry of three", with(R"("client_env":[])", R"("client_env":[["A","1","x"]])")},
      {"a key given twice", with(R"("rows":0)", R"("rows":0,"rows":0)")},
      {"a flag as null", with(R"("detachable":false)", R"("detachable":null)")},
  };
  // Each case must fail to parse; its name is printed when one is accepted.
  for (const auto& [name, text] : cases) EXPECT_FALSE(parse_worker_launch_spec(text)) << name;
}

TEST(Backend, SettingsNames) {
  using backend::Backend;
  // Settings names are matched without regard to case ("CLAUDE", "Dsh"). DeepSeek accepts both
  // "dsh" and "deepseek".
  EXPECT_EQ(Backend::from_settings_str("CLAUDE"), Backend(Backend::Claude));
  EXPECT_EQ(Backend::from_settings_str("Dsh"), Backend(Backend::DeepSeek));
  EXPECT_EQ(Backend::from_settings_str("deepseek"), Backend(Backend::DeepSeek));
  EXPECT_EQ(Backend::from_settings_str("codex"), Backend(Backend::Codex));
  // A leading space is not trimmed, and a hyphenated spelling is not a known name.
  EXPECT_FALSE(Backend::from_settings_str(" claude"));
  EXPECT_FALSE(Backend::from_settings_str("deep-seek"));
  // Writing uses the short form, so a DeepSeek read from "deepseek" is written back as "dsh".
  EXPECT_EQ(Backend(Backend::DeepSeek).settings_name(), "dsh");
}

}  // namespace
}  // namespace vrel_daemon::types
