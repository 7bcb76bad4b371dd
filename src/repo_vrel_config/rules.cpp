/*
 * Turns the `bad_commands` and `bad_pipelines` arrays of a settings layer from JSON into rule
 * structures. Each array is walked entry by entry: a malformed entry is noted on standard error
 * and skipped, while a value that is not an array fails the whole key. An entry becomes a rule
 * only after every field is read and each of its patterns passes the same
 * `CompiledPattern::compile` that evaluation uses. Argument matchers nest through `any_of`, refuse
 * unknown keys and must hold at least one non-empty predicate. Errors are returned as text naming
 * the context and, where there is one, the pattern.
 */
#include "repo_vrel_config/rules.hpp"

#include <array>
#include <utility>

#include "block_bad_cmd_io/decision.hpp"
#include "repo_vrel_config/match_pattern.hpp"
#include "text_util/text_util.hpp"

namespace repo_vrel_config {

namespace {

using Json = nlohmann::json;

// The only keys an `arguments` object may hold; `first_unknown_key` refuses any other, so a
// misspelt predicate such as `prefx` fails the matcher instead of being ignored.
constexpr std::array<std::string_view, 9> kArgumentKeys = {
    "any_of", "prefix", "ordered", "contiguous", "any", "all", "none", "short_flags_any", "short_flags_all"};

// The member `key` of an object, or null when it is absent.
const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string quote_text(std::string_view text) { return text_util::quoted_form(text); }

std::string unknown_mode_message(std::string_view subject, std::string_view mode) {
  return std::string(subject) + " has unknown match_mode " + quote_text(mode) + "; expected \"glob\" or \"regex\"";
}

// The `match_mode` of an object: a string must be "glob" or "regex" exactly; a missing
// key or another JSON type reads as a glob.
tl::expected<MatchMode, std::string> read_match_mode(const Json& object, std::string_view subject) {
  const Json* mode = member(object, "match_mode");
  if (mode == nullptr || !mode->is_string()) return MatchMode::Glob;
  const auto& text = mode->get_ref<const std::string&>();
  if (text == "glob") return MatchMode::Glob;
  if (text == "regex") return MatchMode::Regex;
  // The comparison is exact, so "Regex" or " glob" is an error rather than a fallback to glob.
  return tl::unexpected(unknown_mode_message(subject, text));
}

// The compile check of a stage or argument pattern, naming its context and pattern.
tl::expected<void, std::string> check_compiles(std::string_view context, const std::string& pattern,
                                               MatchMode mode) {
  // Only success matters; the compiled pattern is dropped. A short glob of ASCII characters
  // without brackets is only stored by `compile`, so such a glob always passes here.
  auto compiled = CompiledPattern::compile(pattern, mode);
  if (!compiled) {
    return tl::unexpected(std::string(context) + " has invalid pattern " + quote_text(pattern) + ": " +
                          compiled.error());
  }
  return {};
}

std::optional<std::string> optional_string(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  // A present key of another JSON type, such as a number or null, reads the same as an absent one.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool boolean_or_false(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  // Only a JSON `true` gives true; the string "true" or the number 1 give false.
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The first key of an object (in ascending byte order) that is not among `allowed`.
template <std::size_t N>
std::optional<std::string> first_unknown_key(const Json& object, const std::array<std::string_view, N>& allowed) {
  // nlohmann objects keep their keys sorted by byte value.
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (const auto& name : allowed) known = known || key == name;
    if (!known) return key;
  }
  return std::nullopt;
}

bool all_empty(const ArgumentMatcher& m) {
  // Lets `parse_argument_matcher` refuse an object whose keys are all present but empty, such as
  // `{"any": []}` or `{"any_of": []}`.
  return m.any_of.empty() && m.prefix.empty() && m.ordered.empty() && m.contiguous.empty() && m.any.empty() &&
         m.all.empty() && m.none.empty() && m.short_flags_any.empty() && m.short_flags_all.empty();
}

template <typename Rule, typename Parse>
tl::expected<std::vector<Rule>, std::string> deserialize_rules(const Json& value, std::string_view array_name,
                                                               Parse parse) {
  // A non-array value fails the whole key, e.g. "bad_commands must be an array, found object",
  // while bad entries inside an array only drop themselves.
  if (!value.is_array()) {
    return tl::unexpected(std::string(array_name) + " must be an array, found " +
                          (value.is_null() ? std::string("null") : std::string(value.type_name())));
  }
  std::vector<Rule> rules;
  rules.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    // `index` is the entry's position in the JSON array, skipped entries included, so with entry 0
    // malformed and entry 1 valid the only rule carries index 1.
    auto rule = parse(value[index], index);
    if (rule) {
      rules.push_back(std::move(*rule));
    } else {
      // The loop goes on after the note, so one malformed rule never disables the others in the
      // same array.
      block_bad_cmd_io::note("vrel: skipping malformed " + std::string(array_name) + " rule: " + rule.error() +
                          "; ignoring");
    }
  }
  return rules;
}

}  // namespace

