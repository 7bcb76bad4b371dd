/*
 * Checks the JSON form of a launch plan. to_json writes every key in a fixed order, with unset
 * optional values as null, and read_launch_plan reads that text back. Writing what was read must
 * reproduce the same text. Compact dumps are compared as strings, so key order and number
 * formatting are part of what is checked. Malformed input is refused with one exact message per
 * fault, including faults inside nested records.
 */
#include "command/types.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace command::types;

// The plan with nothing set: every optional value written as null.
constexpr const char* kEmptyPlan =
    R"({"command":[],"iterations":0,"backend":"Claude","routing_mode":"direct","model_provider":null,)"
    R"("requested_harness":null,"effective_harness":null,"provider_source":null,"harness_source":null,)"
    R"("launch_mode":"subprocess","cwd":null,"graphics":{"mode":"auto","image_path":null},"repeat_schedule":null,)"
    R"("task_summary":null,"loop_markers":null,"stream_json_progress":false,"codex_model":null,"model_selection":null,)"
    R"("failover":null,"failover_allow_metered":false})";

std::string written(const LaunchPlan& plan) {
  // Records a test failure when to_json fails and returns an empty string, so a caller comparing
  // strings fails too instead of dereferencing an error.
  const auto json = to_json(plan);
  EXPECT_TRUE(json) << json.error();
  return json ? json_record::dump_compact(*json) : std::string();
}

// Parses `text` and builds the plan with read_launch_plan, giving the plan or the error text.
json_record::Result<LaunchPlan> read(const std::string& text) { return json_record::parse_with(text, read_launch_plan); }

// `kEmptyPlan` with one piece of it replaced.
std::string empty_plan_with(const std::string& from, const std::string& to) {
  std::string text = kEmptyPlan;
  // Only the first occurrence of `from` is replaced. A piece that is not found fails the test, and
  // the text is returned unchanged.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(LaunchPlanJson, NestedRecordsKeepTheirKeysInOrder) {
  // Nested records keep declaration order, not alphabetical order (done_path is written before
  // blocked_path). The largest u64, 18446744073709551615, is written as an exact integer.
  EXPECT_EQ(json_record::dump_compact(to_json(RepeatSchedule{300})), R"({"interval_secs":300})");
  EXPECT_EQ(json_record::dump_compact(to_json(RepeatSchedule{18446744073709551615ULL})),
            R"({"interval_secs":18446744073709551615})");
  EXPECT_EQ(json_record::dump_compact(to_json(LoopMarkers{"/w/.done", "/w/.blocked"})),
            R"({"done_path":"/w/.done","blocked_path":"/w/.blocked"})");
}

