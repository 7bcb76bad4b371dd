/*
 * Checks the repo settings layers. parse_raw_repo_vrel_config turns one file's text into a raw
 * layer, merge lays a higher layer over a lower one, and resolve fills in defaults to give a
 * RepoVrelConfig. discover_effective_vrel_config finds the files from a working folder and the
 * home folder and runs the rest. It walks up from the working folder to the first folder holding a
 * .vrel settings file or a .git entry, then layers the user file, the repo-level settings.json and
 * the repo-local settings.local.json in rising precedence. Notes about dropped values and failed
 * files go to standard error, so most tests capture it, and TempTree gives each discovery test a
 * real folder scene.
 */
#include "repo_vrel_config/config.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "repo_vrel_config/temp_tree.hpp"

namespace repo_vrel_config {
namespace {

using Json = nlohmann::json;
using test_support::TempTree;

// Parses a layer while capturing standard error.
struct Parsed {
  tl::expected<RawRepoVrelConfig, std::string> layer;
  std::string err;
};

// Capture starts before the parse, so notes printed while reading, such as a dropped block_cd
// value, end up in err.
Parsed parse(const std::string& text) {
  testing::internal::CaptureStderr();
  auto layer = parse_raw_repo_vrel_config(text);
  return Parsed{std::move(layer), testing::internal::GetCapturedStderr()};
}

// Blank text, an empty object, null values and unknown top-level keys all leave a layer that sets
// nothing, without any note.
TEST(SettingsLayerParse, BlankTextSetsNothing) {
  for (const char* text : {"", "  \n\t ", "{}", R"({"rust": {"use_kavna": null}, "other": [1, 2]})"}) {
    const auto parsed = parse(text);
    ASSERT_TRUE(parsed.layer.has_value()) << text << ": " << parsed.layer.error();
    EXPECT_TRUE(sets_nothing(*parsed.layer)) << text;
    EXPECT_EQ(parsed.err, "");
  }
}

TEST(SettingsLayerParse, RefusesMalformedFiles) {
  struct Case {
    std::string text;
    const char* fragment;
  };
  // Each case only needs to contain its fragment, since messages also carry a position. Shapes are
  // checked per section, and repeated keys in the file and its sections are refused. A leading
  // byte-order mark is refused. The array form is positional with fixed lengths, so seven
  // top-level entries or four rust entries are too many.
  const Case cases[] = {
      {R"({"rust": null})", "expected struct RawRustConfig"},
      {R"({"optimize": {"rust": null}})", "expected struct RawOptimizeRustConfig"},
      {R"({"optimize": 1})", "expected struct RawOptimizeConfig"},
      {R"({"bash": "x"})", "expected struct RawBashConfig"},
      {R"({"hook_roots": null})", "expected struct RawHookRootsConfig"},
      {R"([])" " x", "syntax error"},
      {R"("settings")", "expected struct RawRepoVrelConfig"},
      {R"({"rust": {}, "rust": {}})", "duplicate field \"rust\""},
      {R"({"bash": {"block_cd": true, "block_cd": true}})", "duplicate field \"block_cd\""},
      {R"({"rust": {"use_kavna": "yes"}})", "expected a boolean"},
      {R"({"rust": {"version": 1}})", "expected a string"},
      {R"({"hook_roots": {"children": ["a", 3]}})", "expected a string"},
      {R"({"hook_roots": {"children": "a"}})", "expected a sequence"},
      {R"({"bad_commands": null})", "invalid type: null, expected a sequence"},
      {R"({"bad_pipelines": {}})", "expected a sequence"},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {R"({} {})", "syntax error"},
      {R"([{}, {}, {}, {}, [], [], 1])", "invalid length 7"},
      {R"([null])", "invalid type: null, expected struct RawRustConfig"},
      {R"({"rust": [true, false, "1", 4]})", "invalid length 4"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.text);
    ASSERT_FALSE(parsed.layer.has_value()) << c.text;
    EXPECT_NE(parsed.layer.error().find(c.fragment), std::string::npos) << c.text << ": " << parsed.layer.error();
    // Every refusal names a line, so any new error must keep the position.
    EXPECT_NE(parsed.layer.error().find(" line "), std::string::npos) << parsed.layer.error();
  }
}

TEST(SettingsLayerParse, ReadsEverySectionAndPositionalArrays) {
  // The unknown rust key "x" is ignored. block_cd is kept as raw JSON here and only judged later,
  // while kavna_version "LATEST" is already lower-cased at parse time.
  const auto parsed = parse(R"({
      "rust": {"use_kavna": false, "install": true, "version": "1.2", "x": 1},
      "optimize": {"rust": {"use_kavna_shims": true, "install_kavna": false, "kavna_version": "LATEST"}},
      "bash": {"block_cd": "Strict "},
      "hook_roots": {"children": []},
      "bad_commands": [{"match": "rm", "replacement": "trash"}],
      "bad_pipelines": [{"stages": [{"match": "curl"}, {"match": "sh"}], "replacement": "no"}]})");
  ASSERT_TRUE(parsed.layer.has_value()) << parsed.layer.error();
  const RawRepoVrelConfig& layer = *parsed.layer;
  EXPECT_EQ(layer.rust.use_kavna, false);
  EXPECT_EQ(layer.rust.install, true);
  EXPECT_EQ(layer.rust.version, "1.2");
  EXPECT_EQ(layer.optimize.rust.use_kavna_shims, true);
  EXPECT_EQ(layer.optimize.rust.install_kavna, false);
  EXPECT_EQ(layer.optimize.rust.kavna_version, "latest");
  EXPECT_EQ(layer.bash.block_cd, Json("Strict "));
  ASSERT_TRUE(layer.hook_roots.children.has_value());
  EXPECT_TRUE(layer.hook_roots.children->empty());
  EXPECT_EQ(layer.bad_commands.size(), 1U);
  EXPECT_EQ(layer.bad_pipelines.size(), 1U);

