// Words, assignments, program names and the words of one statement.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"
#include "path_norm/path_norm.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_shell {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII bytes that are neither white space nor quotes: runs of them are copied at once.
constexpr std::array<bool, 256> kWordBytes = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 0x80; ++b) {
    const bool white_space = b == 0x20 || (b >= 0x09 && b <= 0x0D);  // the ASCII part of White_Space
    table[static_cast<std::size_t>(b)] = !white_space && b != '\'' && b != '"';
  }
  return table;
}();

// Whether the run of word bytes [from, end) ends in a line continuation: a line feed at
// `end` after an odd number of backslashes (an even number are escaped backslashes, kept).
// The shell removes the backslash and the line feed, so the word goes on after them.
bool ends_in_continuation(std::string_view text, std::size_t from, std::size_t end) {
  if (end >= text.size() || text[end] != '\n' || text[end - 1] != '\\') return false;
  std::size_t k = end - 1;
  while (k > from && text[k - 1] == '\\') --k;
  return (end - k) % 2 == 1;
}

}  // namespace

void tokenize_into(std::string_view text, std::vector<std::string>& words) {
  words.clear();
  // Words are separated by white space, so a text holds at most one word per two bytes.
  // A long text gets that room at once: grown by doubling instead, the list would leave
  // behind blocks as large as itself that it can never reuse, and touch twice the memory.
  // Room never filled is never touched. A quarter more is taken so that a list reused for
  // a slightly longer text (the next level of a nested command) need not move.
  constexpr std::size_t kLongText = 4096;
  if (const std::size_t most = text.size() / 2 + 1; text.size() > kLongText && most > words.capacity()) {
    words.reserve(most + most / 4);
  }
  // The word being built is the last of `words`, made on its first byte; a word left
  // empty (only quotes) is taken back when it ends.
  std::string* current = nullptr;
  const auto word = [&]() -> std::string& {
    if (current == nullptr) current = &words.emplace_back();
    return *current;
  };
  const auto end_word = [&] {
    if (current != nullptr && current->empty()) words.pop_back();
    current = nullptr;
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // Inside quotes everything up to the same quote is kept (a quote byte is never
      // part of a longer character, so searching bytes is exact).
      const std::size_t close = text.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? n : close;
      word().append(text.substr(i + 1, end - i - 1));
      i = end == n ? n : end + 1;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      if (text_util::is_unicode_whitespace(b)) {
        end_word();
        ++i;
        continue;
      }
      // A run of plain ASCII word bytes; most words are one such run, made at once.
      std::size_t j = i + 1;
      while (j < n && kWordBytes[static_cast<unsigned char>(text[j])]) ++j;
      const bool continued = ends_in_continuation(text, i, j);
      const std::size_t kept = continued ? j - 1 : j;
      if (kept > i) {
        if (current == nullptr) {
          current = &words.emplace_back(text.substr(i, kept - i));
        } else {
          current->append(text.substr(i, kept - i));
        }
      }
      i = continued ? j + 1 : j;
      continue;
    }
    const text_util::Scalar s = text_util::decode_at(text, i);
    if (text_util::is_unicode_whitespace(s.value)) {
      end_word();
    } else {
      word().append(text.substr(i, s.length));
    }
    i += s.length;
  }
  end_word();
}

namespace {

// The next word of `text` from byte `at` on, as tokenize_into makes it, into `word`; moves
// `at` past it. False when no word is left.
bool read_word(std::string_view text, std::size_t& at, std::string& word) {
  word.clear();
  const std::size_t n = text.size();
  std::size_t i = at;
  while (i < n) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = text.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? n : close;
      word.append(text.substr(i + 1, end - i - 1));
      i = end == n ? n : end + 1;
      continue;
    }
    const auto b = static_cast<unsigned char>(c);
    std::size_t length = 1;
    bool white_space = false;
    if (b < 0x80) {
      white_space = text_util::is_unicode_whitespace(b);
      if (!white_space) {
        while (i + length < n && kWordBytes[static_cast<unsigned char>(text[i + length])]) ++length;
        if (ends_in_continuation(text, i, i + length)) {
          word.append(text.substr(i, length - 1));
          i += length + 1;
          continue;
        }
      }
    } else {
      const text_util::Scalar s = text_util::decode_at(text, i);
      white_space = text_util::is_unicode_whitespace(s.value);
      length = s.length;
    }
    if (!white_space) {
      word.append(text.substr(i, length));
    } else if (!word.empty()) {  // a word of quotes alone is none
      at = i + length;
      return true;
    }
    i += length;
  }
  at = n;
  return !word.empty();
}

}  // namespace

void command_program_word_into(std::string_view statement, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  std::size_t at = 0;
  bool in_front = true;  // among the leading "call" and "&" words
  while (read_word(statement, at, word)) {
    if (in_front && (word == "call" || word == "&")) continue;
    in_front = false;
    if (is_env_assignment(word)) continue;
    words.push_back(std::move(word));
    return;
  }
}

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> words;
  words.reserve(4);  // most statements hold a few words: one allocation instead of three
  tokenize_into(text, words);
  return words;
}

bool is_env_assignment(std::string_view word) {
  if (word.empty() || !(is_ascii_alpha(word[0]) || word[0] == '_')) return false;
  for (std::size_t i = 1; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '=') return true;
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '_')) return false;
  }
  return false;
}

