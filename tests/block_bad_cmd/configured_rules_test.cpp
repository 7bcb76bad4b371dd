/*
 * Checks the configured bad-command rules. Statement rules parsed from JSON are run on a
 * statement's shell words through evaluate_structured_rules, pipeline rules on raw command text
 * through evaluate_pipeline_rules, and the argument predicates and deny-message builder are also
 * tested on their own. Each check fills a CommandEvaluation: tests compare the returned denial
 * text with the provenance, log lines and override records it leaves. The fixture keeps both
 * override variables unset, and a test that wants an override sets one with a narrower ScopedEnv
 * before calling env_override, which reads the environment at call time.
 */
#include "block_bad_cmd/configured_rules.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "block_bad_cmd_io/override.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "support/scoped_env.hpp"

namespace block_bad_cmd {
namespace {

using Json = nlohmann::json;
using repo_vrel_config::BadCommandRule;
using repo_vrel_config::BadPipelineRule;
using test_support::ScopedEnv;

// Parses one statement rule; the index is handed to the parser and comes back as the provenance's
// source_index (4 gives 4U below). A parse failure is recorded as a nonfatal failure with the
// parser's error, and a default rule is returned so the test keeps running.
BadCommandRule command_rule(const std::string& json, std::size_t index = 0) {
  auto rule = repo_vrel_config::parse_bad_command_rule(Json::parse(json), index);
  EXPECT_TRUE(rule.has_value()) << json << ": " << rule.error();
  return rule ? *rule : BadCommandRule{};
}

// Same as command_rule for a pipeline rule, which takes no index.
BadPipelineRule pipeline_rule(const std::string& json) {
  auto rule = repo_vrel_config::parse_bad_pipeline_rule(Json::parse(json));
  EXPECT_TRUE(rule.has_value()) << json << ": " << rule.error();
  return rule ? *rule : BadPipelineRule{};
}

// The override as the road reads it, from the environment the test sets.
block_bad_cmd_io::OverrideRequest env_override() {
  // Both variables are read when this is called, so an override set by a ScopedEnv earlier in the
  // same scope is seen; getenv yields null for an unset variable.
  return block_bad_cmd_io::OverrideRequest::from_values(std::getenv("VREL_BAD_CMD_OVERRIDE"),
                                                        std::getenv("VREL_SESSION_ID"));
}

// Every test runs without an override variable and with no hook log to write to: the
// rules hand their override records up with the evaluation.
class ConfiguredRules : public testing::Test {
 protected:
  // Held for the whole test, so neither variable is set unless a test sets one itself.
  ScopedEnv no_override{"VREL_BAD_CMD_OVERRIDE", std::nullopt};
  ScopedEnv no_session{"VREL_SESSION_ID", std::nullopt};