  // In the array form, positions follow rust, optimize, bash, hook_roots, bad_commands,
  // bad_pipelines. So [null, true] leaves rust.use_kavna unset and sets install, [[false]] sets
  // optimize.rust.use_kavna_shims, [true] is bash.block_cd and [["a"]] is hook_roots.children.
  const auto positional = parse(R"([[null, true], [[false]], [true], [["a"]], [], []])");
  ASSERT_TRUE(positional.layer.has_value()) << positional.layer.error();
  EXPECT_EQ(positional.layer->rust.install, true);
  EXPECT_FALSE(positional.layer->rust.use_kavna.has_value());
  EXPECT_EQ(positional.layer->optimize.rust.use_kavna_shims, false);
  EXPECT_EQ(positional.layer->bash.block_cd, Json(true));
  EXPECT_EQ(positional.layer->hook_roots.children, (std::vector<std::string>{"a"}));
}

// Repeated keys are refused in the sections, but inside a rule element and inside a block_cd value
// the last one wins. match becomes "rm", and block_cd {"a":1,"a":2} becomes {"a":2}, which is then
// dropped with a note because it is not a known block_cd value.
TEST(SettingsLayerParse, RepeatedKeysInsideRuleElementsKeepTheLastValue) {
  const auto parsed = parse(R"({"bad_commands": [{"match": "a", "match": "rm", "replacement": "x"}],
      "bash": {"block_cd": {"a": 1, "a": 2}}})");
  ASSERT_TRUE(parsed.layer.has_value()) << parsed.layer.error();
  ASSERT_EQ(parsed.layer->bad_commands.size(), 1U);
  EXPECT_EQ(parsed.layer->bad_commands[0].pattern, "rm");
  EXPECT_EQ(parsed.err,
            "vrel: ignoring unrecognized bash.block_cd value {\"a\":2}; expected true, false, or \"auto\"\n");
}

