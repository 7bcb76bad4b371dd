#include "block_bad_cmd_rm_vars/detectors.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_rm_vars {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool may_precede_program(char c) {
  if (is_ascii_space(c)) return true;
  switch (c) {
    case '"': case '&': case '\'': case '(': case ')': case ';': case '\\': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// The neighbours tested are never letters, so the answer is the same whether `text` is
// lowercased or not; `find` decides which (`word` is lowercase).
template <typename Find>
bool occurrence_qualifies(std::string_view text, std::string_view word, Find find) {
  std::size_t pos = find(text, word, 0);
  while (pos != std::string_view::npos) {
    const bool before_ok = pos == 0 || may_precede_program(text[pos - 1]);
    const std::size_t after = pos + word.size();
    if (before_ok && after < text.size() && is_word_close(text[after])) return true;
    pos = find(text, word, pos + 1);
  }
  return false;
}

std::size_t find_exact(std::string_view text, std::string_view word, std::size_t from) {
  return text.find(word, from);
}

bool is_removal_program(std::string_view word) {
  const std::string name = block_bad_cmd_shell::program_name(word);
  return name == "rm" || name == "rmdir" || name == "unlink";
}

// For the opening brackets of one kind in a text, the offset just past the matching
// closing one (npos when it has none): the same answer as counting forward from each
// opening bracket. The matches are found in one pass on the first question and kept by
// the bracket's rank among the opening ones, so the memory follows the number of brackets,
// not the length of the text. Questions come in increasing order of offset, so the rank
// of the bracket asked about is found by counting on from the last one.
class BracketMatches {
 public:
  BracketMatches(std::string_view text, char opening, char closing)
      : text_(text), opening_(opening), closing_(closing) {}

  // `at` holds an opening bracket, further on than the one asked about before.
  std::size_t match_after(std::size_t at) {
    if (!built_) build();
    rank_ += static_cast<std::size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted_to_),
                                                  text_.begin() + static_cast<std::ptrdiff_t>(at), opening_));
    counted_to_ = at;
    return match_[rank_];
  }

 private:
  void build() {
    built_ = true;
    constexpr std::size_t kNone = std::string_view::npos;
    match_.reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), opening_)));
    // While a bracket is open its slot links to the bracket open around it, so the stack
    // of open brackets needs no storage of its own.
    std::size_t innermost = kNone;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == opening_) {
        match_.push_back(innermost);
        innermost = match_.size() - 1;
      } else if (text_[i] == closing_ && innermost != kNone) {
        const std::size_t outer = match_[innermost];
        match_[innermost] = i + 1;
        innermost = outer;
      }
    }
    while (innermost != kNone) {
      const std::size_t outer = match_[innermost];
      match_[innermost] = kNone;
      innermost = outer;
    }
  }

  std::string_view text_;
  char opening_;
  char closing_;
  bool built_ = false;
  std::vector<std::size_t> match_;
  std::size_t counted_to_ = 0;  // offset up to which opening brackets are counted
  std::size_t rank_ = 0;        // opening brackets before counted_to_
};

bool is_payload_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

