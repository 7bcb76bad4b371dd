/*
 * Checks configured `bad_commands` rules against one statement's words and `bad_pipelines` rules
 * against the stages of a pipeline, and builds the denial text. evaluate_structured_rules builds
 * one Statement that all rules share. statement_denial then tries each rule in order: passthrough
 * prefixes, program pattern on the unwrapped judged words, argument predicates through
 * matcher_holds, override, then provenance and deny_message. The pipeline path splits the text
 * into groups and slides each rule's stage matchers over consecutive stages with stage_matches.
 * Every compiled pattern comes from one PatternCache that is created on first use and kept on the
 * evaluation.
 */
#include "block_bad_cmd/configured_rules.hpp"

#include <algorithm>

#include "block_bad_cmd/override.hpp"
#include "block_bad_cmd/wrappers.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd {

namespace {

using repo_vrel_config::ArgumentMatcher;
using repo_vrel_config::BadCommandRule;
using repo_vrel_config::BadPipelineRule;
using repo_vrel_config::CommandMatcher;
using repo_vrel_config::CompiledPattern;
using repo_vrel_config::MatchMode;
using repo_vrel_config::MatchPattern;
using repo_vrel_config::PatternCache;

// Whether the pattern compiles and matches the whole of `text`.
bool matches(PatternCache& cache, std::string_view pattern, MatchMode mode, std::string_view text) {
  // A null result means the pattern did not compile, and such a pattern never matches.
  const CompiledPattern* compiled = cache.find(pattern, mode);
  return compiled != nullptr && compiled->matches(text);
}

// Joins with single spaces for log lines only, so the word boundaries are lost: {"a b", "c"} shows
// as "a b c".
std::string join_words(std::span<const std::string> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

// The characters after the hyphen of every `-xyz` argument (not `-` alone, not `--...`).
std::vector<char32_t> short_flag_set(std::span<const std::string> arguments) {
  std::vector<char32_t> flags;
  for (const std::string& arg : arguments) {
    if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') continue;
    for (std::size_t pos = 1; pos < arg.size();) {
      const text_util::Scalar scalar = text_util::decode_at(arg, pos);
      flags.push_back(scalar.value);
      pos += scalar.length;
    }
  }
  return flags;
}

// A linear search, since flag sets are only as large as the short options of one command.
bool contains(const std::vector<char32_t>& set, char32_t c) { return std::find(set.begin(), set.end(), c) != set.end(); }

// The patterns of one predicate compiled once for all the arguments they are tried on;
// null for a pattern that does not compile (it never matches).
std::vector<const CompiledPattern*> compile_all(const std::vector<MatchPattern>& patterns, PatternCache& cache) {
  // The result lines up index by index with `patterns`, so the positional predicates can pair
  // compiled[i] with patterns[i].
  std::vector<const CompiledPattern*> compiled;
  compiled.reserve(patterns.size());
  for (const MatchPattern& pattern : patterns) compiled.push_back(cache.find(pattern.pattern, pattern.match_mode));
  return compiled;
}

bool matches(const CompiledPattern* compiled, std::string_view text) {
  return compiled != nullptr && compiled->matches(text);
}

// The first patterns.size() arguments must match the patterns one to one. The size check keeps
// args[i] in range. For example [push, --force] holds for [push, --force, origin] but not for
// [--force, push].
bool prefix_holds(std::span<const std::string> args, const std::vector<MatchPattern>& patterns, PatternCache& cache) {
  if (patterns.empty()) return true;
  if (args.size() < patterns.size()) return false;
  const auto compiled = compile_all(patterns, cache);
  for (std::size_t i = 0; i < compiled.size(); ++i) {
    if (!matches(compiled[i], args[i])) return false;
  }
  return true;
}

// Patterns are matched as a subsequence, taking each one at its earliest match, which is enough to
// find any subsequence. For [a, c] against [a, b, c], cursor goes 0→1 at "a", stays at "b", and
// reaches 2 at "c", so the predicate holds. Returning as soon as cursor reaches the size keeps
// compiled[cursor] in range.
bool ordered_holds(std::span<const std::string> args, const std::vector<MatchPattern>& patterns, PatternCache& cache) {
  if (patterns.empty()) return true;
  const auto compiled = compile_all(patterns, cache);
  std::size_t cursor = 0;
  for (const std::string& arg : args) {
    if (matches(compiled[cursor], arg) && ++cursor == compiled.size()) return true;
  }
  return false;
}

// With 2 patterns and 3 arguments, windows start at 0 and at 1. The size check returns before any
// pattern is compiled.
bool contiguous_holds(std::span<const std::string> args, const std::vector<MatchPattern>& patterns,
                      PatternCache& cache) {
  if (patterns.empty()) return true;
  if (args.size() < patterns.size()) return false;
  const auto compiled = compile_all(patterns, cache);
  for (std::size_t start = 0; start + compiled.size() <= args.size(); ++start) {
    bool window = true;
    for (std::size_t i = 0; i < compiled.size() && window; ++i) window = matches(compiled[i], args[start + i]);
    if (window) return true;
  }
  return false;
}

// Whether some argument matches some pattern.
bool some_argument_matches(std::span<const std::string> args, const std::vector<MatchPattern>& patterns,
                           PatternCache& cache) {
  // Uncompilable patterns are skipped, and an empty argument list gives false.
  for (const CompiledPattern* compiled : compile_all(patterns, cache)) {
    if (compiled == nullptr) continue;
    for (const std::string& arg : args) {
      if (matches(compiled, arg)) return true;
    }
  }
  return false;
}

// An empty pattern list holds without looking at the arguments.
bool any_holds(std::span<const std::string> args, const std::vector<MatchPattern>& patterns, PatternCache& cache) {
  return patterns.empty() || some_argument_matches(args, patterns, cache);
}

// Each pattern needs some matching argument, and one argument may satisfy several patterns. A
// pattern that does not compile makes the predicate fail. With no arguments, a non-empty list
// fails.
bool all_holds(std::span<const std::string> args, const std::vector<MatchPattern>& patterns, PatternCache& cache) {
  if (patterns.empty()) return true;
  if (args.empty()) return false;
  for (const CompiledPattern* compiled : compile_all(patterns, cache)) {
    const bool found =
        std::any_of(args.begin(), args.end(), [&](const std::string& arg) { return matches(compiled, arg); });
    if (!found) return false;
  }
  return true;
}

// Holds when no argument matches any pattern, so uncompilable patterns never cause a failure here.
bool none_holds(std::span<const std::string> args, const std::vector<MatchPattern>& patterns, PatternCache& cache) {
  return patterns.empty() || !some_argument_matches(args, patterns, cache);
}

// All predicates must hold, and the first that fails ends the check. The short-flag set is built
// only when a flag list is present. Each nested any_of matcher is judged recursively against the
// same arguments, and an empty any_of list holds.
bool matcher_holds(std::span<const std::string> args, const ArgumentMatcher& m, PatternCache& cache) {
  if (!prefix_holds(args, m.prefix, cache)) return false;
  if (!ordered_holds(args, m.ordered, cache)) return false;
  if (!contiguous_holds(args, m.contiguous, cache)) return false;
  if (!any_holds(args, m.any, cache)) return false;
  if (!all_holds(args, m.all, cache)) return false;
  if (!none_holds(args, m.none, cache)) return false;
  if (!m.short_flags_any.empty() || !m.short_flags_all.empty()) {
    const std::vector<char32_t> flags = short_flag_set(args);
    // At least one of the listed flags must be present somewhere among the arguments.
    if (!m.short_flags_any.empty() &&
        std::none_of(m.short_flags_any.begin(), m.short_flags_any.end(),
                     [&](char32_t c) { return contains(flags, c); })) {
      return false;
    }
    // Every listed flag must be present, and an empty list passes.
    if (!std::all_of(m.short_flags_all.begin(), m.short_flags_all.end(),
                     [&](char32_t c) { return contains(flags, c); })) {
      return false;
    }
  }
  if (!m.any_of.empty() && std::none_of(m.any_of.begin(), m.any_of.end(), [&](const ArgumentMatcher& nested) {
        return matcher_holds(args, nested, cache);
      })) {
    return false;
  }
  return true;
}

// Whether a passthrough prefix lets `program` through: a prefix that compiles is matched
// as a pattern, one that does not is compared as text ignoring ASCII case.
bool passthrough_matches(PatternCache& cache, const std::string& prefix, MatchMode mode, const std::string& program) {
  // A prefix that fails to compile is still usable, as a case-insensitive literal program name.
  if (const CompiledPattern* compiled = cache.find(prefix, mode)) return compiled->matches(program);
  return text_util::iequals_ascii(prefix, program);
}

// A word list seen through a rule's wrappers, with the program name of its first word.
struct Unwrapped {
  // Kept non-empty by unwrap_for, which lets statement_denial take front() and the words after it
  // without a check.
  std::vector<std::string> words;  // never empty
  std::string program;
};

// None when unwrapping fails or the wrappers leave no words at all.
std::optional<Unwrapped> unwrap_for(const std::vector<std::string>& words,
                                    const std::vector<std::string>& through_wrappers) {
  auto unwrapped = unwrap_configured_wrappers(words, through_wrappers);
  if (!unwrapped || unwrapped->empty()) return std::nullopt;
  std::string program = block_bad_cmd_shell::program_name(unwrapped->front());
  return Unwrapped{std::move(*unwrapped), std::move(program)};
}

// What one statement offers every rule, worked out once and shared by the rules.
// `written` is the statement as it stands (its passthrough prefixes and log lines read
// it); `judged` the command it runs, which the rules judge.
class Statement {
 public:
  // `written` must be non-empty because of front(); evaluate_structured_rules checks this.
  // Comparing addresses lets the one-list form reuse the first program name. When the judged
  // program is "kavna" (ASCII case ignored), the judged words become a copy without that word.
  Statement(const std::vector<std::string>& written, const std::vector<std::string>& judged)
      : words_(written), first_program_(block_bad_cmd_shell::program_name(written.front())), judged_(&judged) {
    // A command run through the toolchain tool is judged as the command itself.
    const std::string judged_program =
        &judged == &written ? first_program_ : block_bad_cmd_shell::program_name(judged.front());
    if (text_util::iequals_ascii(judged_program, "kavna")) {
      without_toolchain_.assign(judged.begin() + 1, judged.end());
      judged_ = &without_toolchain_;
    }
  }

  [[nodiscard]] const std::vector<std::string>& words() const { return words_; }
  [[nodiscard]] const std::string& first_program() const { return first_program_; }

  // The judged words seen through `through_wrappers`; the common case of a rule without
  // wrappers is computed once per statement.
  [[nodiscard]] const std::optional<Unwrapped>& unwrapped(const std::vector<std::string>& through_wrappers) {
    // With wrappers the result is recomputed on every call into listed_, so the returned reference
    // stays valid only until the next call with wrappers. Without wrappers it is computed once and
    // cached in plain_.
    if (!through_wrappers.empty()) {
      listed_ = unwrap_for(*judged_, through_wrappers);
      return listed_;
    }
    if (!plain_done_) {
      plain_ = unwrap_for(*judged_, through_wrappers);
      plain_done_ = true;
    }
    return plain_;
  }

 private:
  // Both references point at the caller's vectors, which must outlive the Statement.
  const std::vector<std::string>& words_;
  std::string first_program_;
  std::vector<std::string> without_toolchain_;
  // Points either at the caller's judged words or at without_toolchain_; a copied or moved
  // Statement would keep pointing at the original's member.
  const std::vector<std::string>* judged_;
  bool plain_done_ = false;
  std::optional<Unwrapped> plain_;
  std::optional<Unwrapped> listed_;
};

// The first matching passthrough prefix ends the rule, and it is tested against the written
// statement's first program, not the judged one. That statement is then judged by this rule in
// neither form. The log names the rule by its pattern when it has no id.
std::optional<std::string> statement_denial(Statement& statement, const BadCommandRule& rule,
                                            const OverrideRequest& override_request,
                                            CommandEvaluation& evaluation, PatternCache& cache) {
  for (const std::string& prefix : rule.passthrough_prefixes) {
    if (!passthrough_matches(cache, prefix, rule.match_mode, statement.first_program())) continue;
    evaluation.logs.push_back("BAD_CMD_PASSTHROUGH rule=" + rule.id.value_or(rule.pattern) +
                              " prefix=" + text_util::quoted_form(prefix) +
                              " matched_token=" + text_util::quoted_form(statement.first_program()) +
                              " command=" + text_util::quoted_form(join_words(statement.words())));
    return std::nullopt;
  }

  const std::optional<Unwrapped>& unwrapped = statement.unwrapped(rule.through_wrappers);
  if (!unwrapped) return std::nullopt;
  if (!matches(cache, rule.pattern, rule.match_mode, unwrapped->program)) return std::nullopt;

  if (rule.arguments) {
    // The program word is left out, so argument predicates see only the words after it; words are
    // never empty here.
    const std::span<const std::string> arguments(unwrapped->words.data() + 1, unwrapped->words.size() - 1);
    if (!matcher_holds(arguments, *rule.arguments, cache)) return std::nullopt;
  }

  // A rule without an id cannot be overridden even when allow_override is set, because the request
  // names rules by id.
  const bool overridable = rule.allow_override && rule.id.has_value();
  if (overridable) {
    if (const auto reason = accepted_override_reason(*rule.id, override_request)) {
      evaluation.logs.push_back("BAD_CMD_OVERRIDE accepted rule=" + *rule.id +
                                " reason=" + text_util::quoted_form(*reason) +
                                " command=" + text_util::quoted_form(join_words(statement.words())));
      return std::nullopt;
    }
  }

  // With an empty reason and program "rm", the text is "`rm` is a blocked command."
  const std::string reason =
      rule.reason.empty() ? "`" + unwrapped->program + "` is a blocked command." : rule.reason;
  DenialProvenance provenance;
  provenance.matched_token = unwrapped->words.front();
  provenance.normalized_program = unwrapped->program;
  provenance.rule_id = rule.id;
  provenance.rule_match = rule.pattern;
  provenance.match_mode = rule.match_mode;
  // The source is attached only when it names a file or a layer.
  if (rule.source.file || rule.source.layer) provenance.source = rule.source;
  provenance.source_index = rule.index;
  evaluation.provenance = std::move(provenance);
  return deny_message(reason, rule.replacement, rule.id, overridable);
}

// Created on first use and held by the evaluation, so each pattern compiles once across all
// statements and rules of one evaluation.
PatternCache& evaluation_cache(CommandEvaluation& evaluation) {
  if (!evaluation.pattern_cache) evaluation.pattern_cache = std::make_shared<PatternCache>();
  return *evaluation.pattern_cache;
}

// Unlike a statement rule, a stage has no passthrough prefixes, no "kavna" stripping and no
// override of its own.
bool stage_matches(const std::vector<std::string>& stage_words, const CommandMatcher& matcher, PatternCache& cache) {
  const auto unwrapped = unwrap_configured_wrappers(stage_words, matcher.through_wrappers);
  if (!unwrapped || unwrapped->empty()) return false;
  if (!matches(cache, matcher.pattern, matcher.match_mode, block_bad_cmd_shell::program_name(unwrapped->front()))) {
    return false;
  }
  if (!matcher.arguments) return true;
  return matcher_holds(std::span<const std::string>(unwrapped->data() + 1, unwrapped->size() - 1), *matcher.arguments,
                       cache);
}

// Each rule's stages slide over the pipeline as a window: a 2-stage rule against a 3-stage
// pipeline tries starts 0 and 1. A rule with no stages never matches.
bool pipeline_rule_matches(const std::vector<std::vector<std::string>>& stages, const BadPipelineRule& rule,
                           PatternCache& cache) {
  const std::size_t width = rule.stages.size();
  if (width == 0 || width > stages.size()) return false;
  for (std::size_t start = 0; start + width <= stages.size(); ++start) {
    bool window = true;
    for (std::size_t i = 0; i < width && window; ++i) window = stage_matches(stages[start + i], rule.stages[i], cache);
    if (window) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> evaluate_structured_rules(const std::vector<std::string>& words,
                                                     const std::vector<BadCommandRule>& rules,
                                                     const OverrideRequest& override_request,
                                                     CommandEvaluation& evaluation) {
  // Passes the same vector twice, so Statement sees one object and skips a second program_name.
  return evaluate_structured_rules(words, words, rules, override_request, evaluation);
}

std::optional<std::string> evaluate_structured_rules(const std::vector<std::string>& written,
                                                     const std::vector<std::string>& judged,
                                                     const std::vector<BadCommandRule>& rules,
                                                     const OverrideRequest& override_request,
                                                     CommandEvaluation& evaluation) {
  if (written.empty() || judged.empty() || rules.empty()) return std::nullopt;
  PatternCache& patterns = evaluation_cache(evaluation);
  Statement statement(written, judged);
  // The first denying rule wins; log lines from earlier passthroughs and accepted overrides stay
  // in evaluation.logs.
  for (const BadCommandRule& rule : rules) {
    if (auto denial = statement_denial(statement, rule, override_request, evaluation, patterns)) return denial;
  }
  return std::nullopt;
}

std::optional<std::string> evaluate_pipeline_rules(std::string_view text, ShellDialect dialect,
                                                   const std::vector<BadPipelineRule>& rules,
                                                   const OverrideRequest& override_request,
                                                   CommandEvaluation& evaluation) {
  if (rules.empty()) return std::nullopt;
  for (const auto& group : block_bad_cmd_shell::split_pipeline_groups(text, dialect)) {
    // A group with one stage is not a pipeline, so it is left to the statement rules.
    if (group.size() < 2) continue;
    std::vector<std::vector<std::string>> stages;
    stages.reserve(group.size());
    for (const std::string& stage : group) stages.push_back(block_bad_cmd_shell::command_words(stage));
    if (auto denial = evaluate_pipeline_stages(stages, text, rules, override_request, evaluation)) return denial;
  }
  return std::nullopt;
}

std::optional<std::string> evaluate_pipeline_stages(const std::vector<std::vector<std::string>>& stages,
                                                    std::string_view text, const std::vector<BadPipelineRule>& rules,
                                                    const OverrideRequest& override_request,
                                                    CommandEvaluation& evaluation) {
  if (rules.empty() || stages.size() < 2) return std::nullopt;
  PatternCache& patterns = evaluation_cache(evaluation);
  for (const BadPipelineRule& rule : rules) {
    if (!pipeline_rule_matches(stages, rule, patterns)) continue;
    const bool overridable = rule.allow_override && rule.id.has_value();
    if (overridable) {
      if (const auto reason = accepted_override_reason(*rule.id, override_request)) {
        evaluation.logs.push_back("BAD_PIPELINE_OVERRIDE accepted rule=" + *rule.id +
                                  " reason=" + text_util::quoted_form(*reason) +
                                  " command=" + text_util::quoted_form(text));
        // An accepted override only skips this rule, so a later rule can still deny the same
        // pipeline.
        continue;
      }
    }
    // The match is logged before the denial text is returned, and "unnamed" stands in for a
    // missing id.
    evaluation.logs.push_back("BAD_PIPELINE_MATCH rule=" + rule.id.value_or("unnamed") +
                              " command=" + text_util::quoted_form(text));
    const std::string reason = rule.reason.empty() ? std::string("this pipeline is blocked") : rule.reason;
    return deny_message(reason, rule.replacement, rule.id, overridable);
  }
  return std::nullopt;
}

bool argument_matcher_matches(std::span<const std::string> arguments, const ArgumentMatcher& matcher,
                              PatternCache* cache) {
  // Without a caller's cache, patterns are compiled into a local cache that is dropped when the
  // call returns.
  PatternCache local;
  return matcher_holds(arguments, matcher, cache != nullptr ? *cache : local);
}

bool contiguous_patterns_match(std::span<const std::string> arguments, const std::vector<MatchPattern>& patterns,
                               PatternCache* cache) {
  PatternCache local;
  return contiguous_holds(arguments, patterns, cache != nullptr ? *cache : local);
}

std::string deny_message(std::string_view reason, std::string_view replacement,
                         const std::optional<std::string>& rule_id, bool override_hint) {
  // Reason "x." with replacement "y" gives "x. Use `y` instead."; the bypass instructions follow
  // only when override_hint is set and an id is given.
  std::string message = std::string(reason) + " Use `" + std::string(replacement) + "` instead.";
  if (override_hint && rule_id) {
    message += " To intentionally bypass this rule for this one command, set the real environment variable ";
    message += kOverrideHintVariable;
    message += "=\"" + *rule_id +
               ":<your reason for needing the raw command>\" for this tool call (not text prepended to the command "
               "itself) and re-run the exact same command unchanged.";
  }
  return message;
}

}  // namespace block_bad_cmd