// Only the bare word latest, in any case, is lower-cased. Text with spaces around it is kept
// verbatim, and an empty or all-space version counts as unset.
TEST(SettingsLayerParse, NormalizesVersions) {
  struct Case {
    const char* version;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"1.2", "1.2"}, {" latest", " latest"}, {"LATEST", "latest"}, {"   ", std::nullopt}, {"", std::nullopt},
      {" 1.2 ", " 1.2 "},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(std::string(R"({"rust": {"version": ")") + c.version + R"("}})");
    ASSERT_TRUE(parsed.layer.has_value());
    EXPECT_EQ(parsed.layer->rust.version, c.expected) << '"' << c.version << '"';
  }
}

// Values that BlockCd::from_json cannot read are dropped with a note showing them as compact JSON.
// Object keys come out sorted, so {"b": 1, "a": [1.0]} is shown as {"a":[1.0],"b":1}. Null, false
// and " AUTO " raise no note.
TEST(SettingsLayerParse, UnrecognisedBlockCdIsNotedAndDropped) {
  struct Case {
    const char* value;
    const char* note;  // empty: kept without a note
  };
  const Case cases[] = {
      {"1", "1"},
      {R"("sometimes")", R"("sometimes")"},
      {R"("")", R"("")"},
      {R"({"b": 1, "a": [1.0]})", R"({"a":[1.0],"b":1})"},
      {"null", ""},
      {"false", ""},
      {R"(" AUTO ")", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(std::string(R"({"bash": {"block_cd": )") + c.value + "}}");
    ASSERT_TRUE(parsed.layer.has_value()) << c.value;
    // An empty note marks a value that is accepted silently: it is kept, except null, which leaves
    // the field unset.
    if (c.note[0] == '\0') {
      EXPECT_EQ(parsed.err, "") << c.value;
      EXPECT_EQ(parsed.layer->bash.block_cd.has_value(), std::string(c.value) != "null") << c.value;
    } else {
      EXPECT_EQ(parsed.err, std::string("vrel: ignoring unrecognized bash.block_cd value ") + c.note +
                                "; expected true, false, or \"auto\"\n");
      EXPECT_FALSE(parsed.layer->bash.block_cd.has_value());
    }
  }
}

// Booleans map directly. Strings are trimmed and case-folded, so " Strict " and "ALWAYS" give
// Always and "Off" gives Off. Empty or unknown words, and any number, array or object, give no
// value.
TEST(BlockCdFromJson, ReadsBooleansAndWords) {
  struct Case {
    Json value;
    std::optional<BlockCd> expected;
  };
  const Case cases[] = {
      {Json(true), BlockCd::Always},   {Json(false), BlockCd::Off},        {Json("auto"), BlockCd::Auto},
      {Json(" Strict "), BlockCd::Always}, {Json("ALWAYS"), BlockCd::Always}, {Json("true"), BlockCd::Always},
      {Json("never"), BlockCd::Off},   {Json("Off"), BlockCd::Off},        {Json("false"), BlockCd::Off},
      {Json(""), std::nullopt},        {Json("yes"), std::nullopt},        {Json(1), std::nullopt},
      {Json::array(), std::nullopt},   {Json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = BlockCd::from_json(c.value);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.value.dump();
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.value.dump();
    }
  }
}

// Parses without capturing standard error. A failed parse is recorded and an empty layer is
// returned so the test goes on.
RawRepoVrelConfig layer_of(const std::string& text) {
  auto parsed = parse_raw_repo_vrel_config(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : RawRepoVrelConfig{};
}

std::vector<std::string> patterns_of(const std::vector<BadCommandRule>& rules) {
  std::vector<std::string> out;
  for (const auto& rule : rules) out.push_back(rule.pattern);
  return out;
}

// Each top rule with an id removes every base rule with that id, matched case-sensitively. The
// remaining base rules come first in their order, then all top rules. Worked: base a(a), b(b), n
// and top b2(b), b3(b), m, A(A) lose base b only, giving a, n, b2, b3, m, A; both top rules with
// id b survive.
TEST(SettingsMerge, TopRulesReplaceBaseRulesWithTheirIds) {
  const RawRepoVrelConfig base = layer_of(R"({"bad_commands": [
      {"match": "a", "id": "a", "replacement": "x"}, {"match": "b", "id": "b", "replacement": "x"},
      {"match": "n", "replacement": "x"}]})");
  const RawRepoVrelConfig top = layer_of(R"({"bad_commands": [
      {"match": "b2", "id": "b", "replacement": "x"}, {"match": "b3", "id": "b", "replacement": "x"},
      {"match": "m", "replacement": "x"}, {"match": "A", "id": "A", "replacement": "x"}]})");
  const RawRepoVrelConfig merged = merge(top, base);
  EXPECT_EQ(patterns_of(merged.bad_commands), (std::vector<std::string>{"a", "n", "b2", "b3", "m", "A"}));
  EXPECT_EQ(base.bad_commands.size(), 3U);  // inputs unchanged
}

