#include "block_bad_cmd/shell_reading_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "block_bad_cmd/builtin_rules.hpp"
#include "block_bad_cmd/evaluator.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "repo_vrel_config/rules.hpp"
#include "support/scoped_env.hpp"

namespace block_bad_cmd {
namespace {

using block_bad_cmd_shell::command_words;
using Strings = std::vector<std::string>;
using test_support::ScopedEnv;

TEST(GitSubcommand, SkipsGitsOwnOptionsWithTheirValues) {
  const struct {
    const char* after_git;
    std::optional<std::size_t> index;
    std::string base;
  } cases[] = {
      {"clone URL", 0, "/w/proj"},
      {"-c a=b clone URL", 2, "/w/proj"},
      {"-c a=b -c c=d push", 4, "/w/proj"},
      {"-C /tmp clone URL", 2, "/tmp"},
      {"-C .. -C x clone", 4, "/w/x"},  // each -C is taken against the one before
      {"--no-pager clone", 1, "/w/proj"},
      {"-P -p --paginate --bare --no-replace-objects clone", 5, "/w/proj"},
      {"--git-dir=x --work-tree=y --namespace=z clone", 3, "/w/proj"},
      {"--git-dir x --work-tree y --namespace z --exec-path=/e clone", 7, "/w/proj"},
      {"--config-env a=B --super-prefix p --attr-source HEAD clone", 6, "/w/proj"},
      {"--version clone", std::nullopt, ""},
      {"--help clone", std::nullopt, ""},
      {"--exec-path", std::nullopt, ""},
      {"-c", std::nullopt, ""},
      {"-C /tmp", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const Strings words = block_bad_cmd_shell::tokenize(c.after_git);
    const std::optional<GitSubcommand> sub = git_subcommand(words, "/w/proj");
    ASSERT_EQ(sub.has_value(), c.index.has_value()) << c.after_git;
    if (!sub) continue;
    EXPECT_EQ(sub->index, *c.index) << c.after_git;
    EXPECT_EQ(sub->base, c.base) << c.after_git;
  }
  // An empty -C changes nothing.
  const std::optional<GitSubcommand> empty = git_subcommand(Strings{"-C", "", "clone"}, "/w/proj");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->index, 2u);
  EXPECT_EQ(empty->base, "/w/proj");
}

class ShellReadingRules : public testing::Test {
 protected:
  ScopedEnv no_override{"VREL_BAD_CMD_OVERRIDE", std::nullopt};
  std::vector<repo_vrel_config::BadCommandRule> commands;
  std::vector<repo_vrel_config::BadPipelineRule> pipelines;

  EvaluationContext context(std::optional<std::string> main_root = std::nullopt) const {
    EvaluationContext c{"/w/proj", std::move(main_root), commands, pipelines};
    c.pr_wait_fail_fast = true;
    return c;
  }