tl::expected<std::vector<BadCommandRule>, std::string> deserialize_bad_commands(const Json& value) {
  return deserialize_rules<BadCommandRule>(
      value, "bad_commands", [](const Json& element, std::size_t index) { return parse_bad_command_rule(element, index); });
}

tl::expected<std::vector<BadPipelineRule>, std::string> deserialize_bad_pipelines(const Json& value) {
  return deserialize_rules<BadPipelineRule>(
      value, "bad_pipelines", [](const Json& element, std::size_t) { return parse_bad_pipeline_rule(element); });
}

tl::expected<BadCommandRule, std::string> parse_bad_command_rule(const Json& element, std::size_t index) {
  if (!element.is_object()) return tl::unexpected(std::string("bad_commands entry is not a JSON object"));
  const Json* match = member(element, "match");
  if (match == nullptr || !match->is_string()) {
    return tl::unexpected(std::string("bad_commands entry missing required string field \"match\""));
  }
  const Json* replacement = member(element, "replacement");
  if (replacement == nullptr || !replacement->is_string()) {
    return tl::unexpected(std::string("bad_commands entry missing required string field \"replacement\""));
  }
  BadCommandRule rule;
  rule.pattern = match->get<std::string>();
  rule.replacement = replacement->get<std::string>();
  // `reason` falls back to the empty string, while `id` stays none when absent or not a string.
  rule.reason = optional_string(element, "reason").value_or("");
  rule.id = optional_string(element, "id");

  auto mode = read_match_mode(element, "bad_commands entry");
  if (!mode) return tl::unexpected(std::move(mode.error()));
  rule.match_mode = *mode;

  // Unlike `through_wrappers`, a non-array value here is ignored and non-string elements are
  // dropped without failing the entry.
  if (const Json* prefixes = member(element, "passthrough_prefixes"); prefixes != nullptr && prefixes->is_array()) {
    for (const auto& prefix : *prefixes) {
      if (prefix.is_string()) rule.passthrough_prefixes.push_back(prefix.get<std::string>());
    }
  }
  rule.allow_override = boolean_or_false(element, "allow_override");

  // `member` gives null for an absent key, which `parse_wrappers` reads as no wrappers.
  auto wrappers = parse_wrappers(member(element, "through_wrappers"));
  if (!wrappers) return tl::unexpected(std::move(wrappers.error()));
  rule.through_wrappers = std::move(*wrappers);

  // A present `arguments` of any JSON type is parsed, so `"arguments": null` fails the entry with
  // "arguments must be a JSON object".
  if (const Json* arguments = member(element, "arguments"); arguments != nullptr) {
    auto matcher = parse_argument_matcher(*arguments, 0);
    if (!matcher) return tl::unexpected(std::move(matcher.error()));
    rule.arguments = std::move(*matcher);
  }

  // The main pattern is checked last, after every other field, and its error is the bare compile
  // message without the context that `check_compiles` adds for stages and arguments.
  auto compiled = CompiledPattern::compile(rule.pattern, rule.match_mode);
  if (!compiled) return tl::unexpected(std::move(compiled.error()));

  // Set only once the entry has fully passed.
  rule.index = index;
  return rule;
}

tl::expected<BadPipelineRule, std::string> parse_bad_pipeline_rule(const Json& element) {
  if (!element.is_object()) return tl::unexpected(std::string("bad_pipelines entry is not a JSON object"));
  const Json* stages = member(element, "stages");
  if (stages == nullptr || !stages->is_array()) {
    return tl::unexpected(std::string("bad_pipelines entry missing required array field \"stages\""));
  }
  BadPipelineRule rule;
  rule.stages.reserve(stages->size());
  // Stages are parsed before their count is checked, so a one-stage entry whose stage is malformed
  // reports the stage's error, not the count.
  for (std::size_t i = 0; i < stages->size(); ++i) {
    auto stage = parse_command_matcher((*stages)[i], "bad_pipelines stage " + std::to_string(i));
    if (!stage) return tl::unexpected(std::move(stage.error()));
    rule.stages.push_back(std::move(*stage));
  }
  // A pipeline needs at least two stages: `"stages": [{"match": "cat"}]` is refused.
  if (rule.stages.size() < 2) {
    return tl::unexpected(std::string("bad_pipelines entry must contain at least two stages"));
  }
  const Json* replacement = member(element, "replacement");
  if (replacement == nullptr || !replacement->is_string()) {
    return tl::unexpected(std::string("bad_pipelines entry missing required string field \"replacement\""));
  }
  rule.replacement = replacement->get<std::string>();
  rule.id = optional_string(element, "id");
  rule.reason = optional_string(element, "reason").value_or("");
  rule.allow_override = boolean_or_false(element, "allow_override");
  return rule;
}