TEST(SettingsMerge, ToolchainChildrenAndBlockCd) {
  struct Case {
    const char* top;
    const char* base;
    bool use_kavna;
    std::optional<std::string> kavna_version;
    BlockCd block_cd;
    std::vector<std::string> children;
  };
  // As the cases show, rust.version wins over optimize.rust.kavna_version, and use_kavna_shims
  // false turns use_kavna off. A LATEST version resolves to no version, while " latest" is kept. A
  // top block_cd of 1 is dropped at parse, so the base true still gives Always. An empty top
  // children list replaces the base list, while a missing one keeps it.
  const Case cases[] = {
      // Touching any toolchain key replaces the lower layer's version ("latest" when none).
      {R"({"rust": {"use_kavna": false}})", R"({"rust": {"version": "1.2"}})", false, std::nullopt, BlockCd::Auto, {}},
      {R"({})", R"({"rust": {"version": "1.2"}})", true, "1.2", BlockCd::Auto, {}},
      {R"({"optimize": {"rust": {"kavna_version": "2.0"}}})", R"({"rust": {"version": "1.2"}})", true, "2.0",
       BlockCd::Auto, {}},
      {R"({"rust": {"version": "3"}, "optimize": {"rust": {"kavna_version": "2.0", "use_kavna_shims": false}}})",
       R"({})", false, "3", BlockCd::Auto, {}},
      {R"({"rust": {"version": " latest"}})", R"({})", true, " latest", BlockCd::Auto, {}},
      {R"({"rust": {"version": "LATEST"}})", R"({"rust": {"version": "1"}})", true, std::nullopt, BlockCd::Auto, {}},
      {R"({"bash": {"block_cd": "off"}})", R"({"bash": {"block_cd": true}})", true, std::nullopt, BlockCd::Off, {}},
      {R"({"bash": {"block_cd": 1}})", R"({"bash": {"block_cd": true}})", true, std::nullopt, BlockCd::Always, {}},
      {R"({"hook_roots": {"children": []}})", R"({"hook_roots": {"children": ["a"]}})", true, std::nullopt,
       BlockCd::Auto, {}},
      {R"({"hook_roots": {}})", R"({"hook_roots": {"children": ["a"]}})", true, std::nullopt, BlockCd::Auto, {"a"}},
  };
  for (const auto& c : cases) {
    // Standard error is captured and thrown away because the block_cd 1 case prints a note.
    testing::internal::CaptureStderr();
    const RepoVrelConfig config = resolve(merge(layer_of(c.top), layer_of(c.base)));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(config.use_kavna, c.use_kavna) << c.top;
    EXPECT_EQ(config.kavna_version, c.kavna_version) << c.top;
    EXPECT_EQ(config.block_cd, c.block_cd) << c.top;
    EXPECT_EQ(config.hook_root_children, c.children) << c.top;
    // No case sets install_kavna, so here it always resolves to true.
    EXPECT_TRUE(config.install_kavna);
  }
}

// A scene of real settings files with the home folder (HOME as the road read it) in it.
class SettingsDiscovery : public testing::Test {
 protected:
  TempTree tree;
  // Starts as the path of the folder SetUp makes. Tests may reset it or point it elsewhere before
  // calling discover, which reads its current value.
  std::optional<std::string> home = tree.path("home");

