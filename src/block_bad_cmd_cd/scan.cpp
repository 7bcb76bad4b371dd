#include "block_bad_cmd_cd/scan.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_set>

#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/shell_reading.hpp"
#include "block_bad_cmd_shell/text_helpers.hpp"
#include "block_bad_cmd_shell/tokenizer.hpp"
#include "path_norm/path_norm.hpp"
#include "platform/files.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_cd {

namespace {

using block_bad_cmd_shell::ShellDialect;
using block_bad_cmd_shell::escape_char;

constexpr std::array<std::string_view, 1> kPosixKeywords = {"cd"};
constexpr std::array<std::string_view, 4> kPowerShellKeywords = {"cd", "chdir", "sl", "set-location"};
constexpr std::array<std::string_view, 2> kCmdKeywords = {"cd", "chdir"};

std::span<const std::string_view> keywords(ShellDialect dialect) {
  switch (dialect) {
    case ShellDialect::PowerShell:
      return kPowerShellKeywords;
    case ShellDialect::Cmd:
      return kCmdKeywords;
    case ShellDialect::Posix:
      break;
  }
  return kPosixKeywords;
}

bool is_keyword(std::string_view name, ShellDialect dialect) {
  for (const std::string_view keyword : keywords(dialect)) {
    if (name == keyword) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 7> kHomeSpellings = {
    "~", "$HOME", "${HOME}", "$env:USERPROFILE", "$env:HOME", "%USERPROFILE%", "%HOME%"};

bool ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// How a session's statements are read: the dialect's escape (outside quotes too, except
// in PowerShell), its comments, backtick quotes, and parentheses counted.
block_bad_cmd_shell::TokenizerOptions session_reading(ShellDialect dialect) {
  block_bad_cmd_shell::TokenizerOptions options;
  options.escape = escape_char(dialect);
  options.escape_unquoted = dialect != ShellDialect::PowerShell;
  options.comments =
      dialect == ShellDialect::Cmd ? block_bad_cmd_shell::Comments::None : block_bad_cmd_shell::Comments::AfterBreak;
  options.parens = block_bad_cmd_shell::Parens::Tokens;
  options.backtick_quotes = true;
  options.whole_quotes = true;
  options.quotes_in_text = true;
  return options;
}

// The statements of a text that holds no quote, escape (of any dialect), comment,
// parenthesis, `$`, `<` or `>`: the runs between its operators (`;`, `&`, `|`, line feeds and
// carriage returns), which are all the session's reading finds in such a text, handed to
// `take` as for_each_session_statement does. False, and nothing handed, for any other text.
template <typename Take>
bool for_each_plain_statement(std::string_view text, Take& take) {
  using namespace block_bad_cmd_shell::tokenizer_detail;
  constexpr std::uint16_t kNotPlain =
      kSingleQuote | kDoubleQuote | kBacktick | kHash | kOpenParen | kCloseParen | kDollar | kAngle | kBackslash | kCaret;
  std::uint16_t classes = 0;
  for (const char c : text) classes |= class_of(c);
  if ((classes & kNotPlain) != 0) return false;
  const std::size_t n = text.size();
  std::size_t begin = 0;
  while (begin <= n) {
    std::size_t end = begin;
    while (end < n && (class_of(text[end]) & kOperator) == 0) ++end;
    if (end == begin) {  // between the bytes of `&&`, `||`, `;;`
      begin = end + 1;
      continue;
    }
    // Blanks are trimmed here, the rarer white space by trim.
    std::size_t first = begin;
    std::size_t last = end;
    while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    const std::string_view trimmed = text_util::trim(text.substr(first, last - first));
    if (!trimmed.empty()) take(trimmed);
    begin = end + 1;
  }
  return true;
}

// Hands `take` each statement (trimmed, never empty) of a text in which a directory change
// can move the session: everything inside parentheses is left out, since a subshell's `cd`
// cannot leak.
template <typename Take>
void for_each_session_statement(std::string_view text, ShellDialect dialect, Take&& take) {
  using block_bad_cmd_shell::Token;
  using block_bad_cmd_shell::TokenKind;
  if (for_each_plain_statement(text, take)) return;
  // The statement read so far: a span of the text while its pieces stand side by side
  // there (as they mostly do), else gathered in `gathered`.
  std::size_t begin = 0;
  std::size_t end = 0;
  bool gathering = false;
  std::string gathered;
  const auto add = [&](std::string_view piece, std::size_t at) {
    if (!gathering) {
      if (begin == end) {
        begin = at;
        end = at + piece.size();
        return;
      }
      if (at == end) {
        end += piece.size();
        return;
      }
      gathered.assign(text.substr(begin, end - begin));
      gathering = true;
    }
    gathered.append(piece);
  };
  const auto flush = [&] {
    const std::string_view trimmed = text_util::trim(gathering ? std::string_view(gathered) : text.substr(begin, end - begin));
    if (!trimmed.empty()) take(trimmed);
    begin = end = 0;
    gathering = false;
    gathered.clear();
  };
  block_bad_cmd_shell::Tokenizer tokens(text, session_reading(dialect));
  for (Token t = tokens.next(); t.kind != TokenKind::End; t = tokens.next()) {
    switch (t.kind) {
      case TokenKind::Comment:
      case TokenKind::CloseParen:
        break;
      case TokenKind::OpenParen:
      case TokenKind::Separator:
      case TokenKind::And:
      case TokenKind::Or:
      case TokenKind::Pipe:
      case TokenKind::Ampersand:
        if (t.depth == 0) flush();
        break;
      default:
        if (t.depth == 0) add(t.in(text), t.begin);
        break;
    }
  }
  if (tokens.depth() == 0) flush();
}

// The target word among the words after the keyword, or none.
const std::string* target_word(const std::vector<std::string>& words, ShellDialect dialect) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "-") return &word;
    switch (dialect) {
      case ShellDialect::Posix:
        if (!word.starts_with('-')) return &word;
        break;
      case ShellDialect::Cmd:
        if (!word.starts_with('/') && !word.starts_with('-')) return &word;
        break;
      case ShellDialect::PowerShell:
        if ((text_util::iequals_ascii(word, "-path") || text_util::iequals_ascii(word, "-literalpath")) &&
            i + 1 < words.size()) {
          return &words[i + 1];
        }
        if (!word.starts_with('-')) return &word;
        break;
    }
  }
  return nullptr;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text_util::iequals_ascii(text.substr(0, prefix.size()), prefix);
}

