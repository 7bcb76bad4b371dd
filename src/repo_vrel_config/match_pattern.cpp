#include "repo_vrel_config/match_pattern.hpp"

#include <algorithm>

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

namespace {

// Longest glob matched without the engine. Longer ones are compiled at once, so a glob the
// engine would refuse as too large is still refused.
constexpr std::size_t kMaxPlainGlob = 256;
// Longest text a plain glob matches on its own; the engine takes longer ones, keeping the
// work linear whatever the pattern.
constexpr std::size_t kMaxPlainText = 4096;

bool is_plain_glob(std::string_view glob) {
  if (glob.size() > kMaxPlainGlob) return false;
  return std::all_of(glob.begin(), glob.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '[' && c != ']';
  });
}

// Texts the compiled form treats byte by byte: ASCII characters match their other case
// only, and `.` takes any of them but the line feed.
bool is_plain_text(std::string_view text) {
  if (text.size() > kMaxPlainText) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\n'; });
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `segment` (characters and `?`, no `*`) matches `text` at `at`.
bool segment_at(std::string_view segment, std::string_view text, std::size_t at) {
  if (at + segment.size() > text.size()) return false;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '?' && fold(segment[i]) != fold(text[at + i])) return false;
  }
  return true;
}

// Whole-text match of a plain glob on a plain text: the part before the first `*` must
// start the text, the part after the last must end it, and the parts between are found
// leftmost, in order, in what lies between (a `*` takes any run, so leftmost never loses).
bool plain_glob_matches(std::string_view glob, std::string_view text) {
  const std::size_t first_star = glob.find('*');
  if (first_star == std::string_view::npos) return glob.size() == text.size() && segment_at(glob, text, 0);
  const std::size_t last_star = glob.rfind('*');
  const std::string_view head = glob.substr(0, first_star);
  const std::string_view tail = glob.substr(last_star + 1);
  if (head.size() + tail.size() > text.size()) return false;
  if (!segment_at(head, text, 0) || !segment_at(tail, text, text.size() - tail.size())) return false;
  std::size_t at = head.size();
  const std::size_t end = text.size() - tail.size();
  std::size_t pos = first_star + 1;
  while (pos < last_star) {
    const std::size_t next_star = glob.find('*', pos);
    const std::string_view middle = glob.substr(pos, next_star - pos);
    pos = next_star + 1;
    if (middle.empty()) continue;
    bool found = false;
    for (; at + middle.size() <= end; ++at) {
      if (segment_at(middle, text, at)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
    at += middle.size();
  }
  return true;
}

}  // namespace

tl::expected<CompiledPattern, std::string> CompiledPattern::compile(std::string_view pattern, MatchMode mode) {
  CompiledPattern out;
  if (mode == MatchMode::Glob && is_plain_glob(pattern)) {
    out.glob_ = std::string(pattern);
    out.plain_glob_ = true;
    return out;
  }
  auto compiled = compile_match_pattern(pattern, mode);
  if (!compiled) return tl::unexpected(std::move(compiled.error()));
  out.regex_ = std::move(*compiled);
  return out;
}

bool CompiledPattern::matches(std::string_view text) const {
  if (plain_glob_ && is_plain_text(text)) return plain_glob_matches(glob_, text);
  if (!regex_) {
    auto compiled = compile_match_pattern(glob_, MatchMode::Glob);
    if (!compiled) return false;
    regex_ = std::move(*compiled);
  }
  return pattern_matches(*regex_, text);
}

const CompiledPattern* PatternCache::find(std::string_view pattern, MatchMode mode) {
  Patterns& entries = mode == MatchMode::Regex ? regexes_ : globs_;
  auto it = entries.find(pattern);
  if (it == entries.end()) {
    auto compiled = CompiledPattern::compile(pattern, mode);
    it = entries.emplace(std::string(pattern), compiled ? std::optional<CompiledPattern>(std::move(*compiled)) : std::nullopt)
             .first;
  }
  return it->second ? &*it->second : nullptr;
}

bool pattern_matches(const re2::RE2& compiled, std::string_view text) {
  return re2::RE2::FullMatch(text, compiled);
}

}  // namespace repo_vrel_config