  void SetUp() override { tree.mkdir("home"); }

  struct Result {
    std::optional<RepoVrelConfig> config;
    std::string err;
  };
  // Runs discovery from cwd with the current home, capturing the notes it prints.
  Result discover(const std::string& cwd) {
    testing::internal::CaptureStderr();
    auto config = discover_effective_vrel_config(cwd, home);
    return Result{std::move(config), testing::internal::GetCapturedStderr()};
  }
};

// The user's file, when the caller has already read it, is taken as read: it is not read
// again. Text for another path, or past the size limit, is not taken.
TEST_F(SettingsDiscovery, UserLayerTakesTheFileTheCallerRead) {
  // The file on disk holds a rule named on-disk, so each result shows which text was used.
  const std::string user_path = tree.path("home") + "/.vrel/settings.json";
  tree.write("home/.vrel/settings.json", R"({"bad_commands": [{"match": "on-disk", "replacement": "x"}]})");
  tree.mkdir("work/proj");
  const auto rules_with = [&](const ReadSettingsFile& file) {
    testing::internal::CaptureStderr();
    auto config = discover_effective_vrel_config(tree.path("work/proj"), home, &file);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(config.has_value()) << err;
    return config ? patterns_of(config->bad_commands) : std::vector<std::string>{};
  };
  const std::string as_read = R"({"bad_commands": [{"match": "as-read", "replacement": "x"}]})";
  EXPECT_EQ(rules_with({user_path, as_read}), std::vector<std::string>{"as-read"});
  EXPECT_EQ(rules_with({tree.path("elsewhere.json"), as_read}), std::vector<std::string>{"on-disk"});
  // The caller's text is used only when its path is the user file path and its size is within
  // kMaxSettingsFileBytes. Appending that many spaces pushes it over, so the file on disk is read
  // instead.
  std::string oversized = as_read;
  oversized.append(kMaxSettingsFileBytes, ' ');
  EXPECT_EQ(rules_with({user_path, oversized}), std::vector<std::string>{"on-disk"});
  // A rule of the file as read still names its file and layer.
  const ReadSettingsFile read{user_path, as_read};
  const auto config = discover_effective_vrel_config(tree.path("work/proj"), home, &read);
  ASSERT_TRUE(config.has_value());
  ASSERT_EQ(config->bad_commands.size(), 1U);
  EXPECT_EQ(config->bad_commands[0].source.layer, std::optional<std::string>("user"));
  // The recorded file is the canonical path, not the path as given.
  EXPECT_EQ(config->bad_commands[0].source.file,
            std::optional<std::string>(std::filesystem::canonical(user_path).string()));
}

// Discovery gives no config when nothing is found or when the only file sets nothing, as with
// blank text or {}. Once any key is set, even an empty children list, defaults are filled in, so
// use_kavna is true.
TEST_F(SettingsDiscovery, NoFilesOrEmptyUserLayerGiveNone) {
  tree.mkdir("work/proj");
  EXPECT_FALSE(discover(tree.path("work/proj")).config.has_value());
  tree.write("home/.vrel/settings.json", "{}");
  EXPECT_FALSE(discover(tree.path("work/proj")).config.has_value());
  tree.write("home/.vrel/settings.json", " \n");
  EXPECT_FALSE(discover(tree.path("work/proj")).config.has_value());
  tree.write("home/.vrel/settings.json", R"({"hook_roots": {"children": []}})");
  const auto result = discover(tree.path("work/proj"));
  ASSERT_TRUE(result.config.has_value());
  EXPECT_TRUE(result.config->use_kavna);
  EXPECT_TRUE(result.config->hook_root_children.empty());
}