CdOccurrence resolve_target(std::string_view word, const std::string& cwd, const std::optional<std::string>& home) {
  const std::string_view target = unquote(text_util::trim(word));
  CdOccurrence occurrence{std::string(target), CdResolution::Unresolvable, {}};
  auto leads_to = [&](std::string path) {
    occurrence.resolution = CdResolution::Path;
    occurrence.path = std::move(path);
    return occurrence;
  };
  if (target.empty()) {
    occurrence.resolution = CdResolution::NoChange;
    return occurrence;
  }
  if (target == "-") return occurrence;
  // `~+` is the working folder and `~-` the previous one (not known here), never folders
  // of those names.
  if (target.starts_with("~+") || target.starts_with("~-")) {
    const std::string_view rest = target.substr(2);
    if (rest.empty() || rest.front() == '/') {
      if (target[1] == '-') return occurrence;
      return leads_to(path_norm::resolve_against(cwd, cwd + std::string(rest)));
    }
  }
  if (home) {
    for (const std::string_view spelling : kHomeSpellings) {
      if (!starts_with_ascii_nocase(target, spelling)) continue;
      if (target.size() == spelling.size()) return leads_to(path_norm::resolve_against(cwd, *home));
      const char after = target[spelling.size()];
      if (after == '/' || after == '\\') {
        return leads_to(path_norm::resolve_against(
            cwd, *home + "/" + std::string(target.substr(spelling.size() + 1))));
      }
    }
  }
  if (target.find_first_of("$%`") != std::string_view::npos) return occurrence;
  return leads_to(path_norm::resolve_against(cwd, target));
}

// Whether a keyword of the dialect stands in the ASCII-lowercased text as a word.
bool keyword_stands_in(std::string_view command, block_bad_cmd_shell::ShellDialect dialect);

}  // namespace