// Each value of the plan's own enumerations, written by its name and read back as itself.
TEST(LaunchPlanJson, EveryEnumerationValueKeepsItsName) {
  struct Case {
    // `name` labels failures, and `set` changes one field of a default plan.
    const char* name;
    void (*set)(LaunchPlan&);
    const char* key_value;  // as it appears in the written plan
  };
  const Case cases[] = {
      {"direct", [](LaunchPlan& p) { p.routing_mode = RoutingMode::Direct; }, R"("routing_mode":"direct")"},
      {"unified", [](LaunchPlan& p) { p.routing_mode = RoutingMode::Unified; }, R"("routing_mode":"unified")"},
      {"subprocess", [](LaunchPlan& p) { p.launch_mode = LaunchMode::Subprocess; }, R"("launch_mode":"subprocess")"},
      {"pty", [](LaunchPlan& p) { p.launch_mode = LaunchMode::Pty; }, R"("launch_mode":"pty")"},
      {"default", [](LaunchPlan& p) { p.requested_harness = RequestedHarness::Default; },
       R"("requested_harness":"default")"},
      {"claude", [](LaunchPlan& p) { p.requested_harness = RequestedHarness::Claude; },
       R"("requested_harness":"claude")"},
      {"codex", [](LaunchPlan& p) { p.requested_harness = RequestedHarness::Codex; }, R"("requested_harness":"codex")"},
      {"deepseek", [](LaunchPlan& p) { p.requested_harness = RequestedHarness::DeepSeek; },
       R"("requested_harness":"deepseek")"},
      {"cli", [](LaunchPlan& p) { p.provider_source = DecisionSource::Cli; }, R"("provider_source":"cli")"},
      {"global_setting", [](LaunchPlan& p) { p.harness_source = DecisionSource::GlobalSetting; },
       R"("harness_source":"global_setting")"},
      {"provider_setting", [](LaunchPlan& p) { p.provider_source = DecisionSource::ProviderSetting; },
       R"("provider_source":"provider_setting")"},
      {"built_in_default", [](LaunchPlan& p) { p.harness_source = DecisionSource::BuiltInDefault; },
       R"("harness_source":"built_in_default")"},
      // The harness that runs is a backend, named with capitals, unlike the one asked for.
      {"Codex", [](LaunchPlan& p) { p.effective_harness = backend::Backend(backend::Backend::Codex); },
       R"("effective_harness":"Codex")"},
  };
  for (const auto& c : cases) {
    // Each case writes the plan, checks that the pair is present, reads it back and writes it
    // again. Identical text shows the value round-trips, so reading is covered as well as writing.
    LaunchPlan plan;
    c.set(plan);
    const std::string text = written(plan);
    EXPECT_NE(text.find(c.key_value), std::string::npos) << c.name << ": " << text;
    const auto back = read(text);
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(written(*back), text) << c.name;
  }
  // The name functions give the same spellings that the JSON uses.
  EXPECT_EQ(routing_mode_name(RoutingMode::Unified), "unified");
  EXPECT_EQ(launch_mode_name(LaunchMode::Pty), "pty");
  EXPECT_EQ(requested_harness_name(RequestedHarness::DeepSeek), "deepseek");
  EXPECT_EQ(decision_source_name(DecisionSource::BuiltInDefault), "built_in_default");
}

TEST(LaunchPlanJson, KeysOfOptionalValuesMayBeLeftOut) {
  // Optional keys are left out entirely here, and the nested keys of loop_markers come in reverse
  // order. Reading accepts both. Writing restores every key in its fixed order, with null for the
  // missing ones. 4294967295 is the largest u32 and is accepted for iterations.
  const auto plan = read(
      R"({"command":["codex","exec"],"iterations":4294967295,"backend":"Codex","routing_mode":"unified",)"
      R"("launch_mode":"pty","graphics":{"mode":"off"},"stream_json_progress":true,"failover_allow_metered":true,)"
      R"("repeat_schedule":{"interval_secs":0},"loop_markers":{"blocked_path":"/b","done_path":"/d"}})");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->command, (std::vector<std::string>{"codex", "exec"}));
  EXPECT_EQ(plan->iterations, 4294967295U);
  EXPECT_FALSE(plan->model_provider);
  EXPECT_FALSE(plan->cwd);
  EXPECT_FALSE(plan->model_selection);
  ASSERT_TRUE(plan->repeat_schedule);
  EXPECT_EQ(plan->repeat_schedule->interval_secs, 0U);
  ASSERT_TRUE(plan->loop_markers);
  EXPECT_EQ(plan->loop_markers->done_path, "/d");
  EXPECT_EQ(plan->loop_markers->blocked_path, "/b");
  EXPECT_EQ(written(*plan),
            R"({"command":["codex","exec"],"iterations":4294967295,"backend":"Codex","routing_mode":"unified",)"
            R"("model_provider":null,"requested_harness":null,"effective_harness":null,"provider_source":null,)"
            R"("harness_source":null,"launch_mode":"pty","cwd":null,"graphics":{"mode":"off","image_path":null},)"
            R"("repeat_schedule":{"interval_secs":0},"task_summary":null,"loop_markers":{"done_path":"/d",)"
            R"("blocked_path":"/b"},"stream_json_progress":true,"codex_model":null,"model_selection":null,)"
            R"("failover":null,"failover_allow_metered":true})");
  // A default-constructed plan writes exactly kEmptyPlan, which ties the constant to LaunchPlan's
  // defaults.
  EXPECT_EQ(written(LaunchPlan{}), kEmptyPlan);
}

