#include "repo_vrel_config/match_pattern.hpp"

namespace repo_vrel_config {

tl::expected<std::string, std::string> glob_to_regex(std::string_view glob) {
  std::string out;
  out.reserve(glob.size() * 2);
  std::size_t depth = 0;
  // Only ASCII characters are special, so walking bytes never cuts a UTF-8 sequence
  // in a way that matters: every byte of a multi-byte character is copied unchanged.
  for (std::size_t i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    if (c == '[') {
      out += '[';
      ++depth;
      if (i + 1 < glob.size() && glob[i + 1] == '!') {
        out += '^';
        ++i;
      }
      continue;
    }
    if (c == ']') {
      if (depth == 0) return tl::unexpected(std::string("unmatched ']' in glob pattern"));
      out += ']';
      --depth;
      continue;
    }
    if (depth > 0) {
      out += c;
      continue;
    }
    switch (c) {
      case '*':
        out += ".*";
        break;
      case '?':
        out += '.';
        break;
      case '\\':
      case '.':
      case '+':
      case '^':
      case '$':
      case '(':
      case ')':
      case '{':
      case '}':
      case '|':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  if (depth > 0) return tl::unexpected(std::string("unmatched '[' in glob pattern"));
  return out;
}

tl::expected<std::unique_ptr<re2::RE2>, std::string> compile_match_pattern(std::string_view pattern,
                                                                            MatchMode mode) {
  std::string source;
  if (mode == MatchMode::Regex) {
    source = std::string(pattern);
  } else {
    auto translated = glob_to_regex(pattern);
    if (!translated) return tl::unexpected(std::move(translated.error()));
    source = std::move(*translated);
  }
  std::string wrapped;
  wrapped.reserve(source.size() + 12);
  wrapped += "(?i)^(?:";
  wrapped += source;
  wrapped += ")$";

  re2::RE2::Options options;
  options.set_log_errors(false);  // the error is returned, never printed by the engine
  options.set_encoding(re2::RE2::Options::EncodingUTF8);
  auto compiled = std::make_unique<re2::RE2>(wrapped, options);
  if (!compiled->ok()) return tl::unexpected(compiled->error());
  return compiled;
}

const re2::RE2* PatternCache::get(std::string_view pattern, MatchMode mode) {
  Entries& entries = mode == MatchMode::Regex ? regexes_ : globs_;
  auto it = entries.find(pattern);
  if (it == entries.end()) {
    auto compiled = compile_match_pattern(pattern, mode);
    it = entries.emplace(std::string(pattern), compiled ? std::move(*compiled) : nullptr).first;
  }
  return it->second.get();
}

bool pattern_matches(const re2::RE2& compiled, std::string_view text) {
  return re2::RE2::FullMatch(text, compiled);
}

}  // namespace repo_vrel_config