bool command_may_change_directory(std::string_view command, block_bad_cmd_shell::ShellDialect dialect) {
  if (keyword_stands_in(command, dialect)) return true;
  // Quotes, backslashes and $'...' can spell the keyword so that the text never shows it.
  if (dialect != ShellDialect::Posix || command.find_first_of("\\'\"$") == std::string_view::npos) return false;
  // Read a command at a time, up to the first that cooks a word to the keyword.
  bool found = false;
  (void)block_bad_cmd_shell::for_each_shell_command(command, [&](const block_bad_cmd_shell::ShellCommand& c) {
    for (const block_bad_cmd_shell::ShellWord& word : c.words) {
      if (word.cooked == "cd") found = true;
    }
    return !found;
  });
  return found;
}

namespace {

bool keyword_stands_in(std::string_view command, block_bad_cmd_shell::ShellDialect dialect) {
  const std::span<const std::string_view> words = keywords(dialect);
  const std::size_t n = command.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char first = text_util::ascii_lower(command[i]);
    if (first != 'c' && first != 's') continue;
    if (i > 0 && ascii_word_char(command[i - 1])) continue;
    for (const std::string_view keyword : words) {
      if (keyword.size() > n - i || keyword[0] != first) continue;
      if (!text_util::iequals_ascii(command.substr(i, keyword.size()), keyword)) continue;
      const std::size_t end = i + keyword.size();
      if (end == n || !ascii_word_char(command[end])) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// The directory change one statement makes, if any. (`words`: storage reused from one
// statement to the next.)
std::optional<CdOccurrence> statement_change(std::string_view statement, ShellDialect dialect, const std::string& cwd,
                                             const std::optional<std::string>& home, std::vector<std::string>& words) {
  block_bad_cmd_shell::command_words_into(statement, words);
  if (words.empty()) return std::nullopt;
  if (block_bad_cmd_shell::nested_shell_command(words, dialect)) return std::nullopt;
  if (!is_keyword(block_bad_cmd_shell::program_name(words[0]), dialect)) return std::nullopt;
  if (const std::string* word = target_word(words, dialect)) return resolve_target(*word, cwd, home);
  if (dialect != ShellDialect::Posix) return CdOccurrence{std::nullopt, CdResolution::NoChange, {}};
  if (home) return CdOccurrence{std::nullopt, CdResolution::Path, path_norm::lexically_normalize(*home)};
  return CdOccurrence{std::nullopt, CdResolution::Unresolvable, {}};
}

// The keys a scan has already met: a change that a long command repeats, written the same
// way each time, is worked out once.
class SeenKeys {
 public:
  // Whether `key` is met for the first time; it is remembered. (A long command mostly
  // repeats the key just met, which is told without hashing.)
  bool first(std::string_view key) {
    if (!keys_.empty() && key == last_) return false;
    last_.assign(key);
    if (keys_.contains(key)) return false;
    keys_.emplace(key);
    return true;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> keys_;
  std::string last_;  // the key met last
};

}  // namespace

std::vector<CdOccurrence> scan_session_cd(std::string_view command, block_bad_cmd_shell::ShellDialect dialect,
                                          const std::string& cwd, const std::optional<std::string>& home) {
  std::vector<CdOccurrence> occurrences;
  std::vector<std::string> words;
  const std::string text = block_bad_cmd_shell::strip_heredoc_bodies(command);
  for_each_session_statement(text, dialect, [&](std::string_view statement) {
    if (auto change = statement_change(statement, dialect, cwd, home, words)) occurrences.push_back(std::move(*change));
  });
  return occurrences;
}

// A statement's change depends on the statement alone (the dialect and folders being the
// scan's): each distinct statement is read once.
const std::vector<CdOccurrence>& SessionCdScan::occurrences() {
  if (occurrences_) return *occurrences_;
  std::vector<CdOccurrence>& found = occurrences_.emplace();
  SeenKeys seen;
  std::vector<std::string> words;
  const std::string text = block_bad_cmd_shell::strip_heredoc_bodies(command_);
  for_each_session_statement(text, dialect_, [&](std::string_view statement) {
    if (!seen.first(statement)) return;
    if (auto change = statement_change(statement, dialect_, cwd_, home_, words)) found.push_back(std::move(*change));
  });
  return found;
}

namespace {

using block_bad_cmd_shell::ShellCommand;
using block_bad_cmd_shell::ShellContext;
using block_bad_cmd_shell::ShellWord;

// Whether a command moves the session's shell when it changes directory.
bool runs_in_session_shell(const ShellCommand& command) {
  return command.depth == 0 && command.session_shell && !command.background &&
         (command.context == ShellContext::Top || command.context == ShellContext::BraceGroup);
}

// The index of the `cd` word behind `builtin` and `command` (whose -p changes nothing);
// none when the command is not a directory change.
std::optional<std::size_t> cd_word(const std::vector<ShellWord>& words) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string_view w = words[i].cooked;
    if (w == "cd") return i;
    if (w == "builtin") {
      ++i;
      if (i < words.size() && std::string_view(words[i].cooked) == "--") ++i;
    } else if (w == "command") {
      ++i;
      while (i < words.size() && (words[i].cooked == "-p" || std::string_view(words[i].cooked) == "--")) ++i;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Where a target word leads, as the shell expands it.
CdOccurrence resolve_shell_target(std::string_view text, const ShellWord& word, const std::string& cwd,
                                  const std::optional<std::string>& home) {
  const std::string& target = word.cooked;
  CdOccurrence occurrence{target, CdResolution::Unresolvable, {}};
  auto leads_to = [&](const std::string& path) {
    occurrence.resolution = CdResolution::Path;
    occurrence.path = path_norm::resolve_against(cwd, path);
    return occurrence;
  };
  if (target.empty()) {
    occurrence.resolution = CdResolution::NoChange;
    return occurrence;
  }
  if (target == "-") return occurrence;
  if (word.has_expansion && word.begin < text.size() && text[word.begin] == '~') {
    // A tilde prefix: up to the first slash.
    const std::size_t slash = target.find('/');
    const std::string_view prefix = std::string_view(target).substr(0, slash);
    const std::string rest = slash == std::string::npos ? std::string() : target.substr(slash);
    if (rest.find_first_of("$`") != std::string::npos) return occurrence;
    if (prefix == "~") return home ? leads_to(*home + rest) : occurrence;
    if (prefix == "~+") return leads_to(cwd + rest);
    return occurrence;  // ~- (the previous folder) and ~user are not known here
  }
  if (word.has_expansion) return occurrence;
  return leads_to(target);
}

// The target word of a directory change that the session's shell runs (nullptr for a bare
// `cd`); none when the command is no such change.
std::optional<const ShellWord*> session_cd_target(const ShellCommand& c) {
  if (!runs_in_session_shell(c)) return std::nullopt;
  const std::optional<std::size_t> at = cd_word(c.words);
  if (!at) return std::nullopt;
  for (std::size_t i = *at + 1; i < c.words.size(); ++i) {
    const std::string_view w = c.words[i].cooked;
    if (w == "--") return i + 1 < c.words.size() ? &c.words[i + 1] : nullptr;
    if (w.size() > 1 && w[0] == '-') continue;  // -L, -P, -e, -@
    return &c.words[i];
  }
  return nullptr;
}

CdOccurrence shell_change(std::string_view text, const ShellWord* target, const std::string& cwd,
                          const std::optional<std::string>& home) {
  if (target != nullptr) return resolve_shell_target(text, *target, cwd, home);
  if (home) return CdOccurrence{std::nullopt, CdResolution::Path, path_norm::lexically_normalize(*home)};
  return CdOccurrence{std::nullopt, CdResolution::Unresolvable, {}};
}

// What a change depends on besides the scan's folders, as a key: empty for a bare `cd`,
// else whether and how the target word expands, then the word as cooked.
char shell_change_kind(std::string_view text, const ShellWord& target) {
  const bool tilde = target.begin < text.size() && text[target.begin] == '~';
  return !target.has_expansion ? 'L' : (tilde ? 'T' : 'E');
}

void shell_change_key(std::string_view text, const ShellWord* target, std::string& key) {
  key.clear();
  if (target == nullptr) return;
  key += shell_change_kind(text, *target);
  key += target->cooked;
}

// Whether `key` is the key of the change to `target` (as shell_change_key makes it).
bool is_shell_change_key(std::string_view key, std::string_view text, const ShellWord* target) {
  if (target == nullptr) return key.empty();
  return key.size() == target->cooked.size() + 1 && key[0] == shell_change_kind(text, *target) &&
         key.substr(1) == target->cooked;
}

}  // namespace

std::vector<CdOccurrence> scan_session_cd_as_shell_reads(std::string_view command,
                                                         block_bad_cmd_shell::ShellDialect dialect,
                                                         const std::string& cwd,
                                                         const std::optional<std::string>& home) {
  std::vector<CdOccurrence> occurrences;
  if (dialect != ShellDialect::Posix) return occurrences;
  // Taken a command at a time as the reading goes: a long text is never held read whole.
  (void)block_bad_cmd_shell::for_each_shell_command(command, [&](const ShellCommand& c) {
    if (const auto target = session_cd_target(c)) occurrences.push_back(shell_change(command, *target, cwd, home));
    return true;
  });
  return occurrences;
}

// The distinct changes of the commands of one shell reading of a scan's command, as they
// come.
class SessionCdScan::ShellGathering {
 public:
  explicit ShellGathering(const SessionCdScan& scan) : scan_(scan) {}

  void take(const ShellCommand& c) {
    const auto target = session_cd_target(c);
    if (!target) return;
    // The change met last, met again (as a long command repeats one): told without making
    // its key.
    if (met_ && is_shell_change_key(key_, scan_.command_, *target)) return;
    met_ = true;
    shell_change_key(scan_.command_, *target, key_);
    if (seen_.first(key_)) found.push_back(shell_change(scan_.command_, *target, scan_.cwd_, scan_.home_));
  }

  std::vector<CdOccurrence> found;

 private:
  const SessionCdScan& scan_;
  SeenKeys seen_;
  std::string key_;    // the key of the change met last
  bool met_ = false;   // whether some change was met
};

SessionCdScan::SessionCdScan(std::string_view command, block_bad_cmd_shell::ShellDialect dialect, std::string cwd,
                             std::optional<std::string> home)
    : command_(command), dialect_(dialect), cwd_(std::move(cwd)), home_(std::move(home)) {}

SessionCdScan::~SessionCdScan() = default;

void SessionCdScan::take_shell_command(const ShellCommand& command) {
  if (shell_occurrences_ || dialect_ != ShellDialect::Posix) return;
  if (!taken_) taken_ = std::make_unique<ShellGathering>(*this);
  taken_->take(command);
}

void SessionCdScan::end_shell_reading(std::string_view text, block_bad_cmd_shell::ShellDialect dialect,
                                      bool complete) {
  std::unique_ptr<ShellGathering> taken = std::move(taken_);
  if (shell_occurrences_ || dialect_ != ShellDialect::Posix) return;
  // Only a reading of the very same command to its end stands for this scan's own.
  if (!complete || dialect != dialect_ || text != command_) return;
  shell_occurrences_.emplace(taken ? std::move(taken->found) : std::vector<CdOccurrence>());
}

const std::vector<CdOccurrence>& SessionCdScan::shell_occurrences() {
  if (shell_occurrences_) return *shell_occurrences_;
  taken_.reset();
  std::vector<CdOccurrence>& found = shell_occurrences_.emplace();
  if (dialect_ != ShellDialect::Posix) return found;
  ShellGathering gathering(*this);
  (void)block_bad_cmd_shell::for_each_shell_command(command_, [&](const ShellCommand& c) {
    gathering.take(c);
    return true;
  });
  found = std::move(gathering.found);
  return found;
}

std::optional<std::string> nearest_repo_root(const std::string& dir) {
  std::string current = dir;
  for (;;) {
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    if (current.empty()) return std::nullopt;
    if (platform::is_file_or_directory(current == "/" ? "/.git" : current + "/.git")) return current;
    const std::size_t slash = current.find_last_of('/');
    if (slash == std::string::npos || current == "/") return std::nullopt;
    current.resize(slash == 0 ? 1 : slash);
  }
}

std::string_view unquote(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

std::string target_display(const CdOccurrence& occurrence) {
  return occurrence.target ? *occurrence.target : std::string("<home>");
}

}  // namespace block_bad_cmd_cd
