/*
 * Checks how bad_commands and bad_pipelines rules are read from JSON and how their patterns
 * compile. parse_bad_command_rule, parse_argument_matcher and parse_bad_pipeline_rule each stop at
 * the first failing check in a fixed order and return its message, while wrong types in optional
 * fields fall back to defaults. deserialize_bad_commands and deserialize_bad_pipelines drop bad
 * elements with a note. Globs are translated to regular expressions by glob_to_regex and compiled
 * by compile_match_pattern to match whole texts regardless of case. CompiledPattern must give the
 * same answers and errors as that engine path.
 */
#include "repo_vrel_config/rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repo_vrel_config/match_pattern.hpp"

namespace repo_vrel_config {
namespace {

using Json = nlohmann::json;

// One element given as JSON text, with the exact error it must produce.
struct ErrorCase {
  const char* element;   // JSON text of one bad_commands element
  const char* expected;  // the error text
};

// The checks run in this order: object shape, the match and replacement strings, match_mode,
// through_wrappers, arguments, and last the program pattern's compile. match_mode names are exact,
// while wrapper names are lower-cased but not trimmed, so "DOAS" is reported as "doas" and " sudo"
// is refused.
TEST(BadCommandRuleParse, RefusesWithTheFirstFailingCheck) {
  const ErrorCase cases[] = {
      {R"(["rm"])", "bad_commands entry is not a JSON object"},
      {R"({"replacement": "x"})", "bad_commands entry missing required string field \"match\""},
      {R"({"match": 3, "replacement": "x"})", "bad_commands entry missing required string field \"match\""},
      {R"({"match": "rm"})", "bad_commands entry missing required string field \"replacement\""},
      {R"({"match": "rm", "replacement": null})",
       "bad_commands entry missing required string field \"replacement\""},
      {R"({"match": "rm", "replacement": "x", "match_mode": "Regex"})",
       "bad_commands entry has unknown match_mode \"Regex\"; expected \"glob\" or \"regex\""},
      // match_mode comes before the wrappers, the wrappers before the arguments.
      {R"({"match": "rm", "replacement": "x", "match_mode": "re", "through_wrappers": 1})",
       "bad_commands entry has unknown match_mode \"re\"; expected \"glob\" or \"regex\""},
      {R"({"match": "rm", "replacement": "x", "through_wrappers": null, "arguments": {}})",
       "through_wrappers must be an array"},
      {R"({"match": "rm", "replacement": "x", "through_wrappers": "sudo"})", "through_wrappers must be an array"},
      {R"({"match": "rm", "replacement": "x", "through_wrappers": [" sudo"]})",
       "unsupported through_wrappers entry \" sudo\"; expected sudo, env, command, or exec"},
      {R"({"match": "rm", "replacement": "x", "through_wrappers": ["DOAS"]})",
       "unsupported through_wrappers entry \"doas\"; expected sudo, env, command, or exec"},
      // A non-string anywhere wins over an unsupported string before it.
      {R"({"match": "rm", "replacement": "x", "through_wrappers": ["doas", 1]})",
       "through_wrappers entries must be strings"},
      {R"({"match": "rm", "replacement": "x", "arguments": null})", "arguments must be a JSON object"},
      {R"({"match": "rm", "replacement": "x", "arguments": {}})",
       "arguments must contain at least one non-empty predicate"},
      {R"({"match": "rm", "replacement": "x", "arguments": {"any": []}})",
       "arguments must contain at least one non-empty predicate"},
      // The program pattern's compile error is returned bare.
      {R"({"match": "a]", "replacement": "x"})", "unmatched ']' in glob pattern"},
      {R"({"match": "[ab", "replacement": "x"})", "unmatched '[' in glob pattern"},
      // The arguments are checked before the program pattern compiles.
      {R"({"match": "[ab", "replacement": "x", "arguments": {"x": 1}})", "arguments has unknown field \"x\""},
  };
  for (const auto& c : cases) {
    // The second argument becomes the rule's index, as the next test shows.
    const auto rule = parse_bad_command_rule(Json::parse(c.element), 0);
    ASSERT_FALSE(rule.has_value()) << c.element;
    EXPECT_EQ(rule.error(), c.expected) << c.element;
  }
}

// Regex mode hands the pattern to the engine and passes its error text through, here for an
// unclosed group.
TEST(BadCommandRuleParse, RegexCompileErrorIsTheEngineText) {
  const auto rule = parse_bad_command_rule(Json::parse(R"({"match": "(", "match_mode": "regex", "replacement": "x"})"), 0);
  ASSERT_FALSE(rule.has_value());
  EXPECT_NE(rule.error().find("missing )"), std::string::npos) << rule.error();
}

// The pattern is kept untrimmed and in its given case, and an empty id still counts as set.
// Non-string passthrough prefixes are dropped, wrapper names are lower-cased with repeats kept,
// and source stays empty.
TEST(BadCommandRuleParse, ReadsEveryFieldAndToleratesWrongOptionalTypes) {
  const auto rule = parse_bad_command_rule(Json::parse(R"({
      "match": " Rm ", "replacement": "trash", "reason": "no", "id": "",
      "match_mode": "regex", "passthrough_prefixes": ["git status", 3, "x"],
      "allow_override": true, "through_wrappers": ["SUDO", "env", "sudo"],
      "arguments": {"any_of": [{"any": ["-f"]}]}, "unknown": [1]})"),
                                           7);
  ASSERT_TRUE(rule.has_value()) << rule.error();
  EXPECT_EQ(rule->pattern, " Rm ");
  EXPECT_EQ(rule->replacement, "trash");
  EXPECT_EQ(rule->reason, "no");
  ASSERT_TRUE(rule->id.has_value());
  EXPECT_EQ(*rule->id, "");
  EXPECT_EQ(rule->match_mode, MatchMode::Regex);
  EXPECT_EQ(rule->passthrough_prefixes, (std::vector<std::string>{"git status", "x"}));
  EXPECT_TRUE(rule->allow_override);
  EXPECT_EQ(rule->through_wrappers, (std::vector<std::string>{"sudo", "env", "sudo"}));
  ASSERT_TRUE(rule->arguments.has_value());
  ASSERT_EQ(rule->arguments->any_of.size(), 1U);
  EXPECT_EQ(rule->arguments->any_of[0].any[0].pattern, "-f");
  EXPECT_EQ(rule->index, 7U);
  EXPECT_FALSE(rule->source.file.has_value());
  EXPECT_FALSE(rule->source.layer.has_value());

  // Wrong types in optional fields are not errors: each falls back to its default. A non-string
  // match_mode means glob, whereas an unknown string is refused.
  const auto loose = parse_bad_command_rule(Json::parse(R"({
      "match": "", "replacement": "", "reason": 1, "id": 2, "match_mode": true,
      "passthrough_prefixes": "git", "allow_override": "yes"})"),
                                            0);
  ASSERT_TRUE(loose.has_value()) << loose.error();
  EXPECT_EQ(loose->reason, "");
  EXPECT_FALSE(loose->id.has_value());
  EXPECT_EQ(loose->match_mode, MatchMode::Glob);
  EXPECT_TRUE(loose->passthrough_prefixes.empty());
  EXPECT_FALSE(loose->allow_override);
  EXPECT_FALSE(loose->arguments.has_value());
}

// Unknown keys are named, and pattern entries may be a string or an object with match and
// match_mode. A list entry's compile error names the list and the pattern, and all pattern lists
// are checked before the short flags.
TEST(ArgumentMatcherParse, RefusesWithItsMessages) {
  const ErrorCase cases[] = {
      {R"([])", "arguments must be a JSON object"},
      {R"({"x": [], "flags": []})", "arguments has unknown field \"flags\""},
      {R"({"any_of": {}})", "arguments.any_of must be an array"},
      {R"({"any_of": [{}]})", "arguments must contain at least one non-empty predicate"},
      {R"({"prefix": null})", "arguments.prefix must be an array"},
      {R"({"none": "x"})", "arguments.none must be an array"},
      {R"({"any": [{"match": "x", "flags": 1}]})", "arguments.any pattern has unknown field \"flags\""},
      {R"({"any": [{"match_mode": "glob"}]})", "arguments.any pattern missing required string field \"match\""},
      {R"({"all": [{"match": "x", "match_mode": "GLOB"}]})",
       "arguments.all has unknown match_mode \"GLOB\"; expected \"glob\" or \"regex\""},
      {R"({"ordered": [1]})", "arguments.ordered pattern must be a string or JSON object"},
      {R"({"contiguous": ["a]"]})", "arguments.contiguous has invalid pattern \"a]\": unmatched ']' in glob pattern"},
      // Pattern lists are checked before the short flags.
      {R"({"short_flags_any": 1, "prefix": [2]})", "arguments.prefix pattern must be a string or JSON object"},
      {R"({"short_flags_any": "r"})", "arguments.short_flags_any must be an array"},
      {R"({"short_flags_all": [1]})", "arguments.short_flags_all entries must be strings"},
      {R"({"short_flags_any": [""]})", "arguments.short_flags_any entries must be one flag character"},
      {R"({"short_flags_any": ["rf"]})",
       "arguments.short_flags_any entry \"rf\" must be one flag character without '-'"},
      {R"({"short_flags_all": ["-"]})", "arguments.short_flags_all entry \"-\" must be one flag character without '-'"},
  };
  for (const auto& c : cases) {
    const auto matcher = parse_argument_matcher(Json::parse(c.element), 0);
    ASSERT_FALSE(matcher.has_value()) << c.element;
    EXPECT_EQ(matcher.error(), c.expected) << c.element;
  }
}

// A pattern object's non-string match_mode falls back to glob. A short flag is one code point, so
// the two-byte "é" is accepted and stored as a single char32_t.
TEST(ArgumentMatcherParse, ReadsPatternsFlagsAndNesting) {
  const auto matcher = parse_argument_matcher(Json::parse(R"({
      "prefix": ["push", {"match": "--force.*", "match_mode": "regex"}, {"match": "x", "match_mode": 5}],
      "short_flags_any": ["r", "f", "é"], "short_flags_all": ["9"]})"),
                                              0);
  ASSERT_TRUE(matcher.has_value()) << matcher.error();
  ASSERT_EQ(matcher->prefix.size(), 3U);
  EXPECT_EQ(matcher->prefix[0].match_mode, MatchMode::Glob);
  EXPECT_EQ(matcher->prefix[1].match_mode, MatchMode::Regex);
  EXPECT_EQ(matcher->prefix[1].pattern, "--force.*");
  EXPECT_EQ(matcher->prefix[2].match_mode, MatchMode::Glob);
  EXPECT_EQ(matcher->short_flags_any, (std::vector<char32_t>{U'r', U'f', U'é'}));
  EXPECT_EQ(matcher->short_flags_all, (std::vector<char32_t>{U'9'}));
}

