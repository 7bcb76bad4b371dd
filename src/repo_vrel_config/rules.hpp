#pragma once
// Configured command and pipeline rules: their types and how a settings file's
// `bad_commands` and `bad_pipelines` elements become them. Every rule is checked
// completely when it is read, so a rule that would fail later is refused now.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace repo_vrel_config {

// How a pattern text is read. Both compile to a case-insensitive whole-text match.
enum class MatchMode { Glob, Regex };

// Where a bad_commands rule came from; each part optional.
struct RuleSource {
  std::optional<std::string> file;   // canonical path of the settings file
  std::optional<std::string> layer;  // "user", "repo" or "repo-local"
};

// One argument pattern.
struct MatchPattern {
  std::string pattern;
  MatchMode match_mode = MatchMode::Glob;
};

// Predicates over a command's arguments; all present predicates must hold.
struct ArgumentMatcher {
  std::vector<ArgumentMatcher> any_of;
  std::vector<MatchPattern> prefix;
  std::vector<MatchPattern> ordered;
  std::vector<MatchPattern> contiguous;
  std::vector<MatchPattern> any;
  std::vector<MatchPattern> all;
  std::vector<MatchPattern> none;
  std::vector<char32_t> short_flags_any;
  std::vector<char32_t> short_flags_all;
};

// One stage of a pipeline rule.
struct CommandMatcher {
  std::string pattern;
  MatchMode match_mode = MatchMode::Glob;
  std::vector<std::string> through_wrappers;  // lower-case: sudo, env, command, exec
  std::optional<ArgumentMatcher> arguments;
};

struct BadCommandRule {
  std::string pattern;  // from "match"
  MatchMode match_mode = MatchMode::Glob;
  std::optional<ArgumentMatcher> arguments;
  std::string reason;
  std::string replacement;
  std::optional<std::string> id;
  std::vector<std::string> passthrough_prefixes;
  bool allow_override = false;
  std::vector<std::string> through_wrappers;
  RuleSource source;
  std::size_t index = 0;  // position in the file's bad_commands array, dropped elements counted
};

struct BadPipelineRule {
  std::vector<CommandMatcher> stages;  // two or more, in pipeline order
  std::string reason;
  std::string replacement;
  std::optional<std::string> id;
  bool allow_override = false;
};

// Deepest `any_of` nesting below the top arguments object.
inline constexpr std::size_t kMaxAnyOfDepth = 8;

// Reads a `bad_commands` value. Not an array: an error (the file is malformed). Invalid
// elements are dropped with a note on standard error.
[[nodiscard]] tl::expected<std::vector<BadCommandRule>, std::string> deserialize_bad_commands(
    const nlohmann::json& value);
[[nodiscard]] tl::expected<std::vector<BadPipelineRule>, std::string> deserialize_bad_pipelines(
    const nlohmann::json& value);

[[nodiscard]] tl::expected<BadCommandRule, std::string> parse_bad_command_rule(const nlohmann::json& element,
                                                                               std::size_t index);
[[nodiscard]] tl::expected<BadPipelineRule, std::string> parse_bad_pipeline_rule(const nlohmann::json& element);
[[nodiscard]] tl::expected<CommandMatcher, std::string> parse_command_matcher(const nlohmann::json& stage,
                                                                              std::string_view context);
[[nodiscard]] tl::expected<ArgumentMatcher, std::string> parse_argument_matcher(const nlohmann::json& value,
                                                                                std::size_t depth);
[[nodiscard]] tl::expected<std::vector<MatchPattern>, std::string> parse_pattern_array(
    const nlohmann::json& arguments, std::string_view key);
[[nodiscard]] tl::expected<MatchPattern, std::string> parse_match_pattern(const nlohmann::json& value,
                                                                          std::string_view context);
[[nodiscard]] tl::expected<std::vector<char32_t>, std::string> parse_short_flags(const nlohmann::json& arguments,
                                                                                 std::string_view key);
// `value` is null when the key is absent (a JSON null that is present is passed as such).
[[nodiscard]] tl::expected<std::vector<std::string>, std::string> parse_wrappers(const nlohmann::json* value);

}  // namespace repo_vrel_config