tl::expected<CommandMatcher, std::string> parse_command_matcher(const Json& stage, std::string_view context) {
  const std::string ctx(context);
  // `context` names the stage for every message, e.g. "bad_pipelines stage 1 missing required
  // string field \"match\"".
  if (!stage.is_object()) return tl::unexpected(ctx + " must be a JSON object");
  const Json* match = member(stage, "match");
  if (match == nullptr || !match->is_string()) {
    return tl::unexpected(ctx + " missing required string field \"match\"");
  }
  CommandMatcher matcher;
  matcher.pattern = match->get<std::string>();
  auto mode = read_match_mode(stage, ctx);
  if (!mode) return tl::unexpected(std::move(mode.error()));
  matcher.match_mode = *mode;
  // The pattern is checked before wrappers and arguments, so a stage with several faults reports
  // its pattern first.
  if (auto ok = check_compiles(ctx, matcher.pattern, matcher.match_mode); !ok) {
    return tl::unexpected(std::move(ok.error()));
  }
  auto wrappers = parse_wrappers(member(stage, "through_wrappers"));
  if (!wrappers) return tl::unexpected(std::move(wrappers.error()));
  matcher.through_wrappers = std::move(*wrappers);
  if (const Json* arguments = member(stage, "arguments"); arguments != nullptr) {
    auto parsed = parse_argument_matcher(*arguments, 0);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    matcher.arguments = std::move(*parsed);
  }
  return matcher;
}

tl::expected<ArgumentMatcher, std::string> parse_argument_matcher(const Json& value, std::size_t depth) {
  // `depth` is 0 for the top-level `arguments` object and grows by one for each `any_of` level
  // below it, so the check fires once nesting goes past `kMaxAnyOfDepth` levels.
  if (depth > kMaxAnyOfDepth) {
    return tl::unexpected("arguments.any_of nesting exceeds " + std::to_string(kMaxAnyOfDepth) + " levels");
  }
  if (!value.is_object()) return tl::unexpected(std::string("arguments must be a JSON object"));
  // Unknown keys are checked before anything is parsed, so `{"prefx": ["-r"]}` fails with
  // "arguments has unknown field" and its quoted name.
  if (auto unknown = first_unknown_key(value, kArgumentKeys)) {
    return tl::unexpected("arguments has unknown field " + quote_text(*unknown));
  }
  ArgumentMatcher matcher;
  if (const Json* any_of = member(value, "any_of"); any_of != nullptr) {
    if (!any_of->is_array()) return tl::unexpected(std::string("arguments.any_of must be an array"));
    matcher.any_of.reserve(any_of->size());
    for (const auto& nested : *any_of) {
      // Each `any_of` element is a whole matcher with the same rules, including the non-empty
      // check, and the first failing element fails the outer matcher.
      auto parsed = parse_argument_matcher(nested, depth + 1);
      if (!parsed) return tl::unexpected(std::move(parsed.error()));
      matcher.any_of.push_back(std::move(*parsed));
    }
  }
  // The six pattern-list keys share one parser; the short-flag keys are read apart because they
  // hold characters, not patterns.
  const std::array<std::pair<std::string_view, std::vector<MatchPattern>*>, 6> lists = {{
      {"prefix", &matcher.prefix},
      {"ordered", &matcher.ordered},
      {"contiguous", &matcher.contiguous},
      {"any", &matcher.any},
      {"all", &matcher.all},
      {"none", &matcher.none},
  }};
  for (const auto& [key, target] : lists) {
    auto patterns = parse_pattern_array(value, key);
    if (!patterns) return tl::unexpected(std::move(patterns.error()));
    *target = std::move(*patterns);
  }
  auto flags_any = parse_short_flags(value, "short_flags_any");
  if (!flags_any) return tl::unexpected(std::move(flags_any.error()));
  matcher.short_flags_any = std::move(*flags_any);
  auto flags_all = parse_short_flags(value, "short_flags_all");
  if (!flags_all) return tl::unexpected(std::move(flags_all.error()));
  matcher.short_flags_all = std::move(*flags_all);

  // An `any_of` that parsed to nothing counts as empty, so `{"any_of": []}` is refused here.
  if (all_empty(matcher)) {
    return tl::unexpected(std::string("arguments must contain at least one non-empty predicate"));
  }
  return matcher;
}

