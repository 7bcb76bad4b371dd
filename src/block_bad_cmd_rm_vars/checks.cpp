// Operand and value checks of the removal proof.

#include "block_bad_cmd_rm_vars/rm_vars.hpp"

namespace block_bad_cmd_rm_vars {
namespace {

// Shared reason for an all-slash value, a lone `.` or `..` (trailing slashes ignored), and a
// leading `../`.
constexpr std::string_view kRootOrEscape = "its normalized value is a filesystem root or relative escape";
constexpr std::string_view kBraceReason = "a removal operand uses brace expansion that can produce a filesystem root";
// Stands in a piece for an expansion whose value is not a proven literal. A cooked word holding
// this byte never takes the plain-literal shortcut.
constexpr char kMarker = '\x01';

// Brace expansion stops producing once its results hold this many bytes in all: the
// caller then treats the operand as unexpandable (and refuses it).
constexpr std::size_t kBraceByteBudget = std::size_t{8} << 20;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether any byte of `text` is one of `bytes`: one pass over the text (its find_first_of
// searches the set once per byte).
bool holds_any_of(std::string_view text, std::string_view bytes) {
  for (const char c : text) {
    for (const char b : bytes) {
      if (c == b) return true;
    }
  }
  return false;
}

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string_view strip_leading_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

// Expands the first top-level brace group: each comma-separated alternative is joined with the
// prefix and suffix, and any result still holding `{` is expanded one level deeper. Example:
// `a{b,c{d,e}}` gives `ab`, `acd` and `ace`. The first `{` must start a closed group with a
// top-level comma. Otherwise, or past 8 levels, or once the byte budget runs out, the result is
// none.
std::optional<std::vector<std::string>> expand_braces(std::string_view text, std::size_t level,
                                                      std::size_t& budget) {
  if (level > 8) return std::nullopt;
  const std::size_t open = text.find('{');
  // A `{` that is the last byte cannot open a group.
  if (open == std::string_view::npos || open + 1 >= text.size()) return std::nullopt;
  std::vector<std::string_view> alternatives;
  std::size_t count = 1;
  std::size_t alt_start = open + 1;
  std::size_t close = std::string_view::npos;
  bool comma = false;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      ++count;
    } else if (c == '}') {
      if (count == 1) {
        close = i;
        break;
      }
      --count;
    } else if (c == ',' && count == 1) {
      alternatives.push_back(text.substr(alt_start, i - alt_start));
      alt_start = i + 1;
      comma = true;
    }
  }
  // `{a}` has no comma and an unclosed `{` has no end: nothing expands here.
  if (close == std::string_view::npos || !comma) return std::nullopt;
  alternatives.push_back(text.substr(alt_start, close - alt_start));
  const std::string_view prefix = text.substr(0, open);
  const std::string_view suffix = text.substr(close + 1);
  std::vector<std::string> out;
  for (const std::string_view alt : alternatives) {
    const std::size_t size = prefix.size() + alt.size() + suffix.size();
    // A spent budget is set to zero so every enclosing level also gives up, rather than returning
    // a partial list.
    if (size > budget) {
      budget = 0;
      return std::nullopt;
    }
    budget -= size;
    std::string candidate;
    candidate.reserve(size);
    candidate.append(prefix).append(alt).append(suffix);
    if (candidate.find('{') != std::string::npos) {
      auto sub = expand_braces(candidate, level + 1, budget);
      // A nested call that failed for budget ends the whole expansion. One that failed for its
      // form, such as `{x}`, keeps the candidate as written.
      if (!sub && budget == 0) return std::nullopt;
      if (!sub) {
        out.push_back(std::move(candidate));
      } else {
        for (auto& s : *sub) out.push_back(std::move(s));
      }
    } else {
      out.push_back(std::move(candidate));
    }
    // Past 256 results no further alternatives are taken, and the results made so far are
    // returned.
    if (out.size() > 256) break;
  }
  return out;
}

// The tilde step for a text that begins with `~`: `~` or `~user`, then the path after it.
std::optional<std::string> tilde_reason(std::string_view text, const VarTable& table) {
  // `~alice/x` gives user `alice` and tail `/x`; a bare `~` gives an empty user and an empty tail.
  const std::string_view after = text.substr(1);
  const std::size_t slash = after.find('/');
  const std::string_view user = after.substr(0, slash);
  const std::string_view tail = slash == std::string_view::npos ? std::string_view() : after.substr(slash);
  // Only a bare `~` with HOME in the table is checked against HOME. `~user`, or `~` with no HOME
  // entry, falls to counting the tail, so `~` and `~/..` are refused and `~/x` passes.
  if (user.empty()) {
    if (auto it = table.find("HOME"); it != table.end()) {
      // A HOME the command itself set to anything but one literal makes `~` unprovable.
      if (it->second.kind != VarState::Literal) {
        return std::string("a removal operand expands `~` against an unprovable HOME");
      }
      // HOME `/home/u/` with tail `/x` gives `/home/u/x`, which is then checked as any deletion
      // base.
      std::string expanded(strip_trailing_slashes(it->second.value));
      expanded.append(tail);
      return unsafe_delete_base_reason(expanded);
    }
  }
  const auto count = normalized_component_count(strip_trailing_slashes(strip_leading_slashes(tail)));
  if (!count || *count == 0) return std::string("a removal operand targets a home-directory root");
  return std::nullopt;
}

// Whether every brace of the text outside its expansions stands in an empty pair `{}`:
// the shell expands no such group (it needs a comma or a range), so `{}` names itself, as
// `find -exec` hands it on.
bool braces_are_only_empty_pairs(const Word& word) {
  // The expansions are walked in order, each skipped from its cooked_start to its cooked_end, so
  // braces inside `${x}` do not count.
  const std::string_view text = word.text;
  std::size_t next_expansion = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (next_expansion < word.expansions.size() && i == word.expansions[next_expansion].cooked_start) {
      i = word.expansions[next_expansion++].cooked_end - 1;
      continue;
    }
    if (text[i] == '{') {
      // Each `{` must be followed at once by `}`: `a{}b{}` passes, while `{x}` or a lone `}`
      // fails.
      if (i + 1 >= text.size() || text[i + 1] != '}') return false;
      ++i;
    } else if (text[i] == '}') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::size_t> normalized_component_count(std::string_view path) {
  std::size_t count = 0;
  std::size_t pos = 0;
  // `<=` lets the part after the last slash be read; empty parts from `//` or a trailing slash are
  // skipped.
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (count == 0) return std::nullopt;
      --count;
    } else if (!holds_any_of(part, "*?[")) {
      ++count;
    }
  }
  return count;
}

