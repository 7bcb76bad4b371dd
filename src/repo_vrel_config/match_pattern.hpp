#pragma once
// Compiling a rule's glob or regular-expression pattern. RE2 runs in linear time, so a
// pattern from a repository file cannot stall a tool call.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>
#include <tl/expected.hpp>

#include "repo_vrel_config/rules.hpp"

namespace repo_vrel_config {

// The regular-expression source a glob stands for (before wrapping), or the error text
// "unmatched ']' in glob pattern" / "unmatched '[' in glob pattern".
[[nodiscard]] tl::expected<std::string, std::string> glob_to_regex(std::string_view glob);

// Compiles `pattern` in `mode`, wrapped as "(?i)^(?:...)$": case-insensitive and matching
// only a whole text. The error is the glob error or RE2's own message. Compiles afresh
// on every call.
[[nodiscard]] tl::expected<std::unique_ptr<re2::RE2>, std::string> compile_match_pattern(std::string_view pattern,
                                                                                          MatchMode mode);

// Whether a compiled pattern matches the whole of `text`.
[[nodiscard]] bool pattern_matches(const re2::RE2& compiled, std::string_view text);

// A rule pattern ready to match whole texts, with the results of the compiled
// "(?i)^(?:...)$" form. A short glob made only of ASCII characters, `*` and `?` matches
// texts of ASCII characters without a line feed on its own, which is most rules on most
// words: the engine is compiled only when some other text comes along. Every other pattern
// is compiled at once.
class CompiledPattern {
 public:
  // The pattern, or the error `compile_match_pattern` gives for it.
  [[nodiscard]] static tl::expected<CompiledPattern, std::string> compile(std::string_view pattern, MatchMode mode);

  [[nodiscard]] bool matches(std::string_view text) const;

 private:
  CompiledPattern() = default;

  std::string glob_;                         // the plain glob, when there is one
  bool plain_glob_ = false;
  mutable std::unique_ptr<re2::RE2> regex_;  // compiled on first need for a plain glob
};

// Compiled patterns kept for the length of one evaluation, so that a pattern tried on
// many words or statements is compiled once. Compiling is a pure function of the text
// and mode, so the results are those of compiling at every use.
class PatternCache {
 public:
  // The pattern ready to match, or null when it does not compile.
  [[nodiscard]] const CompiledPattern* find(std::string_view pattern, MatchMode mode);

 private:
  using Patterns = std::map<std::string, std::optional<CompiledPattern>, std::less<>>;
  Patterns globs_;
  Patterns regexes_;
};

}  // namespace repo_vrel_config