// The walk from work/proj/src/deep stops at work/proj, whose two files form the repo and
// repo-local layers over the user layer. Worked: user ua(a), ub(b), un; repo rb(b) drops ub,
// giving ua, un, rb; local la(a) drops ua, giving un, rb, la. The local rule without a string
// replacement is dropped with a note, yet la keeps index 1, its place in its own file. The repo's
// use_kavna clears the user version 1.2.
TEST_F(SettingsDiscovery, LayersMergeInPrecedenceOrderWithProvenance) {
  tree.write("home/.vrel/settings.json", R"({"rust": {"version": "1.2"}, "bad_commands": [
      {"match": "ua", "id": "a", "replacement": "x"}, {"match": "ub", "id": "b", "replacement": "x"},
      {"match": "un", "replacement": "x"}]})");
  tree.write("work/proj/.vrel/settings.json",
             R"({"rust": {"use_kavna": false}, "bad_commands": [{"match": "rb", "id": "b", "replacement": "x"}]})");
  tree.write("work/proj/.vrel/settings.local.json",
             R"({"bad_commands": [{"match": "bad", "replacement": 1}, {"match": "la", "id": "a", "replacement": "x"}]})");
  tree.mkdir("work/proj/src/deep");
  const auto result = discover(tree.path("work/proj/src/deep"));
  ASSERT_TRUE(result.config.has_value());
  const RepoVrelConfig& config = *result.config;
  EXPECT_EQ(patterns_of(config.bad_commands), (std::vector<std::string>{"un", "rb", "la"}));
  EXPECT_FALSE(config.use_kavna);
  EXPECT_FALSE(config.kavna_version.has_value());
  EXPECT_EQ(config.bad_commands[0].source.layer, "user");
  EXPECT_EQ(config.bad_commands[0].source.file, tree.path("home/.vrel/settings.json"));
  EXPECT_EQ(config.bad_commands[0].index, 2U);
  EXPECT_EQ(config.bad_commands[1].source.layer, "repo");
  EXPECT_EQ(config.bad_commands[2].source.layer, "repo-local");
  EXPECT_EQ(config.bad_commands[2].source.file, tree.path("work/proj/.vrel/settings.local.json"));
  EXPECT_EQ(config.bad_commands[2].index, 1U);
  EXPECT_EQ(result.err,
            "vrel: skipping malformed bad_commands rule: bad_commands entry missing required string field "
            "\"replacement\"; ignoring\n");
}

// The first folder with a settings file ends the walk even when that file fails, so work/.vrel is
// never read. Only the failing layer is dropped, leaving the user's always.
TEST_F(SettingsDiscovery, FailedFilesCostOnlyTheirLayerAndStillEndTheWalk) {
  tree.write("home/.vrel/settings.json", R"({"bash": {"block_cd": "always"}})");
  tree.write("work/.vrel/settings.json", R"({"bash": {"block_cd": "off"}})");
  const std::string level = tree.write("work/proj/.vrel/settings.json", R"({"rust": null})");
  tree.mkdir("work/proj/sub");
  auto result = discover(tree.path("work/proj/sub"));
  ASSERT_TRUE(result.config.has_value());
  EXPECT_EQ(result.config->block_cd, BlockCd::Always);  // the folder above is not read
  // rfind from position 0 checks that the note starts the captured text; the message names the
  // layer, the path, the line and the column.
  EXPECT_EQ(result.err.rfind("vrel: repo-level settings file at " + level + " is malformed: invalid type: null, "
                             "expected struct RawRustConfig at line 1 column 13; ignoring\n",
                             0),
            0U)
      << result.err;

  // A local file that fails leaves the level file's layer.
  tree.write("work/proj/.vrel/settings.json", R"({"bash": {"block_cd": "off"}})");
  // The level file now parses and sets off, and the malformed local file is dropped with its own
  // note.
  const std::string local = tree.write("work/proj/.vrel/settings.local.json", "{,}");
  result = discover(tree.path("work/proj/sub"));
  ASSERT_TRUE(result.config.has_value());
  EXPECT_EQ(result.config->block_cd, BlockCd::Off);
  EXPECT_EQ(result.err.rfind("vrel: repo-local settings file at " + local + " is malformed: ", 0), 0U) << result.err;
}