  // Splits the statement into shell words first, so quoting is removed before any rule sees it;
  // returns the denial text, or nullopt when the statement passes.
  std::optional<std::string> check(const std::string& statement, const std::vector<BadCommandRule>& rules,
                                   CommandEvaluation& evaluation) {
    return evaluate_structured_rules(block_bad_cmd_shell::command_words(statement), rules, env_override(), evaluation);
  }
};

// Each case pairs a rule with a statement and whether it must be denied.
TEST_F(ConfiguredRules, StatementCheckSeesThroughWrappersAsRulesAsk) {
  struct Case {
    const char* rule;
    const char* statement;
    bool denied;
  };
  // Cases to note: `sudo` is looked through only when the rule lists it, while `env` is looked
  // through either way. A bare `sudo -u` has no command behind it. `kavna cargo` is judged as
  // `cargo`. `/bin/Rm.exe` matches "RM" because path, suffix and case are ignored. `prefix` needs
  // the words at the start and `ordered` only in order. Short flags are found inside bundles like
  // `-rf` but never in `--force`. A regex must cover the whole name, so `zsh` misses.
  const Case cases[] = {
      {R"({"match": "rm", "replacement": "trash", "through_wrappers": ["sudo"]})", "sudo -u root rm -rf x", true},
      {R"({"match": "rm", "replacement": "trash"})", "sudo -u root rm -rf x", false},
      {R"({"match": "rm", "replacement": "trash"})", "env FOO=1 rm x", true},
      {R"({"match": "rm", "replacement": "trash", "through_wrappers": ["sudo"]})", "env FOO=1 rm x", true},
      {R"({"match": "rm", "replacement": "trash", "through_wrappers": ["sudo"]})", "sudo sudo rm x", true},
      {R"({"match": "rm", "replacement": "trash", "through_wrappers": ["sudo"]})", "sudo -u", false},
      {R"({"match": "cargo", "replacement": "x"})", "kavna cargo build", true},
      {R"({"match": "kavna", "replacement": "x"})", "kavna cargo build", false},
      {R"({"match": "RM", "replacement": "x"})", "/bin/Rm.exe x", true},
      {R"({"match": "git", "replacement": "x", "arguments": {"prefix": ["push", "--force"]}})",
       "git push --force origin", true},
      {R"({"match": "git", "replacement": "x", "arguments": {"prefix": ["push", "--force"]}})",
       "git origin push --force", false},
      {R"({"match": "git", "replacement": "x", "arguments": {"ordered": ["push", "--force"]}})",
       "git push origin --force", true},
      {R"({"match": "git", "replacement": "x", "arguments": {"ordered": ["push", "--force"]}})", "git --force push",
       false},
      {R"({"match": "rm", "replacement": "x", "arguments": {"short_flags_any": ["f"]}})", "rm -rf x", true},
      {R"({"match": "rm", "replacement": "x", "arguments": {"short_flags_any": ["f"]}})", "rm -fr x", true},
      {R"({"match": "rm", "replacement": "x", "arguments": {"short_flags_any": ["f"]}})", "rm --force x", false},
      {R"({"match": "rm", "replacement": "x", "arguments": {"short_flags_all": ["r", "f"]}})", "rm -r -f x", true},
      {R"({"match": "rm", "replacement": "x", "arguments": {"short_flags_all": ["r", "f"]}})", "rm -r x", false},
      {R"({"match": "(ba)?sh", "match_mode": "regex", "replacement": "x"})", "BASH -c ls", true},
      {R"({"match": "(ba)?sh", "match_mode": "regex", "replacement": "x"})", "zsh", false},
  };
  // Reused across every case; each answer must equal the one from a fresh evaluation, and
  // afterwards it must hold a pattern cache.
  CommandEvaluation shared;  // one evaluation's pattern cache gives the same answers
  for (const auto& c : cases) {
    CommandEvaluation evaluation;
    const auto denial = check(c.statement, {command_rule(c.rule)}, evaluation);
    EXPECT_EQ(denial.has_value(), c.denied) << c.rule << " / " << c.statement;
    // Provenance is filled exactly when a denial is returned; the denial itself comes back only as
    // the return value, never in evaluation.denial.
    EXPECT_EQ(evaluation.provenance.has_value(), c.denied) << c.statement;
    EXPECT_FALSE(evaluation.denial.has_value());
    EXPECT_EQ(check(c.statement, {command_rule(c.rule)}, shared), denial) << c.statement;
  }
  EXPECT_NE(shared.pattern_cache, nullptr);
}

TEST_F(ConfiguredRules, DenialTextAndProvenance) {
  // The glob "r*" matches `rm`, and the index 4 given here is the source_index checked below.
  BadCommandRule rule = command_rule(R"({"match": "r*", "replacement": "trash", "id": "no-rm",
      "through_wrappers": ["sudo"]})",
                                     4);
  // Source file and layer are set after parsing; a rule parsed from JSON alone has no source, as
  // the second check shows.
  rule.source.file = "/p/.vrel/settings.json";
  rule.source.layer = "repo";
  CommandEvaluation evaluation;
  // The quoted `'RM'` keeps its case as matched_token, while the message and normalized_program
  // use the lowercase program name.
  const auto denial = check("sudo 'RM' -rf x", {rule}, evaluation);
  ASSERT_TRUE(denial.has_value());
  EXPECT_EQ(*denial, "`rm` is a blocked command. Use `trash` instead.");
  ASSERT_TRUE(evaluation.provenance.has_value());
  const DenialProvenance& p = *evaluation.provenance;
  EXPECT_EQ(p.matched_token, "RM");
  EXPECT_EQ(p.normalized_program, "rm");
  EXPECT_EQ(p.rule_id, "no-rm");
  EXPECT_EQ(p.rule_match, "r*");
  EXPECT_EQ(p.match_mode, repo_vrel_config::MatchMode::Glob);
  ASSERT_TRUE(p.source.has_value());
  EXPECT_EQ(p.source->file, "/p/.vrel/settings.json");
  EXPECT_EQ(p.source->layer, "repo");
  EXPECT_EQ(p.source_index, 4U);