namespace {

// For each byte, its lowercase form when the byte may stand in a plain name, else 0. A
// plain name is ASCII with nothing to trim, no quotes, no separators and no dot: its
// program name is the word lowercased. Most words are plain.
constexpr std::array<char, 256> kPlainNameBytes = [] {
  std::array<char, 256> table{};
  for (int b = 1; b < 0x80; ++b) {
    const char c = static_cast<char>(b);
    const bool white_space = b == 0x20 || (b >= 0x09 && b <= 0x0D);  // the ASCII part of White_Space
    if (white_space || c == '\'' || c == '"' || c == '/' ||
        c == '\\' || c == '.') {
      continue;
    }
    table[static_cast<std::size_t>(b)] = text_util::ascii_lower(c);
  }
  return table;
}();

char plain_name_byte(char c) { return kPlainNameBytes[static_cast<unsigned char>(c)]; }

// The word as its name is cut from it: blanks, then quotes at either end, trimmed.
std::string_view name_source(std::string_view word) {
  std::string_view trimmed = text_util::trim(word);
  while (!trimmed.empty() && (trimmed.front() == '\'' || trimmed.front() == '"')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == '\'' || trimmed.back() == '"')) trimmed.remove_suffix(1);
  return trimmed;
}

std::string compute_program_name(std::string_view word) {
  // A plain word is its own stem: the general reading gives the same name (made here in
  // fewer passes, which a long word notices).
  if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return plain_name_byte(c) != 0; })) {
    std::string name(word);
    for (char& c : name) c = plain_name_byte(c);
    return name;
  }
  std::optional<std::string> stem = path_norm::file_stem_any_separator(name_source(word));
  if (!stem) return {};
  for (char& c : *stem) c = text_util::ascii_lower(c);
  return std::move(*stem);
}

// program_name of a word that is long or not plain. The rules of one statement ask for the
// name of the same first word one after another: the last answer is kept (a pure function of
// the word's bytes, so reusing it is exact). Long words too: comparing one costs far less
// than cutting its name again. Apart from program_name so that its short road stays short.
[[gnu::noinline]] std::string kept_program_name(std::string_view word) {
  thread_local std::string last_word;
  thread_local std::string last_name;
  thread_local bool known = false;
  if (known && std::string_view(last_word) == word) return last_name;
  std::string name = compute_program_name(word);
  last_word.assign(word);
  last_name = name;
  known = true;
  return name;
}

}  // namespace

std::string program_name(std::string_view word) {
  // A short plain name is made at once, in one pass, without allocating.
  constexpr std::size_t kShort = 15;  // held inside the string itself
  if (!word.empty() && word.size() <= kShort) {
    std::array<char, kShort> name{};
    std::size_t k = 0;
    while (k < word.size() && (name[k] = plain_name_byte(word[k])) != 0) ++k;
    if (k == word.size()) return std::string(name.data(), k);
  }
  return kept_program_name(word);
}

bool program_is(std::string_view word, std::string_view name) {
  // A plain word's name is the word lowercased: compared while it is read. Any other word
  // has its name worked out in full.
  if (word.empty()) return program_name(word) == name;
  if (word.size() > 64 && std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // A long word: its stem is cut from its end and compared where it stands. A stem with
    // a byte past ASCII names something no ASCII name equals.
    const std::optional<std::string_view> stem = path_norm::file_stem_view_any_separator(name_source(word));
    if (!stem) return name.empty();
    if (stem->size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (static_cast<unsigned char>((*stem)[i]) >= 0x80 || text_util::ascii_lower((*stem)[i]) != name[i]) return false;
    }
    return true;
  }
  bool same = word.size() == name.size();
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = plain_name_byte(word[i]);
    if (c == 0) return program_name(word) == name;
    same = same && c == name[i];
  }
  return same;
}

std::optional<PackedName> packed_program_name(std::string_view word) {
  // A plain word's name is the word lowercased: packed while it is read.
  if (!word.empty() && word.size() <= PackedName::kMaxSize) {
    PackedName::Bytes bytes{};
    std::size_t k = 0;
    while (k < word.size() && (bytes[k] = plain_name_byte(word[k])) != 0) ++k;
    if (k == word.size()) {
      bytes[PackedName::kMaxSize] = static_cast<char>(k);
      return PackedName::of(bytes);
    }
  }
  // Any other word's name is its stem, made valid UTF-8 (which never makes it shorter) and
  // lowercased: read where it stands, without making it, unless it is short and not ASCII.
  const std::optional<std::string_view> stem = path_norm::file_stem_view_any_separator(name_source(word));
  if (!stem) return PackedName{};
  if (stem->size() > PackedName::kMaxSize) return std::nullopt;
  PackedName::Bytes bytes{};
  for (std::size_t k = 0; k < stem->size(); ++k) {
    if (static_cast<unsigned char>((*stem)[k]) >= 0x80) return pack_name(program_name(word));
    bytes[k] = text_util::ascii_lower((*stem)[k]);
  }
  bytes[PackedName::kMaxSize] = static_cast<char>(stem->size());
  return PackedName::of(bytes);
}

void command_words_into(std::string_view statement, std::vector<std::string>& words) {
  tokenize_into(statement, words);
  std::size_t start = 0;
  while (start < words.size() && (std::string_view(words[start]) == "call" || std::string_view(words[start]) == "&")) {
    ++start;
  }
  while (start < words.size() && is_env_assignment(words[start])) ++start;
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(start));
  if (!words.empty() && !names_transparent_wrapper(words.front())) return;  // nothing to see through
  std::optional<std::vector<std::string>> unwrapped = unwrap_transparent_wrappers(std::move(words));
  if (unwrapped) {
    words = std::move(*unwrapped);  // the same storage, handed back
  } else {
    words.clear();
  }
}

std::vector<std::string> command_words(std::string_view statement) {
  std::vector<std::string> words;
  command_words_into(statement, words);
  return words;
}

}  // namespace block_bad_cmd_shell