// A .git entry in work/repo ends the walk there, so work/.vrel is not reached; with no user file,
// no config comes back.
TEST_F(SettingsDiscovery, OnlyRegularFilesCountAndGitEndsTheWalk) {
  tree.write("work/.vrel/settings.json", R"({"bash": {"block_cd": "off"}})");
  tree.mkdir("work/repo/.git");
  tree.mkdir("work/repo/a");
  EXPECT_FALSE(discover(tree.path("work/repo/a")).config.has_value());

  // A folder in place of the local file is not a settings file; the level file decides.
  tree.mkdir("work/other/.vrel/settings.local.json");
  tree.write("work/other/.vrel/settings.json", R"({"bash": {"block_cd": true}})");
  const auto result = discover(tree.path("work/other"));
  ASSERT_TRUE(result.config.has_value());
  EXPECT_EQ(result.config->block_cd, BlockCd::Always);
  // A folder in a settings file's place raises no note.
  EXPECT_EQ(result.err, "");

  // A folder with neither file nor .git is passed on the way up.
  tree.mkdir("work/plain/x");
  // work/plain/x and work/plain hold nothing, so the walk reaches work/.vrel and its off.
  const auto above = discover(tree.path("work/plain/x"));
  ASSERT_TRUE(above.config.has_value());
  EXPECT_EQ(above.config->block_cd, BlockCd::Off);
}

// The recorded file is the path with every link resolved, whether the link is the working folder,
// the settings file itself or the .vrel folder. A folder with only settings.local.json still ends
// the walk and supplies its layer.
TEST_F(SettingsDiscovery, ProvenanceNamesTheResolvedFile) {
  const std::string rule = R"({"bad_commands": [{"match": "curl", "replacement": "x"}]})";
  tree.write("shared/real.json", rule);
  tree.write("shared/vrel/settings.json", rule);
  tree.write("elsewhere/proj/.vrel/settings.json", rule);
  tree.mkdir("links");
  std::filesystem::create_symlink(tree.path("elsewhere"), tree.path("links/elsewhere"));
  tree.mkdir("file_link/.vrel");
  std::filesystem::create_symlink(tree.path("shared/real.json"), tree.path("file_link/.vrel/settings.json"));
  tree.mkdir("folder_link");
  std::filesystem::create_symlink(tree.path("shared/vrel"), tree.path("folder_link/.vrel"));
  tree.write("plain/.vrel/settings.local.json", rule);

  struct Case {
    std::string cwd;
    std::string file;
  };
  const Case cases[] = {
      {"links/elsewhere/proj", "elsewhere/proj/.vrel/settings.json"},  // a linked working folder
      {"file_link", "shared/real.json"},                               // a linked settings file
      {"folder_link", "shared/vrel/settings.json"},                    // a linked ".vrel" folder
      {"plain", "plain/.vrel/settings.local.json"},
  };
  for (const Case& c : cases) {
    const auto result = discover(tree.path(c.cwd));
    ASSERT_TRUE(result.config.has_value()) << c.cwd;
    ASSERT_EQ(result.config->bad_commands.size(), 1U) << c.cwd;
    EXPECT_EQ(result.config->bad_commands[0].source.file, tree.path(c.file)) << c.cwd;
  }

  // The user file, reached through a linked home folder.
  tree.write("real_home/.vrel/settings.json", rule);
  std::filesystem::create_symlink(tree.path("real_home"), tree.path("links/home"));
  home = tree.path("links/home");
  // The .git entry in nowhere stops the walk there with no repo files, so the one rule can only
  // come from the user file through the linked home.
  tree.mkdir("nowhere/.git");
  const auto user = discover(tree.path("nowhere"));
  ASSERT_TRUE(user.config.has_value());
  ASSERT_EQ(user.config->bad_commands.size(), 1U);
  EXPECT_EQ(user.config->bad_commands[0].source.layer, "user");
  EXPECT_EQ(user.config->bad_commands[0].source.file, tree.path("real_home/.vrel/settings.json"));
}

