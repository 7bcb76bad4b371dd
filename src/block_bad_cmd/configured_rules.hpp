#pragma once
// Matching the configured `bad_commands` and `bad_pipelines` rules against one statement
// or one command text, and the denial text they give.
//
// Every pattern is compiled with repo_vrel_config::compile_match_pattern when it is
// first tested in an evaluation and kept in the evaluation's pattern cache until the
// evaluation ends; a pattern that does not compile never matches. The two matchers
// that take no evaluation compile afresh unless given a cache.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd/dialect.hpp"
#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd_io/override.hpp"
#include "repo_vrel_config/match_pattern.hpp"
#include "repo_vrel_config/rules.hpp"

namespace block_bad_cmd {

inline constexpr const char* kOverrideHintVariable = "VREL_BAD_CMD_OVERRIDE";

// The statement check: the first configured rule that denies the statement with these
// words (from block_bad_cmd_shell::command_words) gives its denial text; none when no
// rule denies (`override_request` may lift an overridable one). Appends
// BAD_CMD_PASSTHROUGH / BAD_CMD_OVERRIDE lines to `evaluation.logs` and, on a denial,
// replaces `evaluation.provenance`. Does not set `evaluation.denial`.
[[nodiscard]] std::optional<std::string> evaluate_structured_rules(
    const std::vector<std::string>& words, const std::vector<repo_vrel_config::BadCommandRule>& rules,
    const block_bad_cmd_io::OverrideRequest& override_request, CommandEvaluation& evaluation);

// The same for a statement whose rules judge other words than it shows: `written` are the
// statement's words, `judged` the command it runs (behind the gate prefix). A rule's
// passthrough prefixes are matched against `written`, and a statement a rule passes
// through is judged by that rule in neither form; everything else reads `judged`.
[[nodiscard]] std::optional<std::string> evaluate_structured_rules(
    const std::vector<std::string>& written, const std::vector<std::string>& judged,
    const std::vector<repo_vrel_config::BadCommandRule>& rules,
    const block_bad_cmd_io::OverrideRequest& override_request, CommandEvaluation& evaluation);

// The pipeline check over a whole text: the first pipeline rule whose stages match
// consecutive stages of one pipeline group gives its denial text; none otherwise.
// Appends BAD_PIPELINE_OVERRIDE / BAD_PIPELINE_MATCH lines to `evaluation.logs`; sets
// neither `evaluation.denial` nor a provenance.
[[nodiscard]] std::optional<std::string> evaluate_pipeline_rules(
    std::string_view text, ShellDialect dialect, const std::vector<repo_vrel_config::BadPipelineRule>& rules,
    const block_bad_cmd_io::OverrideRequest& override_request, CommandEvaluation& evaluation);

// The same for one pipeline given as the words of its stages, in order (a pipeline as
// the shell reads it); `text` is the command shown in the log lines.
[[nodiscard]] std::optional<std::string> evaluate_pipeline_stages(
    const std::vector<std::vector<std::string>>& stages, std::string_view text,
    const std::vector<repo_vrel_config::BadPipelineRule>& rules,
    const block_bad_cmd_io::OverrideRequest& override_request, CommandEvaluation& evaluation);

// Whether every predicate of `matcher` holds for `arguments` (the words after the program).
[[nodiscard]] bool argument_matcher_matches(std::span<const std::string> arguments,
                                            const repo_vrel_config::ArgumentMatcher& matcher,
                                            repo_vrel_config::PatternCache* cache = nullptr);

// Whether some run of adjacent arguments matches `patterns` one to one, in order. An empty
// pattern list holds.
[[nodiscard]] bool contiguous_patterns_match(std::span<const std::string> arguments,
                                             const std::vector<repo_vrel_config::MatchPattern>& patterns,
                                             repo_vrel_config::PatternCache* cache = nullptr);

// "<reason> Use `<replacement>` instead." plus, when `override_hint` is set and an id is
// given, how to bypass the rule once with VREL_BAD_CMD_OVERRIDE.
[[nodiscard]] std::string deny_message(std::string_view reason, std::string_view replacement,
                                       const std::optional<std::string>& rule_id, bool override_hint);

}  // namespace block_bad_cmd