  CommandEvaluation evaluate(const std::string& text, std::optional<std::string> main_root = std::nullopt) const {
    CommandEvaluation evaluation;
    evaluate_command_into(text, context(std::move(main_root)), ShellDialect::Posix, 0, evaluation);
    return evaluation;
  }
};

TEST_F(ShellReadingRules, CheckoutsBehindGitsOptionsAreCapturedWhereGitPutsThem) {
  const struct {
    const char* statement;
    GitPathCapture capture;
  } cases[] = {
      {"git -c a=b clone URL/r.git ../x", {"/w/x", "/w/proj", "git-clone"}},
      {"git -C /tmp clone URL/r.git", {"/tmp/r", "/tmp", "git-clone"}},
      {"git -C sub --no-pager clone -b main URL/r.git x", {"/w/proj/sub/x", "/w/proj/sub", "git-clone"}},
      {"git --git-dir=.git worktree add ../wt", {"/w/wt", "/w/proj", "git-worktree-add"}},
      {"sudo git -P clone URL/r.git", {"/w/proj/r", "/w/proj", "git-clone"}},
  };
  for (const auto& c : cases) {
    CommandEvaluation evaluation;
    EXPECT_FALSE(apply_git_checkout_rules(command_words(c.statement), context(), evaluation)) << c.statement;
    ASSERT_EQ(evaluation.git_path_captures.size(), 1u) << c.statement;
    EXPECT_EQ(evaluation.git_path_captures[0].path, c.capture.path) << c.statement;
    EXPECT_EQ(evaluation.git_path_captures[0].cwd, c.capture.cwd) << c.statement;
    EXPECT_EQ(evaluation.git_path_captures[0].kind, c.capture.kind) << c.statement;
  }
  for (const char* statement : {"git --version clone URL /tmp/x", "git -c", "git -C /tmp status"}) {
    CommandEvaluation evaluation;
    EXPECT_FALSE(apply_git_checkout_rules(command_words(statement), context(), evaluation)) << statement;
    EXPECT_TRUE(evaluation.git_path_captures.empty()) << statement;
  }
}

TEST_F(ShellReadingRules, ClonesBehindGitsOptionsMeetTheExternRule) {
  for (const char* statement : {"git -c a=b clone URL /tmp/x", "git -C /tmp clone URL/r", "git --no-pager clone URL /tmp/x"}) {
    CommandEvaluation evaluation;
    EXPECT_TRUE(apply_git_checkout_rules(command_words(statement), context("/w/proj"), evaluation)) << statement;
    EXPECT_TRUE(evaluation.git_path_captures.empty()) << statement;
  }
  for (const char* statement : {"git -c a=b clone URL ../proj-extern/r", "git -C ../proj-extern clone URL/r"}) {
    CommandEvaluation evaluation;
    EXPECT_FALSE(apply_git_checkout_rules(command_words(statement), context("/w/proj"), evaluation)) << statement;
    EXPECT_EQ(evaluation.git_path_captures.size(), 1u) << statement;
  }
}

TEST_F(ShellReadingRules, CommandsTheShellRunsAreJudged) {
  commands.push_back(*repo_vrel_config::parse_bad_command_rule(
      nlohmann::json::parse(R"({"match":"curl","replacement":"fetch","id":"no-curl","through_wrappers":["sudo"]})"), 0));
  commands.push_back(*repo_vrel_config::parse_bad_command_rule(
      nlohmann::json::parse(R"({"match":"git","arguments":{"prefix":["push","--force"]},"replacement":"lease"})"), 1));
  pipelines.push_back(*repo_vrel_config::parse_bad_pipeline_rule(
      nlohmann::json::parse(R"({"stages":[{"match":"wget"},{"match":"*sh"}],"replacement":"read first"})")));
  const std::string curl = "`curl` is a blocked command. Use `fetch` instead.";
  const std::string git = "`git` is a blocked command. Use `lease` instead.";
  const std::string pipe = "this pipeline is blocked Use `read first` instead.";
  const struct {
    const char* text;
    std::optional<std::string> denial;
  } cases[] = {
      {"ls & curl x", curl},
      {"c\\url x", curl},
      {"$'\\x63url' x", curl},
      {"X=1\\ y curl x", curl},
      {"echo $'\\''\ncurl x\n#'", curl},
      {"tap tap curl x", curl},
      {"dash -c 'curl x'", curl},
      {"busybox sh -c 'curl x'", curl},
      {"sudo bash -c 'curl x'", curl},
      {"nice -n 5 ksh -c 'ls & curl x'", curl},
      {"eval 'ls & curl x'", curl},
      {"git pu\\sh --force", git},
      {"git -c a=b push --force", git},
      {"git push $'--force'", git},
      {"tap wget x | tap sh", pipe},
      {"wget x | s\\h", pipe},
      {"( wget x | sh )", pipe},
      {"{ wget x | sh; }", pipe},
      {"ls & echo curl", std::nullopt},
      {"sleep 1 & ls", std::nullopt},
      {"dash -c 'echo curl'", std::nullopt},
      {"git -c a=b push --force-with-lease", std::nullopt},
      {"wget x | tee f", std::nullopt},
      {"tap tap ls", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate(c.text).denial, c.denial) << c.text;
}

TEST_F(ShellReadingRules, EveryRuleMeetsBothSidesOfALoneAmpersand) {
  const std::optional<std::string> none;
  EXPECT_NE(evaluate("ls & find / -name x").denial, none);
  EXPECT_NE(evaluate("ls & gh pr checks 1 --watch").denial, none);
  EXPECT_NE(evaluate("ls & cargo build").denial, none);
  EXPECT_NE(evaluate("ls & git clone URL /tmp/x", "/w/proj").denial, none);
  EXPECT_EQ(evaluate("ls & git clone URL ../proj-extern/x", "/w/proj").denial, none);
}

TEST_F(ShellReadingRules, ACheckoutBothReadingsFindIsCapturedOnce) {
  const CommandEvaluation both = evaluate("git clone URL/r.git ../proj-extern/r", "/w/proj");
  EXPECT_EQ(both.git_path_captures.size(), 1u);
  const CommandEvaluation shell_only = evaluate("ls & git -c a=b clone URL/r.git ../proj-extern/r", "/w/proj");
  ASSERT_EQ(shell_only.git_path_captures.size(), 1u);
  EXPECT_EQ(shell_only.git_path_captures[0].path, "/w/proj-extern/r");
}

TEST(MayNameCheckout, QuotedAndEscapedSpellingsAreNotMissed) {
  const struct {
    const char* command;
    bool may;
  } cases[] = {
      {"git clone URL", true},         {"git CLONE URL", true},          {"git worktree add x", true},
      {"git cl''one URL", true},       {"git 'cl'one URL", true},        {"git cl\\one URL", true},
      {"git clone$IFS URL", true},     {"git \"work\"tree add x", true}, {"git $'\\x63lone' URL", true},
      {"git $'\\x77orktree' add", true}, {"bash -c \"git $'\\\\x63lone' URL\"", true},
      {"git status", false},           {"ls", false},                    {"echo $'x'", false},
      {"git cc'C'LoNe URL", true},     {"git wWoRk\\\\\"TrEe add", true}, {"git clon e URL", false},
      {"git worktre add x", false},    {"cd sub && cd sub", false},      {"git c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_name_checkout(c.command), c.may) << c.command;
}

}  // namespace
}  // namespace block_bad_cmd