// {"any_of": [ ... {"any": ["x"]} ... ]} with `levels` nested any_of objects below the top.
Json nested_any_of(int levels) {
  // With levels 0 this is the bare any predicate; each loop pass wraps the previous object as the
  // single element of a new any_of.
  Json inner = Json::parse(R"({"any": ["x"]})");
  for (int i = 0; i < levels; ++i) inner = Json{{"any_of", Json::array({inner})}};
  return inner;
}

// Eight nested any_of levels below the top are accepted and nine are refused.
TEST(ArgumentMatcherParse, AnyOfNestsEightLevelsBelowTheTop) {
  EXPECT_TRUE(parse_argument_matcher(nested_any_of(8), 0).has_value());
  const auto deep = parse_argument_matcher(nested_any_of(9), 0);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "arguments.any_of nesting exceeds 8 levels");
}

// Each stage is checked in turn, with its index named in shape, match_mode and pattern errors. The
// count of at least two stages and the replacement come after, so a missing replacement is only
// reported once every stage passes.
TEST(BadPipelineRuleParse, RefusesWithTheFirstFailingCheck) {
  const ErrorCase cases[] = {
      {R"("x")", "bad_pipelines entry is not a JSON object"},
      {R"({"stages": {}, "replacement": "x"})", "bad_pipelines entry missing required array field \"stages\""},
      {R"({"stages": [{"match": "curl"}], "replacement": "x"})", "bad_pipelines entry must contain at least two stages"},
      // Stage errors come before the count and the replacement.
      {R"({"stages": [{"match": "curl"}, {"mtch": "sh"}]})",
       "bad_pipelines stage 1 missing required string field \"match\""},
      {R"({"stages": ["curl", "sh"]})", "bad_pipelines stage 0 must be a JSON object"},
      {R"({"stages": [{"match": "curl", "match_mode": "x"}, {"match": "sh"}]})",
       "bad_pipelines stage 0 has unknown match_mode \"x\"; expected \"glob\" or \"regex\""},
      {R"({"stages": [{"match": "curl"}, {"match": "[sh"}]})",
       "bad_pipelines stage 1 has invalid pattern \"[sh\": unmatched '[' in glob pattern"},
      // A wrapper or arguments error in a stage does not name the stage.
      {R"({"stages": [{"match": "curl", "through_wrappers": ["doas"]}, {"match": "sh"}]})",
       "unsupported through_wrappers entry \"doas\"; expected sudo, env, command, or exec"},
      {R"({"stages": [{"match": "curl", "arguments": {"any": 1}}, {"match": "sh"}]})", "arguments.any must be an array"},
      {R"({"stages": [{"match": "curl"}, {"match": "sh"}], "replacement": 1})",
       "bad_pipelines entry missing required string field \"replacement\""},
  };
  for (const auto& c : cases) {
    const auto rule = parse_bad_pipeline_rule(Json::parse(c.element));
    ASSERT_FALSE(rule.has_value()) << c.element;
    EXPECT_EQ(rule.error(), c.expected) << c.element;
  }
}

// Stage wrappers are lower-cased, unknown stage keys are ignored, and a non-string id leaves the
// id unset.
TEST(BadPipelineRuleParse, ReadsStagesAndOptionalFields) {
  const auto rule = parse_bad_pipeline_rule(Json::parse(R"({
      "stages": [{"match": "curl", "through_wrappers": ["Sudo"], "other": 1},
                 {"match": "(ba)?sh", "match_mode": "regex", "arguments": {"none": ["-n"]}}],
      "replacement": "download first", "id": 5, "reason": "piping", "allow_override": true})"));
  ASSERT_TRUE(rule.has_value()) << rule.error();
  ASSERT_EQ(rule->stages.size(), 2U);
  EXPECT_EQ(rule->stages[0].through_wrappers, (std::vector<std::string>{"sudo"}));
  EXPECT_EQ(rule->stages[1].match_mode, MatchMode::Regex);
  ASSERT_TRUE(rule->stages[1].arguments.has_value());
  EXPECT_EQ(rule->replacement, "download first");
  EXPECT_FALSE(rule->id.has_value());
  EXPECT_EQ(rule->reason, "piping");
  EXPECT_TRUE(rule->allow_override);
}

// The first element lacks a replacement and is dropped with a note. The survivors keep their place
// in the input array, 1 and 2, as their index.
TEST(DeserializeRules, DropsInvalidElementsWithANoteAndKeepsIndexes) {
  testing::internal::CaptureStderr();
  const auto rules = deserialize_bad_commands(Json::parse(R"([
      {"match": "rm"}, {"match": "a", "replacement": "x"}, {"match": "b", "replacement": "y"}])"));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rules.has_value());
  ASSERT_EQ(rules->size(), 2U);
  EXPECT_EQ((*rules)[0].index, 1U);
  EXPECT_EQ((*rules)[1].index, 2U);
  EXPECT_EQ(err,
            "vrel: skipping malformed bad_commands rule: bad_commands entry missing required string field "
            "\"replacement\"; ignoring\n");

  testing::internal::CaptureStderr();
  const auto pipelines = deserialize_bad_pipelines(Json::parse(R"([1])"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vrel: skipping malformed bad_pipelines rule: bad_pipelines entry is not a JSON object; ignoring\n");
  ASSERT_TRUE(pipelines.has_value());
  EXPECT_TRUE(pipelines->empty());

  // Input that is not an array, here null or an object, is refused as a whole.
  EXPECT_FALSE(deserialize_bad_commands(Json(nullptr)).has_value());
  EXPECT_FALSE(deserialize_bad_pipelines(Json::object()).has_value());
}

struct GlobCase {
  const char* glob;
  const char* regex;
};

// * becomes .*, ? becomes ., and regex metacharacters and backslash are escaped. [! opens a
// negated class, and characters inside brackets are copied as they are.
TEST(GlobTranslation, TranslatesCharacterByCharacter) {
  const GlobCase cases[] = {
      {"git*", "git.*"},
      {"a?b", "a.b"},
      {"a.b", "a\\.b"},
      {"[!x]y", "[^x]y"},
      {"[a-z]*", "[a-z].*"},
      {"[*?.]", "[*?.]"},
      {"c:\\x", "c:\\\\x"},
      {"+^$(){}|", "\\+\\^\\$\\(\\)\\{\\}\\|"},
      {"é*", "é.*"},
  };
  for (const auto& c : cases) {
    const auto regex = glob_to_regex(c.glob);
    ASSERT_TRUE(regex.has_value()) << c.glob;
    EXPECT_EQ(*regex, c.regex) << c.glob;
  }
  // Unbalanced brackets are refused, and [[a] counts as an unmatched '['.
  EXPECT_EQ(glob_to_regex("a]").error(), "unmatched ']' in glob pattern");
  EXPECT_EQ(glob_to_regex("[ab").error(), "unmatched '[' in glob pattern");
  EXPECT_EQ(glob_to_regex("[[a]").error(), "unmatched '[' in glob pattern");
}

struct MatchCase {
  const char* pattern;
  MatchMode mode;
  const char* text;
  bool matches;
};

// Every compiled pattern is anchored at both ends and ignores case, so git* rejects xgit. In glob
// mode | is a literal, and an empty glob matches only empty text.
TEST(CompileMatchPattern, MatchesWholeTextIgnoringCase) {
  const MatchCase cases[] = {
      {"git*", MatchMode::Glob, "GIT-LFS", true},
      {"git*", MatchMode::Glob, "xgit", false},
      {"a.b", MatchMode::Glob, "A.B", true},
      {"a.b", MatchMode::Glob, "axb", false},
      {"[!x]y", MatchMode::Glob, "zy", true},
      {"[!x]y", MatchMode::Glob, "xy", false},
      {"a\\b", MatchMode::Glob, "a\\b", true},
      {"a\\b", MatchMode::Glob, "ab", false},
      {"rm|unlink", MatchMode::Regex, "rm", true},
      {"rm|unlink", MatchMode::Regex, "UNLINK", true},
      {"rm|unlink", MatchMode::Regex, "rm2", false},
      {"rm|unlink", MatchMode::Glob, "rm|unlink", true},
      {"rm|unlink", MatchMode::Glob, "rm", false},
      {"", MatchMode::Glob, "", true},
      {"", MatchMode::Glob, "x", false},
  };
  for (const auto& c : cases) {
    const auto compiled = compile_match_pattern(c.pattern, c.mode);
    ASSERT_TRUE(compiled.has_value()) << c.pattern;
    EXPECT_EQ(pattern_matches(**compiled, c.text), c.matches) << c.pattern << " vs " << c.text;
  }
  // The engine's pattern text shows the wrapping: a case-insensitive flag and anchors around a
  // non-capturing group.
  EXPECT_EQ((*compile_match_pattern("git*", MatchMode::Glob))->pattern(), "(?i)^(?:git.*)$");
  EXPECT_EQ((*compile_match_pattern("[!x]y", MatchMode::Glob))->pattern(), "(?i)^(?:[^x]y)$");
}

// The engine-free path for plain globs must agree with the compiled form on every text,
// including the ones it hands to the engine (non-ASCII letters that fold to ASCII ones,
// line feeds, very long texts).
TEST(CompiledPattern, AgreesWithTheEngine) {
  // long_text is curl followed by 5000 x's, so it starts like a match for the curl-like patterns
  // but runs long. "\xff" is a lone byte that is not valid UTF-8.
  const std::string long_text = "curl" + std::string(5000, 'x');
  const std::vector<std::string> patterns = {
      "curl", "CURL", "cu?l", "cu*", "*rl", "*", "**", "", "?", "a*a*a", "*a*a", "a*b*c", "git*push*--force",
      "a\\b", "k", "s*", "x.y", "(x)", "a+b", "^a$", "{a}", "a|b", "*x*", "c*l" + std::string(300, 'x'),
      "?*", "*?", "a**b", "\t*",
  };
  const std::vector<std::string> texts = {
      "curl", "CuRl", "cURL", "curl2", "cur", "", "a", "aa", "aaa", "aba", "abab", "ab", "abc", "aXbYc", "acb",
      "git push origin --force", "git push --force x", "a\\b", "x.y", "xzy", "(x)", "a+b", "^a$", "{a}", "a|b",
      "K", "\u212a", "\u017f", "s\u017f", "S", "cu\nl", "cu\nrl", "a\nb", long_text, "\t", "\tx", "\xff",
  };
  // Every pattern is tried against every text, comparing CompiledPattern::matches with
  // pattern_matches on the engine's compiled form.
  for (const std::string& pattern : patterns) {
    const auto ours = CompiledPattern::compile(pattern, MatchMode::Glob);
    const auto engine = compile_match_pattern(pattern, MatchMode::Glob);
    ASSERT_TRUE(ours.has_value()) << pattern;
    ASSERT_TRUE(engine.has_value()) << pattern;
    for (const std::string& text : texts) {
      EXPECT_EQ(ours->matches(text), pattern_matches(**engine, text)) << pattern << " vs " << text;
    }
  }
}

// Both paths must refuse the same patterns with the same error text and print nothing. (a)\1 is a
// backreference, which the engine refuses.
TEST(CompiledPattern, RefusesWhatTheEngineRefuses) {
  struct Case {
    std::string pattern;
    MatchMode mode;
  };
  const Case cases[] = {
      {"[a", MatchMode::Glob}, {"a]", MatchMode::Glob}, {"(?P<", MatchMode::Regex}, {"(a)\\1", MatchMode::Regex},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const auto ours = CompiledPattern::compile(c.pattern, c.mode);
    const auto engine = compile_match_pattern(c.pattern, c.mode);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(ours.has_value()) << c.pattern;
    ASSERT_FALSE(engine.has_value()) << c.pattern;
    EXPECT_EQ(ours.error(), engine.error());
  }
  // In regex mode | is alternation, so UNLINK matches and the literal text rm|unlink does not.
  const auto regex = CompiledPattern::compile("rm|unlink", MatchMode::Regex);
  ASSERT_TRUE(regex.has_value());
  EXPECT_TRUE(regex->matches("UNLINK"));
  EXPECT_FALSE(regex->matches("rm|unlink"));
}

// Engine errors come back as values, and nothing is written to standard error.
TEST(CompileMatchPattern, ReportsEngineErrorsWithoutPrinting) {
  testing::internal::CaptureStderr();
  const auto bad = compile_match_pattern("(?P<", MatchMode::Regex);
  const auto backref = compile_match_pattern("(a)\\1", MatchMode::Regex);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().empty());
  ASSERT_FALSE(backref.has_value());  // RE2 has no backreferences: refused, never slow
}

}  // namespace
}  // namespace repo_vrel_config