bool reading_names_removal(std::string_view reading) {
  std::size_t i = 0;
  const std::size_t n = reading.size();
  while (i < n) {
    if (!is_payload_word_char(reading[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < n && is_payload_word_char(reading[i])) ++i;
    std::string_view word = reading.substr(start, i - start);
    if (word.ends_with(".exe")) word.remove_suffix(4);
    if (word == "rm" || word == "rmdir" || word == "unlink" || word.ends_with("/rm") || word.ends_with("/rmdir") ||
        word.ends_with("/unlink")) {
      return true;
    }
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes `\uXXXX` escapes of values up to 127; others stay as written.
std::string decode_ascii_unicode_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 6 <= text.size() && text[i + 1] == 'u') {
      std::string_view digits = text.substr(i + 2, 4);
      if (digits.front() == '+') digits.remove_prefix(1);
      int value = 0;
      bool ok = !digits.empty();
      for (const char d : digits) {
        const int h = hex_digit(d);
        if (h < 0) {
          ok = false;
          break;
        }
        value = value * 16 + h;
      }
      if (ok && value <= 127) {
        out.push_back(static_cast<char>(value));
        i += 6;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

bool is_glue(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

std::string remove_all(std::string_view text, std::string_view pair) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = text.find(pair, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos));
    pos = found + pair.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

bool is_word_close(char c) {
  if (is_ascii_space(c)) return true;
  switch (c) {
    case '"': case '&': case '\'': case ')': case ';': case '`': case '|': case '}':
      return true;
    default:
      return false;
  }
}

bool contains_removal_program_text(std::string_view lowered) {
  return occurrence_qualifies(lowered, "rm", find_exact) || occurrence_qualifies(lowered, "rmdir", find_exact) ||
         occurrence_qualifies(lowered, "unlink", find_exact);
}

std::size_t find_any_case(std::string_view text, std::string_view lowered_word, std::size_t from) {
  constexpr std::size_t npos = std::string_view::npos;
  const std::size_t m = lowered_word.size();
  if (m == 0) return from <= text.size() ? from : npos;
  if (m > text.size()) return npos;
  const char first = lowered_word[0];
  // A lowered word never starts with a capital, and no text lowers to one.
  if (first >= 'A' && first <= 'Z') return npos;
  const char upper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
  const std::size_t last = text.size() - m;
  // Whether the rest of the word follows its first letter at `i`.
  const auto rest_at = [&](std::size_t i) {
    std::size_t k = 1;
    while (k < m && text_util::ascii_lower(text[i + k]) == lowered_word[k]) ++k;
    return k == m;
  };
  // A short text is read byte by byte: the library's search costs more to start there.
  if (from > last || last - from < 48) {
    for (std::size_t i = from; i <= last; ++i) {
      if (text_util::ascii_lower(text[i]) == first && rest_at(i)) return i;
    }
    return npos;
  }
  // The next place each spelling of the first letter stands, found by the library's byte
  // search and looked for again only once passed.
  const auto next_of = [&](char c, std::size_t at) -> std::size_t {
    if (at > last) return npos;
    const void* hit = std::memchr(text.data() + at, c, last - at + 1);
    return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
  };
  std::size_t lower_at = next_of(first, from);
  std::size_t upper_at = upper == first ? npos : next_of(upper, from);
  while (true) {
    const std::size_t i = std::min(lower_at, upper_at);
    if (i == npos) return npos;
    if (rest_at(i)) return i;
    if (i == lower_at) {
      lower_at = next_of(first, i + 1);
    } else {
      upper_at = next_of(upper, i + 1);
    }
  }
}

namespace {

// The letters a removal name is found from, in either case: 'r' (of "rm" and "rmdir") and 'k'
// (the end of "unlink", rarer in commands than its other letters).
constexpr std::array<bool, 256> kRemovalFindLetters = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view("rRkK")) table[c] = true;
  return table;
}();

}  // namespace

bool names_removal_program_any_case(std::string_view text, bool by_path) {
  const std::size_t n = text.size();
  // For a lowercase letter, setting bit 0x20 of a byte gives it exactly when the byte is
  // that letter in either case.
  const auto is_letter = [&](std::size_t i, char lower) { return (text[i] | 0x20) == lower; };
  const auto before_ok = [&](std::size_t p) {
    return p == 0 || may_precede_program(text[p - 1]) || (by_path && text[p - 1] == '/');
  };
  // One pass: each place where "rm" stands is tried as "rm" and as "rmdir", each "k" as the
  // end of "unlink" (rarer in commands than its other letters), after what may precede a
  // program or (by path) after a slash.
  constexpr std::string_view kUnlink = "unlink";
  for (std::size_t p = 0; p + 1 < n; ++p) {
    if (!kRemovalFindLetters[static_cast<unsigned char>(text[p])]) continue;
    const char c = static_cast<char>(text[p] | 0x20);
    if (c == 'r') {
      if (!is_letter(p + 1, 'm') || !before_ok(p)) continue;
      if (p + 2 < n && is_word_close(text[p + 2])) return true;
      if (p + 5 < n && is_letter(p + 2, 'd') && is_letter(p + 3, 'i') && is_letter(p + 4, 'r') &&
          is_word_close(text[p + 5])) {
        return true;
      }
    } else if (p + 1 >= kUnlink.size()) {  // a 'k'
      const std::size_t start = p + 1 - kUnlink.size();
      bool word = true;
      for (std::size_t j = 0; j + 1 < kUnlink.size() && word; ++j) word = is_letter(start + j, kUnlink[j]);
      if (word && is_word_close(text[p + 1]) && before_ok(start)) return true;
    }
  }
  return false;
}

bool contains_removal_program_text_any_case(std::string_view text) { return names_removal_program_any_case(text, false); }

namespace {

// Just past the expansion that begins with the `$` at `i` (i + 1 < text.size()), or npos
// when none begins there.
std::size_t expansion_end(std::string_view text, std::size_t i, BracketMatches& braces, BracketMatches& parens) {
  const char next = text[i + 1];
  if (next == '{') return braces.match_after(i + 1);
  if (next == '(') return parens.match_after(i + 1);
  if ((next >= '0' && next <= '9') || next == '!' || next == '#' || next == '$' || next == '*' || next == '-' ||
      next == '?' || next == '@' || next == '_') {
    // `$_x` is the variable `_x`, as the shell reads it; `$_` alone is the special one.
    if (next == '_') {
      if (auto simple = parse_simple_expansion(text, i)) return simple->end;
    }
    return i + 2;
  }
  if (auto simple = parse_simple_expansion(text, i)) return simple->end;
  return std::string_view::npos;
}

// Whether a `/` follows the expansion that ends at `end`: quotes and line continuations
// between them change nothing.
bool slash_follows(std::string_view text, std::size_t end) {
  const std::size_t n = text.size();
  std::size_t j = end;
  while (j < n) {
    if (text[j] == '"' || text[j] == '\'') {
      ++j;
    } else if (text[j] == '\\' && j + 1 < n && text[j + 1] == '\n') {
      j += 2;
    } else {
      break;
    }
  }
  return j < n && text[j] == '/';
}

}  // namespace

bool contains_path_variable_prefix(std::string_view text) {
  if (text.find('$') == std::string_view::npos) return false;  // no expansion at all
  const std::size_t n = text.size();
  // Single quotes and `$'…'` hide expansions; double quotes do not, but an apostrophe
  // inside them is plain text, so they are tracked too.
  bool in_single = false;
  bool in_double = false;
  BracketMatches brace_match(text, '{', '}');
  BracketMatches paren_match(text, '(', ')');
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (in_single) {
      if (c == '\'') in_single = false;
      ++i;
      continue;
    }
    if (c != '"' && c != '\'' && c != '\\' && c != '$') {  // a byte that changes nothing here
      ++i;
      continue;
    }
    if (c == '"') {
      in_double = !in_double;
      ++i;
      continue;
    }
    if (c == '\'' && !in_double) {
      in_single = true;
      ++i;
      continue;
    }
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c != '$' || i + 1 >= n) {
      ++i;
      continue;
    }
    if (text[i + 1] == '\'' && !in_double) {
      std::size_t j = i + 2;
      while (j < n && text[j] != '\'') j += (text[j] == '\\') ? 2 : 1;
      i = j + 1;
      continue;
    }
    const std::size_t end = expansion_end(text, i, brace_match, paren_match);
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    if (slash_follows(text, end)) return true;
    i = end;
  }
  return false;
}

std::vector<std::string_view> path_variable_prefixes_in_body(std::string_view body) {
  std::vector<std::string_view> found;
  const std::size_t n = body.size();
  BracketMatches brace_match(body, '{', '}');
  BracketMatches paren_match(body, '(', ')');
  std::size_t i = 0;
  while (i < n) {
    if (body[i] == '\\') {
      i += 2;
      continue;
    }
    if (body[i] != '$' || i + 1 >= n) {
      ++i;
      continue;
    }
    const std::size_t end = expansion_end(body, i, brace_match, paren_match);
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    if (slash_follows(body, end)) found.push_back(body.substr(i, end - i));
    i = end;
  }
  return found;
}

bool python_script_names_removal(std::string_view script) {
  return find_any_case(script, "rmtree", 0) != std::string_view::npos ||
         find_any_case(script, "removedirs", 0) != std::string_view::npos ||
         names_removal_program_any_case(script, true);
}

bool looks_like_hazardous_rm(std::string_view text) {
  // A removal named by its path (`/bin/rm`) runs all the same.
  if (!names_removal_program_any_case(text, true)) return false;
  if (contains_path_variable_prefix(text)) return true;
  return find_any_case(text, "eval", 0) != std::string_view::npos && text.find('$') != std::string_view::npos;
}

bool hazardous_cooked_words(const std::vector<std::string>& words) {
  // The joined words must hold both `$` and `/` in any case; they are asked first, as the
  // cheaper questions (the blanks joining the words are neither).
  const auto holds = [&](char c) {
    return std::any_of(words.begin(), words.end(), [c](const std::string& w) { return w.find(c) != std::string::npos; });
  };
  if (!holds('$') || !holds('/')) return false;
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined.append(words[i]);
  }
  if (contains_removal_program_text_any_case(joined)) return true;
  const auto lexed = lex_words(joined, 0);
  if (!lexed) return false;
  return std::any_of(lexed->begin(), lexed->end(), [](const Word& w) { return is_removal_program(w.text); });
}