// A plan with one thing wrong is refused with what is wrong, nested records included.
TEST(LaunchPlanJson, RefusesMalformedPlans) {
  // Keys such as iterations and failover_allow_metered are required, and leaving one out is
  // refused. Optional values may be null, but launch_mode and graphics may not. Integers outside
  // u32 are refused: 4294967296 is one past the largest, and -1 is negative. A float is refused
  // even with an integral value. Enumeration names are case sensitive, and a key given twice is
  // refused instead of the last one winning.
  const struct {
    std::string json;
    const char* error;
  } cases[] = {
      {empty_plan_with(R"("iterations":0,)", ""), "missing field `iterations`"},
      {empty_plan_with(R"(,"failover_allow_metered":false)", ""), "missing field `failover_allow_metered`"},
      {empty_plan_with(R"("iterations":0)", R"("iterations":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {empty_plan_with(R"("iterations":0)", R"("iterations":-1)"), "invalid value: integer `-1`, expected u32"},
      {empty_plan_with(R"("iterations":0)", R"("iterations":1.0)"),
       "invalid type: floating point `1.0`, expected u32"},
      {empty_plan_with(R"("command":[])", R"("command":"claude")"),
       "invalid type: string \"claude\", expected a sequence"},
      {empty_plan_with(R"("routing_mode":"direct")", R"("routing_mode":"Direct")"),
       "unknown variant \"Direct\", expected `direct` or `unified`"},
      {empty_plan_with(R"("requested_harness":null)", R"("requested_harness":"Claude")"),
       "unknown variant \"Claude\", expected one of `default`, `claude`, `codex`, `deepseek`"},
      {empty_plan_with(R"("harness_source":null)", R"("harness_source":"catalog_default")"),
       "unknown variant \"catalog_default\", expected one of `cli`, `global_setting`, `provider_setting`, "
       "`built_in_default`"},
      {empty_plan_with(R"("launch_mode":"subprocess")", R"("launch_mode":null)"),
       "invalid type: null, expected enum LaunchMode"},
      {empty_plan_with(R"("graphics":{"mode":"auto","image_path":null})", R"("graphics":null)"),
       "invalid type: null, expected struct GraphicsConfig"},
      {empty_plan_with(R"("mode":"auto")", R"("mode":"kitty")"),
       "unknown variant \"kitty\", expected one of `auto`, `off`, `sixel`"},
      {empty_plan_with(R"("repeat_schedule":null)", R"("repeat_schedule":{"interval_secs":-5})"),
       "invalid value: integer `-5`, expected u64"},
      {empty_plan_with(R"("repeat_schedule":null)", R"("repeat_schedule":{})"), "missing field `interval_secs`"},
      {empty_plan_with(R"("loop_markers":null)", R"("loop_markers":{"done_path":"/d"})"),
       "missing field `blocked_path`"},
      {empty_plan_with(R"("model_selection":null)", R"("model_selection":{"provider":"gemini"})"),
       "unknown variant \"gemini\", expected one of `claude`, `codex`, `deepseek`, `kimi`, `openrouter`"},
      {empty_plan_with(R"("stream_json_progress":false)", R"("stream_json_progress":0)"),
       "invalid type: integer `0`, expected a boolean"},
      {empty_plan_with(R"("cwd":null)", R"("cwd":null,"cwd":"/w")"), "duplicate field `cwd`"},
  };
  for (const auto& c : cases) {
    // Each malformed text must fail and give exactly the listed message.
    const auto plan = read(c.json);
    ASSERT_FALSE(plan) << c.json;
    EXPECT_EQ(plan.error(), c.error) << c.json;
  }
}

}  // namespace