tl::expected<std::vector<MatchPattern>, std::string> parse_pattern_array(const Json& arguments,
                                                                         std::string_view key) {
  std::vector<MatchPattern> patterns;
  // A missing key, or an `arguments` value that is not an object, yields an empty list rather than
  // an error.
  const Json* list = arguments.is_object() ? member(arguments, key) : nullptr;
  if (list == nullptr) return patterns;
  const std::string context = "arguments." + std::string(key);
  if (!list->is_array()) return tl::unexpected(context + " must be an array");
  patterns.reserve(list->size());
  for (const auto& element : *list) {
    auto pattern = parse_match_pattern(element, context);
    if (!pattern) return tl::unexpected(std::move(pattern.error()));
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

tl::expected<MatchPattern, std::string> parse_match_pattern(const Json& value, std::string_view context) {
  const std::string ctx(context);
  MatchPattern pattern;
  // A bare string is the shorthand form and keeps `MatchPattern`'s default `match_mode`.
  if (value.is_string()) {
    pattern.pattern = value.get<std::string>();
  } else if (value.is_object()) {
    // The object form allows only `match` and `match_mode`; any other key fails the pattern.
    static constexpr std::array<std::string_view, 2> kPatternKeys = {"match", "match_mode"};
    if (auto unknown = first_unknown_key(value, kPatternKeys)) {
      return tl::unexpected(ctx + " pattern has unknown field " + quote_text(*unknown));
    }
    const Json* match = member(value, "match");
    if (match == nullptr || !match->is_string()) {
      return tl::unexpected(ctx + " pattern missing required string field \"match\"");
    }
    pattern.pattern = match->get<std::string>();
    auto mode = read_match_mode(value, ctx);
    if (!mode) return tl::unexpected(std::move(mode.error()));
    pattern.match_mode = *mode;
  } else {
    return tl::unexpected(ctx + " pattern must be a string or JSON object");
  }
  // Both forms are compiled, with errors such as "arguments.any has invalid pattern" followed by
  // the quoted pattern and the compile message.
  if (auto ok = check_compiles(ctx, pattern.pattern, pattern.match_mode); !ok) {
    return tl::unexpected(std::move(ok.error()));
  }
  return pattern;
}

tl::expected<std::vector<char32_t>, std::string> parse_short_flags(const Json& arguments, std::string_view key) {
  std::vector<char32_t> flags;
  const Json* list = arguments.is_object() ? member(arguments, key) : nullptr;
  if (list == nullptr) return flags;
  const std::string name = "arguments." + std::string(key);
  if (!list->is_array()) return tl::unexpected(name + " must be an array");
  flags.reserve(list->size());
  for (const auto& element : *list) {
    if (!element.is_string()) return tl::unexpected(name + " entries must be strings");
    const auto& text = element.get_ref<const std::string&>();
    if (text.empty()) return tl::unexpected(name + " entries must be one flag character");
    const text_util::Scalar first = text_util::decode_at(text, 0);
    // The first scalar decoded at byte 0 must span the whole text, so "ab" fails (length 1 of 2
    // bytes), and a lone "-" is refused explicitly.
    if (first.length != text.size() || text == "-") {
      return tl::unexpected(name + " entry " + quote_text(text) + " must be one flag character without '-'");
    }
    // The flag is kept as the decoded code point, not as the bytes of the string.
    flags.push_back(first.value);
  }
  return flags;
}

tl::expected<std::vector<std::string>, std::string> parse_wrappers(const Json* value) {
  std::vector<std::string> wrappers;
  if (value == nullptr) return wrappers;
  if (!value->is_array()) return tl::unexpected(std::string("through_wrappers must be an array"));
  wrappers.reserve(value->size());
  for (const auto& element : *value) {
    if (!element.is_string()) return tl::unexpected(std::string("through_wrappers entries must be strings"));
    // Entries are stored through `text_util::ascii_lower`, and the supported names below are
    // checked against that stored form.
    wrappers.push_back(text_util::ascii_lower(element.get_ref<const std::string&>()));
  }
  // The name check runs only after every element has passed the type check, so a non-string
  // anywhere in the array is reported before an unsupported name.
  for (const auto& wrapper : wrappers) {
    if (wrapper != "sudo" && wrapper != "env" && wrapper != "command" && wrapper != "exec") {
      return tl::unexpected("unsupported through_wrappers entry " + quote_text(wrapper) +
                            "; expected sudo, env, command, or exec");
    }
  }
  return wrappers;
}

}  // namespace repo_vrel_config