TEST_F(SettingsDiscovery, UnreadableAndOversizedFilesAreNoted) {
  // A file one byte over the limit is refused before parsing, with a note naming the path, the
  // layer and the limit. With no other layer, there is no config.
  const std::string big = tree.write("work/.vrel/settings.json", std::string(kMaxSettingsFileBytes + 1, ' '));
  auto result = discover(tree.path("work"));
  EXPECT_FALSE(result.config.has_value());
  EXPECT_EQ(result.err, "vrel: failed to read " + big + " (repo-level): file is larger than the settings limit of " +
                            std::to_string(kMaxSettingsFileBytes) + " bytes; ignoring\n");

  // Bytes that are not valid UTF-8 fail the read itself, before any JSON parse.
  const std::string bad_utf8 = tree.write("work/.vrel/settings.json", "{\"a\": \"\xff\"}");
  result = discover(tree.path("work"));
  EXPECT_EQ(result.err, "vrel: failed to read " + bad_utf8 + " (repo-level): stream did not contain valid UTF-8; ignoring\n");

  // Skipped when running as root, since root can read a file whose mode is 0. bad_utf8 holds the
  // same path as the file just rewritten.
  if (::geteuid() != 0) {
    tree.write("work/.vrel/settings.json", "{}");
    ::chmod(bad_utf8.c_str(), 0);
    result = discover(tree.path("work"));
    EXPECT_EQ(result.err, "vrel: failed to read " + bad_utf8 + " (repo-level): Permission denied; ignoring\n");
  }
}

// home/code walks up to home, whose .vrel/settings.json is both the user file and a repo-level
// file, so it is layered twice. Worked: user a(a), n; the repo copy's a(a) drops the user a,
// giving n, a, n, with the middle rule credited to repo.
TEST_F(SettingsDiscovery, UserFileInsideHomeIsReadTwice) {
  tree.write("home/.vrel/settings.json", R"({"bad_commands": [
      {"match": "a", "id": "a", "replacement": "x"}, {"match": "n", "replacement": "x"}]})");
  tree.mkdir("home/code");
  const auto result = discover(tree.path("home/code"));
  ASSERT_TRUE(result.config.has_value());
  EXPECT_EQ(patterns_of(result.config->bad_commands), (std::vector<std::string>{"n", "a", "n"}));
  EXPECT_EQ(result.config->bad_commands[1].source.layer, "repo");

  // A malformed file therefore gives two notes, the user-level one first, and no config.
  tree.write("home/.vrel/settings.json", "[");
  const auto broken = discover(tree.path("home/code"));
  EXPECT_FALSE(broken.config.has_value());
  const std::string path = tree.path("home/.vrel/settings.json");
  EXPECT_EQ(broken.err.find("vrel: user-level settings file at " + path + " is malformed: "), 0U) << broken.err;
  EXPECT_NE(broken.err.find("vrel: repo-level settings file at " + path + " is malformed: "), std::string::npos);
}

TEST_F(SettingsDiscovery, RelativeWorkingDirectoryIsResolvedAgainstTheProcess) {
  tree.write("work/.vrel/settings.json", R"({"bash": {"block_cd": "never"}})");
  tree.mkdir("work/sub");
  // The process's folder is restored before any assertion, since a failing ASSERT would return
  // early and leave later tests in the wrong folder.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(tree.path("work"));
  const auto result = discover("sub");
  std::filesystem::current_path(old);
  ASSERT_TRUE(result.config.has_value());
  EXPECT_EQ(result.config->block_cd, BlockCd::Off);
}

TEST_F(SettingsDiscovery, WithoutHomeOnlyTheRepositoryCounts) {
  tree.write("home/.vrel/settings.json", R"({"bash": {"block_cd": "always"}})");
  // With home unset the user file is not looked for, so its always setting is never seen.
  home.reset();
  tree.mkdir("work");
  EXPECT_FALSE(discover(tree.path("work")).config.has_value());
}

}  // namespace
}  // namespace repo_vrel_config