// Reason the value cannot be shown a safe base to delete under, or none. It checks for empty,
// control bytes, a backslash, all slashes and the dot forms, and then by the value's form. A UNC
// `//host/share` path needs at least three components, an MSYS `/c/` or `C:/` drive path at least
// two after the drive, another absolute path at least two, and a relative path must not climb out.
std::optional<std::string> unsafe_delete_base_reason(std::string_view value) {
  if (value.empty()) return std::string("its value is empty");
  // The explicit length keeps the NUL byte in the set.
  if (holds_any_of(value, std::string_view("\0\n\r", 3))) {
    return std::string("its value contains control characters");
  }
  if (value.find('\\') != std::string_view::npos) return std::string("its POSIX value contains a literal backslash");
  if (value.find_first_not_of('/') == std::string_view::npos) return std::string(kRootOrEscape);
  const std::string_view trimmed = strip_trailing_slashes(value);
  // Trailing slashes are ignored for the dot forms, so `./` and `../` are refused as well as `.`
  // and `..`.
  if (trimmed == "." || trimmed == ".." || value.starts_with("../")) return std::string(kRootOrEscape);
  if (value.size() >= 2) {
    // `//srv/share` counts 2 and is refused; `//srv/share/dir` counts 3 and passes.
    if (value.starts_with("//")) {
      const auto count = normalized_component_count(strip_trailing_slashes(strip_leading_slashes(value)));
      if (!count) return std::string("its normalized value escapes its UNC root");
      if (*count <= 2) return std::string("its normalized value is a UNC root or share root");
      return std::nullopt;
    }
    // `/c/Users` counts 1 and is refused, and `/c/Users/me` passes. Any single-letter top folder
    // takes this branch, so `/a/b` is refused here while `/ab/c` passes below.
    if (value.size() > 2 && value[0] == '/' && is_ascii_alpha(value[1]) && value[2] == '/') {
      const auto count = normalized_component_count(strip_trailing_slashes(value.substr(3)));
      if (!count) return std::string("its normalized value escapes the MSYS drive root");
      if (*count <= 1) return std::string("its normalized value is an MSYS drive root or top-level directory");
      return std::nullopt;
    }
    if (value[0] == '/') {
      // `/usr` counts 1 and `/usr/..` counts 0, so both are refused; `/usr/local` passes.
      const auto count = normalized_component_count(strip_leading_slashes(trimmed));
      if (!count) return std::string("its normalized value escapes the filesystem root");
      if (*count < 2) return std::string("its normalized value is a filesystem root or top-level directory");
      return std::nullopt;
    }
    // Any value whose second byte is `:` lands here. `C:/Windows` counts 1 and is refused,
    // `C:/x/y` passes, and `C:foo` or `1:/x` is not absolute.
    if (value[1] == ':') {
      if (value.size() == 2 || !is_ascii_alpha(value[0]) || value[2] != '/') {
        return std::string("its Windows drive path is not absolute");
      }
      const auto count = normalized_component_count(strip_trailing_slashes(value.substr(3)));
      if (!count) return std::string("its normalized value escapes the drive root");
      if (*count <= 1) return std::string("its normalized value is a drive root or top-level directory");
      return std::nullopt;
    }
  }
  // A relative value, one-byte values included, is refused only when `..` climbs above its start:
  // `a/../..` is refused and `build` passes.
  if (!normalized_component_count(trimmed)) {
    return std::string("its normalized relative value escapes its working directory");
  }
  return std::nullopt;
}