  // The first denying rule wins; its own reason replaces the default one.
  CommandEvaluation second;
  // `cp` misses and the `git` rule denies first, so the match-all rule after it is never reached.
  // The rule's reason "Use jj." takes the place of the default "`git` is a blocked command." text.
  const auto first = check("git push", {command_rule(R"({"match": "cp", "replacement": "x"})"),
                                        command_rule(R"({"match": "git", "replacement": "jj", "reason": "Use jj."})"),
                                        command_rule(R"({"match": "*", "replacement": "y"})")},
                           second);
  EXPECT_EQ(first, "Use jj. Use `jj` instead.");
  EXPECT_FALSE(second.provenance->source.has_value());
}

// A passthrough prefix lets a statement through even under a match-all rule, and logs one
// BAD_CMD_PASSTHROUGH line.
TEST_F(ConfiguredRules, PassthroughPrefixesLetTheirProgramsThrough) {
  const std::vector<BadCommandRule> rules = {
      command_rule(R"({"match": "*", "replacement": "x", "passthrough_prefixes": ["tap", "[bad"]})")};
  CommandEvaluation evaluation;
  EXPECT_FALSE(check("tap 'a b'", rules, evaluation).has_value());
  ASSERT_EQ(evaluation.logs.size(), 1U);
  // The logged command is the words rejoined with spaces, so `'a b'` appears unquoted.
  EXPECT_EQ(evaluation.logs[0], R"(BAD_CMD_PASSTHROUGH rule=* prefix="tap" matched_token="tap" command="tap a b")");
  // A prefix that does not compile is compared as text.
  EXPECT_FALSE(check("[BAD x", rules, evaluation).has_value());
  // "[bad" is not a valid glob, so it is compared as text, ignoring case, and matches "[BAD".
  EXPECT_EQ(evaluation.logs.back(), R"(BAD_CMD_PASSTHROUGH rule=* prefix="[bad" matched_token="[bad" command="[BAD x")");
  EXPECT_TRUE(check("ls", rules, evaluation).has_value());
  // `ls` has no prefix and is denied, and the denial adds no log line, so the count stays at two.
  EXPECT_EQ(evaluation.logs.size(), 2U);
}

// This overload takes the statement as written and as it will run; passthrough prefixes are
// checked on the written form and every other rule on the judged one.
TEST_F(ConfiguredRules, PassthroughReadsTheStatementAsWrittenAndTheRestTheCommandItRuns) {
  const std::vector<BadCommandRule> rules = {
      command_rule(R"({"match": "*", "replacement": "x", "passthrough_prefixes": ["tap"]})"),
      command_rule(R"({"match": "curl", "replacement": "fetch"})")};
  const auto written = block_bad_cmd_shell::command_words("tap ls -la");
  const auto judged = block_bad_cmd_shell::command_words("ls -la");

  // The rule that passes `tap` through judges the statement in neither form.
  CommandEvaluation passed;
  // The written form starts with `tap`, so the match-all rule lets it through and logs the written
  // text.
  EXPECT_FALSE(evaluate_structured_rules(written, judged, rules, env_override(), passed).has_value());
  EXPECT_EQ(passed.logs,
            std::vector<std::string>{R"(BAD_CMD_PASSTHROUGH rule=* prefix="tap" matched_token="tap" command="tap ls -la")"});

  // Other rules still meet the command behind the prefix.
  CommandEvaluation denied;
  // The `curl` rule judges the words behind `tap` and names `curl` as the matched token.
  EXPECT_EQ(evaluate_structured_rules(block_bad_cmd_shell::command_words("tap curl x"),
                                      block_bad_cmd_shell::command_words("curl x"), rules, env_override(),
                                      denied),
            "`curl` is a blocked command. Use `fetch` instead.");
  EXPECT_EQ(denied.provenance->matched_token, "curl");

  // A passthrough prefix that names the command behind the prefix does not let it through.
  CommandEvaluation behind;
  // The prefix "ls" matches only the judged form, not the written `tap`, so the match-all rule
  // still denies.
  EXPECT_TRUE(evaluate_structured_rules(
                  written, judged,
                  {command_rule(R"({"match": "*", "replacement": "x", "passthrough_prefixes": ["ls"]})")}, env_override(),
                  behind)
                  .has_value());

  // The toolchain word is dropped from what is judged.
  CommandEvaluation kavna;
  // The judged words `kavna ls` are read as `ls`, so a rule on `kavna` finds nothing.
  EXPECT_FALSE(evaluate_structured_rules(block_bad_cmd_shell::command_words("tap kavna ls"),
                                         block_bad_cmd_shell::command_words("kavna ls"),
                                         {command_rule(R"({"match": "kavna", "replacement": "x"})")}, env_override(),
                                         kavna)
                   .has_value());
}

// Only a rule with both an id and allow_override gets the bypass hint that names its id.
TEST_F(ConfiguredRules, OverrideLiftsOneOverridableRule) {
  const std::vector<BadCommandRule> rules = {
      command_rule(R"({"match": "rm", "replacement": "trash", "id": "no-rm", "allow_override": true})")};
  const std::string hint =
      "`rm` is a blocked command. Use `trash` instead. To intentionally bypass this rule for this one command, set "
      "the real environment variable VREL_BAD_CMD_OVERRIDE=\"no-rm:<your reason for needing the raw command>\" for "
      "this tool call (not text prepended to the command itself) and re-run the exact same command unchanged.";
  {
    CommandEvaluation evaluation;
    EXPECT_EQ(check("rm x", rules, evaluation), hint);
  }
  {
    // The reason is trimmed of outer spaces; its inner quotes are escaped both in the log line and
    // in the JSON record.
    ScopedEnv override_set("VREL_BAD_CMD_OVERRIDE", "no-rm: cleaning \"tmp\" ");
    CommandEvaluation evaluation;
    EXPECT_FALSE(check("rm x", rules, evaluation).has_value());
    ASSERT_EQ(evaluation.logs.size(), 1U);
    EXPECT_EQ(evaluation.logs[0], R"(BAD_CMD_OVERRIDE accepted rule=no-rm reason="cleaning \"tmp\"" command="rm x")");
    EXPECT_EQ(evaluation.override_records,
              std::vector<std::string>{
                  R"({"accepted":true,"event":"bad_cmd_override","reason":"cleaning \"tmp\"","rule_id":"no-rm"})"});
  }
  {
    // An override naming another id is rejected: the denial and hint stand, and the record carries
    // the attempted id and "id_mismatch".
    ScopedEnv override_set("VREL_BAD_CMD_OVERRIDE", "other:reason");
    CommandEvaluation evaluation;
    EXPECT_EQ(check("rm x", rules, evaluation), hint);
    EXPECT_EQ(evaluation.override_records,
              std::vector<std::string>{R"({"accepted":false,"attempted_rule_id":"other","event":"bad_cmd_override",)"
                                       R"("rejection_reason":"id_mismatch","rule_id":"no-rm"})"});
  }
  {
    // Without an id a rule can be neither overridden nor hinted at.
    ScopedEnv override_set("VREL_BAD_CMD_OVERRIDE", "rm:reason");
    CommandEvaluation evaluation;
    // With no id the override "rm:reason" is not applied and the message carries no hint.
    EXPECT_EQ(check("rm x", {command_rule(R"({"match": "rm", "replacement": "trash", "allow_override": true})")},
                    evaluation),
              "`rm` is a blocked command. Use `trash` instead.");
  }
}

// None of these returns a denial: no words, no rules, or `env -x rm a` under a match-all rule. No
// log line is written for any of them.
TEST_F(ConfiguredRules, NothingToCheck) {
  CommandEvaluation evaluation;
  EXPECT_FALSE(
      evaluate_structured_rules({}, {command_rule(R"({"match": "*", "replacement": "x"})")}, env_override(), evaluation));
  EXPECT_FALSE(evaluate_structured_rules({"rm"}, {}, env_override(), evaluation));
  EXPECT_FALSE(check("env -x rm a", {command_rule(R"({"match": "*", "replacement": "x"})")}, evaluation));
  EXPECT_TRUE(evaluation.logs.empty());
}

// Wraps a JSON array as the "any" predicate so its patterns can be parsed on their own; yields no
// patterns if parsing fails.
std::vector<repo_vrel_config::MatchPattern> patterns(const std::string& json) {
  auto matcher = repo_vrel_config::parse_argument_matcher(Json{{"any", Json::parse(json)}}, 0);
  EXPECT_TRUE(matcher.has_value()) << json;
  return matcher ? matcher->any : std::vector<repo_vrel_config::MatchPattern>{};
}

TEST(ArgumentMatching, PredicatesHoldAsDefined) {
  struct Case {
    const char* matcher;
    std::vector<std::string> args;
    bool holds;
  };
  // Cases to note: patterns ignore case (`--FORCE`). "all" over no arguments fails even with "*",
  // while "none" over no arguments holds. "contiguous" needs neighbours, while "ordered" allows
  // gaps and repeats. Short flags may be digits or multibyte letters, but `--x` and a lone `-`
  // carry none.
  const Case cases[] = {
      {R"({"any": ["-f", "--force"]})", {"x", "--FORCE"}, true},
      {R"({"any": ["-f"]})", {}, false},
      {R"({"all": ["-r", "-f"]})", {"-f", "-r"}, true},
      {R"({"all": ["-r", "-f"]})", {"-f"}, false},
      {R"({"all": ["*"]})", {}, false},
      {R"({"none": ["--dry-run"]})", {}, true},
      {R"({"none": ["--dry-run"]})", {"x", "--dry-run"}, false},
      {R"({"contiguous": ["reset", "--hard"]})", {"a", "reset", "--hard"}, true},
      {R"({"contiguous": ["reset", "--hard"]})", {"reset", "a", "--hard"}, false},
      {R"({"contiguous": ["reset", "--hard"]})", {"reset"}, false},
      {R"({"ordered": ["a", "b"]})", {"b", "a", "x", "b"}, true},
      {R"({"short_flags_any": ["x"], "short_flags_all": ["9"]})", {"-x9"}, true},
      {R"({"short_flags_any": ["x"]})", {"--x"}, false},
      {R"({"short_flags_any": ["é"]})", {"-é"}, true},
      {R"({"short_flags_any": ["f"]})", {"-", "f"}, false},
      {R"({"any_of": [{"any": ["a"]}, {"any": ["b"]}]})", {"b"}, true},
      {R"({"any_of": [{"any": ["a"]}, {"any": ["b"]}]})", {"c"}, false},
      // Every predicate present must hold.
      {R"({"prefix": ["push"], "none": ["--dry-run"]})", {"push", "--dry-run"}, false},
      {R"({"prefix": ["push"], "any_of": [{"any": ["-f"]}]})", {"push", "-f"}, true},
      {R"({"any": [{"match": "-[a-z]+", "match_mode": "regex"}]})", {"-RF"}, true},
  };
  for (const auto& c : cases) {
    const auto matcher = repo_vrel_config::parse_argument_matcher(Json::parse(c.matcher), 0);
    ASSERT_TRUE(matcher.has_value()) << c.matcher;
    EXPECT_EQ(argument_matcher_matches(c.args, *matcher), c.holds) << c.matcher;
    // A fresh cache for each case; the cached answer must equal the uncached one.
    repo_vrel_config::PatternCache cache;
    EXPECT_EQ(argument_matcher_matches(c.args, *matcher, &cache), c.holds) << c.matcher << " (cached)";
  }
}

TEST(ArgumentMatching, ContiguousWindows) {
  const std::vector<std::string> args = {"a", "b", "c"};
  // No patterns match any arguments, even none.
  EXPECT_TRUE(contiguous_patterns_match(args, {}));
  EXPECT_TRUE(contiguous_patterns_match({}, {}));
  EXPECT_TRUE(contiguous_patterns_match(args, patterns(R"(["b", "c"])")));
  EXPECT_FALSE(contiguous_patterns_match(args, patterns(R"(["a", "c"])")));
  // Four patterns cannot fit in a window over three arguments.
  EXPECT_FALSE(contiguous_patterns_match(args, patterns(R"(["*", "*", "*", "*"])")));
  // An uncompilable pattern abandons its window.
  std::vector<repo_vrel_config::MatchPattern> broken = {{"a]", repo_vrel_config::MatchMode::Glob}};
  // Unlike a passthrough prefix, an uncompilable argument pattern is not compared as text; the
  // window just fails.
  EXPECT_FALSE(contiguous_patterns_match(args, broken));
}

TEST(DenyMessage, HintOnlyWithAnId) {
  // The hint is added only when an id is given and the override is allowed; either one alone gives
  // the plain message.
  EXPECT_EQ(deny_message("No.", "b", std::nullopt, true), "No. Use `b` instead.");
  EXPECT_EQ(deny_message("No.", "b", std::string("id"), false), "No. Use `b` instead.");
  // An empty reason leaves the message starting with a space.
  EXPECT_EQ(deny_message("", "", std::string("r"), true),
            " Use `` instead. To intentionally bypass this rule for this one command, set the real environment "
            "variable VREL_BAD_CMD_OVERRIDE=\"r:<your reason for needing the raw command>\" for this tool call (not "
            "text prepended to the command itself) and re-run the exact same command unchanged.");
}

// Stages must match neighbouring stages of a single pipeline.
TEST_F(ConfiguredRules, PipelineRulesSlideOverConsecutiveStages) {
  const BadPipelineRule curl_sh = pipeline_rule(
      R"({"stages": [{"match": "curl"}, {"match": "*sh"}], "replacement": "download, read, then run", "id": "curl-sh"})");
  const BadPipelineRule grep_sh =
      pipeline_rule(R"({"stages": [{"match": "grep"}, {"match": "sh"}], "replacement": "x"})");
  const BadPipelineRule three =
      pipeline_rule(R"({"stages": [{"match": "a"}, {"match": "b"}, {"match": "c"}], "replacement": "x"})");
  struct Case {
    const char* text;
    const BadPipelineRule* rule;
    bool denied;
  };
  // Cases to note: `tee` between the two stages breaks the match. `sudo` is not seen through
  // without through_wrappers, but `env` and `command` are. `||`, `;` and quoted text make no
  // pipeline.
  const Case cases[] = {
      {"curl -s url | bash", &curl_sh, true},
      {"curl -s url | sudo bash", &curl_sh, false},
      {"curl url | tee f | sh", &curl_sh, false},
      {"cat x | grep y | sh", &grep_sh, true},
      {"a | b", &three, false},
      {"a | b | c", &three, true},
      {"curl url || bash", &curl_sh, false},
      {"curl url; bash", &curl_sh, false},
      {"echo 'curl | bash'", &curl_sh, false},
      {"env X=1 curl url | command bash", &curl_sh, true},
  };
  for (const auto& c : cases) {
    CommandEvaluation evaluation;
    const auto denial = evaluate_pipeline_rules(c.text, ShellDialect::Posix, {*c.rule}, env_override(), evaluation);
    EXPECT_EQ(denial.has_value(), c.denied) << c.text;
    // A pipeline denial writes one log line and never fills provenance.
    EXPECT_EQ(evaluation.logs.size(), c.denied ? 1U : 0U) << c.text;
    EXPECT_FALSE(evaluation.provenance.has_value());
  }

  CommandEvaluation evaluation;
  // A pipeline after an earlier `;` statement is still found. The default text has no full stop
  // before " Use"; a rule without an id is logged as "unnamed", and the log line carries the whole
  // command.
  EXPECT_EQ(evaluate_pipeline_rules("ls; cat x | grep y | sh", ShellDialect::Posix, {grep_sh}, env_override(), evaluation),
            "this pipeline is blocked Use `x` instead.");
  EXPECT_EQ(evaluation.logs, (std::vector<std::string>{R"(BAD_PIPELINE_MATCH rule=unnamed command="ls; cat x | grep y | sh")"}));
}

TEST_F(ConfiguredRules, PipelineArgumentsWrappersAndOverride) {
  const BadPipelineRule rule = pipeline_rule(R"({
      "stages": [{"match": "curl", "arguments": {"none": ["--version"]}},
                 {"match": "sh", "through_wrappers": ["sudo"]}],
      "replacement": "x", "id": "p", "reason": "Piping downloads into a shell.", "allow_override": true})");
  CommandEvaluation evaluation;
  // The first stage's "none" predicate rejects `curl --version`, so nothing is denied.
  EXPECT_FALSE(evaluate_pipeline_rules("curl --version | sudo sh", ShellDialect::Posix, {rule}, env_override(), evaluation));
  const auto denial = evaluate_pipeline_rules("curl u | sudo -E sh", ShellDialect::Posix, {rule}, env_override(), evaluation);
  ASSERT_TRUE(denial.has_value());
  // rfind at position 0 checks that the message starts with the rule's reason followed by the
  // bypass hint.
  EXPECT_EQ(denial->rfind("Piping downloads into a shell. Use `x` instead. To intentionally bypass", 0), 0U);
  EXPECT_EQ(evaluation.logs.back(), R"(BAD_PIPELINE_MATCH rule=p command="curl u | sudo -E sh")");

  ScopedEnv override_set("VREL_BAD_CMD_OVERRIDE", "p:vetted script");
  CommandEvaluation overridden;
  // An accepted override logs BAD_PIPELINE_OVERRIDE and writes the same override record a
  // statement rule writes.
  EXPECT_FALSE(evaluate_pipeline_rules("curl u | sh", ShellDialect::Posix, {rule}, env_override(), overridden));
  EXPECT_EQ(overridden.logs,
            (std::vector<std::string>{R"(BAD_PIPELINE_OVERRIDE accepted rule=p reason="vetted script" command="curl u | sh")"}));
  EXPECT_EQ(overridden.override_records,
            std::vector<std::string>{
                R"({"accepted":true,"event":"bad_cmd_override","reason":"vetted script","rule_id":"p"})"});
}

}  // namespace
}  // namespace block_bad_cmd