bool raw_payload_mentions_removal(std::string_view raw) {
  std::string text = text_util::ascii_lower(raw);
  if (text.find("\\u") != std::string::npos) text = decode_ascii_unicode_escapes(text);

  std::string reading;
  reading.reserve(text.size());
  // A: a backslash and the character after it become two blanks.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      reading.append("  ");
      ++i;
      if (i >= text.size()) reading.pop_back();
    } else {
      reading.push_back(text[i]);
    }
  }
  if (reading_names_removal(reading)) return true;
  // B: every backslash becomes one blank.
  reading.assign(text);
  for (char& c : reading) {
    if (c == '\\') c = ' ';
  }
  if (reading_names_removal(reading)) return true;
  // C: quote and backslash glue inside words is dropped (`r"m"`, `r\m`).
  const std::string pairs_removed = remove_all(remove_all(text, "''"), "\"\"");
  reading.clear();
  for (std::size_t i = 0; i < pairs_removed.size(); ++i) {
    const char c = pairs_removed[i];
    if (c == '"' || c == '\'' || c == '\\') {
      const bool next_glues = i + 1 < pairs_removed.size() && is_glue(pairs_removed[i + 1]);
      const bool prev_glues = !reading.empty() && is_glue(reading.back());
      if (next_glues || prev_glues) continue;
    }
    reading.push_back(c);
  }
  return reading_names_removal(reading);
}

}  // namespace block_bad_cmd_rm_vars