// Each top-level call gets a fresh 8 MiB budget shared by all of its nested levels.
std::optional<std::vector<std::string>> expand_braces_recursive(std::string_view text, std::size_t level) {
  std::size_t budget = kBraceByteBudget;
  return expand_braces(text, level, budget);
}

// The first reason a removal operand could reach a root or an unprovable base, or none. Checks run
// in order: the plain-literal shortcut, tilde, unmodelled parameter, dynamic path, variables known
// to be unsafe bases, braces, and then the split pieces.
std::optional<std::string> operand_hazard_reason(const Word& word, const VarTable& table) {
  const std::string& cooked = word.text;
  if (!word.tilde && !word.unmodelled_parameter && !word.dynamic && !word.brace && !word.ansi_c &&
      word.expansions.empty() && cooked.find(kMarker) == std::string::npos) {
    // A plain literal word: only a literal filesystem or drive root is a hazard (the same
    // answer the walk below gives for such a word, without building its pieces).
    const bool rooted = cooked.starts_with('/') ||
                        (cooked.size() > 2 && is_ascii_alpha(cooked[0]) && cooked[1] == ':' && cooked[2] == '/');
    // A relative literal such as `..` gets no reason here; only a rooted one goes to the base
    // check.
    if (rooted && unsafe_delete_base_reason(cooked)) {
      return std::string("a removal operand is a literal filesystem or drive root");
    }
    return std::nullopt;
  }
  if (word.tilde) {
    if (auto reason = tilde_reason(cooked, table)) return reason;
  }
  if (word.unmodelled_parameter) return std::string("a removal operand uses a parameter expansion this guard cannot model");
  // Only a dynamic word that starts with a backquote or `$` and holds a slash is refused here;
  // other dynamic words go on to the later checks.
  if (word.dynamic && (cooked.starts_with('`') || cooked.starts_with('$')) && cooked.find('/') != std::string::npos) {
    return std::string("a removal operand uses an indirect or dynamic path expansion");
  }
  for (const Expansion& e : word.expansions) {
    auto it = table.find(e.name);
    // Names absent from the table, or of other kinds, pass this check; below they become markers
    // unless Literal.
    if (it != table.end() && it->second.kind == VarState::UnsafeBase) {
      return std::string("a removal operand uses a variable whose value is an unprovable deletion base");
    }
  }
  if (word.brace && !braces_are_only_empty_pairs(word)) {
    // A brace word with no `{` in its text, or with `$` or a backquote still in it, is refused
    // without expanding.
    if (cooked.find('{') == std::string::npos || holds_any_of(cooked, "$`")) {
      return std::string(kBraceReason);
    }
    const auto expanded = expand_braces_recursive(cooked, 0);
    // An operand that cannot be expanded, runs over the budget, or expands to nothing is refused.
    if (!expanded || expanded->empty()) return std::string(kBraceReason);
    for (const std::string& candidate : *expanded) {
      // Any alternative failing the base check refuses the word, relative ones included: `{,x}`
      // yields an empty alternative and `{a,..}` yields `..`.
      if (unsafe_delete_base_reason(candidate)) return std::string(kBraceReason);
    }
    // Braces expand before the tilde: an alternative that begins with `~` is a home path
    // (`~/{,.ssh}` gives `~/`, `{~,x}` gives `~`).
    for (const std::string& candidate : *expanded) {
      if (!candidate.starts_with('~')) continue;
      if (auto reason = tilde_reason(candidate, table)) return reason;
    }
  }
  // Pieces: the operand as the shell would split it, unknown expansions as markers. Each
  // is checked as soon as it is complete, in order, so the first hazard is the one found.
  const bool plain_literal = word.expansions.empty() && !word.ansi_c;
  auto piece_hazard = [&](std::string_view piece) -> std::optional<std::string> {
    if (piece.empty()) return std::nullopt;
    if (piece.find(kMarker) == std::string_view::npos) {
      if (!plain_literal) return unsafe_delete_base_reason(piece);
      const bool rooted = piece.starts_with('/') ||
                          (piece.size() > 2 && is_ascii_alpha(piece[0]) && piece[1] == ':' && piece[2] == '/');
      if (rooted && unsafe_delete_base_reason(piece)) {
        return std::string("a removal operand is a literal filesystem or drive root");
      }
      return std::nullopt;
    }
    // Markers followed by `/`, as in `$UNKNOWN/etc`, are refused; a marker after a literal head,
    // as in `/tmp/$X`, passes.
    const std::size_t first_other = piece.find_first_not_of(kMarker);
    if (first_other != 0 && first_other != std::string_view::npos && piece[first_other] == '/') {
      return std::string("a removal operand starts with an unprovable expansion followed by a slash");
    }
    return std::nullopt;
  };
  if (word.expansions.empty()) return piece_hazard(cooked);  // one piece: the word itself
  std::string piece;
  std::size_t pos = 0;
  for (const Expansion& e : word.expansions) {
    piece.append(cooked, pos, e.cooked_start - pos);
    pos = e.cooked_end;
    // An unquoted $IFS splits the word here: the piece so far is checked alone, and the next piece
    // starts empty.
    if (e.name == "IFS" && !e.quoted) {
      if (auto reason = piece_hazard(piece)) return reason;
      piece.clear();
      continue;
    }
    auto it = table.find(e.name);
    // A Literal value is spliced in so that its slashes and dots are checked; any other name
    // becomes one marker.
    if (it != table.end() && it->second.kind == VarState::Literal) {
      piece.append(it->second.value);
    } else {
      piece.push_back(kMarker);
    }
  }
  piece.append(cooked, pos, std::string::npos);
  return piece_hazard(piece);
}

// The word with every expansion replaced by its Literal value, or none when the word is dynamic or
// any name is not a proven literal. Replacing from last to first keeps the earlier cooked offsets
// valid as lengths change.
std::optional<std::string> resolve_static_operand(const Word& word, const VarTable& table) {
  if (word.dynamic) return std::nullopt;
  std::string out = word.text;
  for (auto it = word.expansions.rbegin(); it != word.expansions.rend(); ++it) {
    auto found = table.find(it->name);
    if (found == table.end() || found->second.kind != VarState::Literal) return std::nullopt;
    out.replace(it->cooked_start, it->cooked_end - it->cooked_start, found->second.value);
  }
  return out;
}

}  // namespace block_bad_cmd_rm_vars
