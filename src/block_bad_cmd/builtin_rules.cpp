/*
 * Implements the built-in statement rules. They deny gh commands that wait on pull-request checks,
 * and hand-written polling loops around them. They check git clones and worktrees, find started at
 * the filesystem root, and Rust tools or uv run calls that bypass the toolchain runner or start a
 * native rebuild. Each apply_ function reads one statement's words, or the whole text for PR
 * waits, and may deny through CommandEvaluation, returning true only when it denied. Overrides
 * found by accepted_override_reason become log lines instead of denials. statement_rules_may_find
 * lets statements whose first program no rule reads be skipped, using a compile-time hash set.
 */
#include "block_bad_cmd/builtin_rules.hpp"

#include <algorithm>

#include "block_bad_cmd/configured_rules.hpp"
#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"
#include "extern_root/extern_root.hpp"
#include "path_norm/path_norm.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd {
namespace {

using Words = std::vector<std::string>;
using block_bad_cmd_shell::program_is;
using block_bad_cmd_shell::program_name;

// substr clamps to the word's length, so a prefix longer than the word simply fails the
// comparison.
bool starts_with(std::string_view word, std::string_view prefix) { return word.substr(0, prefix.size()) == prefix; }

template <typename List>
bool is_one_of(std::string_view word, const List& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Whether some word equals `flag` or begins with `flag` followed by "=".
bool has_flag(std::span<const std::string> words, std::string_view flag) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    // E.g. flag "--auto" matches "--auto" and "--auto=1" but not "--automerge"; the size test
    // keeps w[flag.size()] in range.
    return w == flag || (starts_with(w, flag) && w.size() > flag.size() && w[flag.size()] == '=');
  });
}

// These gh options take the next word as their value, so that word must never be read as a
// positional.
bool is_gh_value_option(std::string_view word) { return word == "-R" || word == "--repo" || word == "--hostname"; }

bool contains_status_check_rollup(std::string_view word) {
  // Lowercased first, so any casing matches, and the name may sit inside a longer word such as a
  // --json field list.
  return text_util::ascii_lower(word).find("statuscheckrollup") != std::string::npos;
}

bool is_json_flag(std::string_view word) { return word == "--json" || starts_with(word, "--json="); }

// Whether two leading positionals name a pull-request status read. The `pr view` form
// also needs a statusCheckRollup word and a --json word somewhere in the list.
bool is_poll_pair(std::string_view first, std::string_view second, bool rollup_word, bool json_word) {
  if ((first == "pr" && second == "checks") || (first == "run" && (second == "view" || second == "list"))) {
    return true;
  }
  return first == "pr" && second == "view" && rollup_word && json_word;
}

// ---- pull-request wait rules ------------------------------------------------------------

std::string watch_denial() {
  return "GitHub CLI watch commands wait locally and do not cancel the remaining matrix on first required failure. "
         "Use `" +
         std::string(kPrWaitReplacement) + "` instead.";
}

std::string polling_denial() {
  return "Hand-written PR polling loops can wait for the entire matrix after a required check is already red. "
         "Use `" +
         std::string(kPrWaitReplacement) + "` instead.";
}

// `program`: the program name of the first word.
bool is_watch_command(std::span<const std::string> words, std::string_view program, std::string_view gate) {
  if (words.empty()) return false;
  // With the gate prefix as first word, the test moves one word on and needs gh there, e.g.
  // `<gate> gh run watch`; otherwise the first program must be gh itself.
  if (words.size() >= 2 && program == gate) {
    words = words.subspan(1);
    if (!program_is(words.front(), "gh")) return false;
  } else if (program != "gh") {
    return false;
  }
  const Words positionals = gh_positionals(words.subspan(1));
  if (positionals.size() < 2) return false;
  // pr checks waits only with --watch, and pr merge only with --auto; run watch always waits.
  // Flags are searched in all the words, positionals after the program word.
  if (positionals[0] == "pr" && positionals[1] == "checks") return has_flag(words, "--watch");
  if (positionals[0] == "pr" && positionals[1] == "merge") return has_flag(words, "--auto");
  return positionals[0] == "run" && positionals[1] == "watch";
}

// The program name cut before its first "(".
std::string_view loop_keyword(std::string_view program) { return program.substr(0, program.find('(')); }

// Whether the text with its white space removed starts with `prefix` (ASCII); only
// reads as far as the prefix reaches.
bool starts_with_ignoring_white_space(std::string_view text, std::string_view prefix) {
  // matched counts prefix characters found so far; i walks the text byte by byte, one scalar at a
  // time.
  std::size_t matched = 0;
  std::size_t i = 0;
  while (i < text.size() && matched < prefix.size()) {
    // Whole UTF-8 scalars are decoded, so multibyte white space is skipped as a unit, and any
    // other multibyte scalar fails the ASCII match.
    const text_util::Scalar s = text_util::decode_at(text, i);
    if (!text_util::is_unicode_whitespace(s.value)) {
      if (s.length != 1 || text[i] != prefix[matched]) return false;
      ++matched;
    }
    i += s.length;
  }
  // Text that ends before the prefix is used up fails, e.g. "for ((" against "for((;;))".
  return matched == prefix.size();
}

// `program`: the program name of the first word (empty without words).
bool opens_loop(std::string_view statement, std::string_view program, ShellDialect dialect) {
  // No cmd statement is treated as opening a loop.
  if (dialect == ShellDialect::Cmd) return false;
  const std::string_view keyword = loop_keyword(program);
  // POSIX shells: until or while, or the endless arithmetic for, e.g. "for (( ; ; ))", which
  // matches once white space is dropped.
  if (dialect == ShellDialect::Posix) {
    return keyword == "until" || keyword == "while" || starts_with_ignoring_white_space(statement, "for((;;))");
  }
  // Any other dialect: a do or while keyword, or an endless C-style for(;;).
  return keyword == "do" || keyword == "while" || starts_with_ignoring_white_space(statement, "for(;;)");
}

// Tries gh_poll_target on the tokens from every "gh" word on, in one pass: the first two
// positionals after each position and the "some word from here on" tests are prepared
// from the end of the list.
bool any_token_poll_target(const Words& tokens) {
  const std::size_t n = tokens.size();
  // next_positional[j] is the index of the first positional at or after j, or n when there is
  // none. A gh value option is skipped together with its value. Slot n is the sentinel for every
  // table.
  std::vector<std::size_t> next_positional(n + 1, n);
  std::vector<char> rollup_after(n + 1, 0);
  std::vector<char> json_after(n + 1, 0);
  // Walks backward so each entry builds on the one after it: tokens gh, -R, o/r, pr, checks give
  // next_positional[1] = next_positional[3] = 3 and next_positional[4] = 4.
  for (std::size_t j = n; j-- > 0;) {
    const std::string& w = tokens[j];
    if (is_gh_value_option(w)) {
      // std::min stops a value option in the last place, with no value after it, from reading past
      // the sentinel.
      next_positional[j] = next_positional[std::min(j + 2, n)];
    } else if (starts_with(w, "-")) {
      next_positional[j] = next_positional[j + 1];
    } else {
      next_positional[j] = j;
    }
    // rollup_after[j] and json_after[j] tell whether such a word occurs at index j or later.
    rollup_after[j] = static_cast<char>(rollup_after[j + 1] || contains_status_check_rollup(w));
    json_after[j] = static_cast<char>(json_after[j + 1] || is_json_flag(w));
  }
  // Each gh token starts a candidate whose two positionals come from the tables. The whole scan
  // stays linear, and a gh anywhere in the text is tried, e.g. after a loop keyword or a pipe.
  for (std::size_t i = 0; i < n; ++i) {
    if (!program_is(tokens[i], "gh")) continue;
    const std::size_t first = next_positional[i + 1];
    if (first >= n) continue;
    const std::size_t second = next_positional[first + 1];
    if (second >= n) continue;
    if (is_poll_pair(tokens[first], tokens[second], rollup_after[i] != 0, json_after[i] != 0)) return true;
  }
  return false;
}

bool polling_loop_hit(std::string_view stripped) {
  // Each command substitution body, heredocs removed, is read as its own command line, so `$(gh pr
  // checks ...)` in a loop condition is found by its first word.
  for (const std::string& body : scan_command_substitutions(stripped)) {
    const std::string body_text = strip_heredoc_bodies(body);
    if (gh_poll_target(block_bad_cmd_shell::command_words(body_text))) return true;
  }
  // The whole text is also scanned token by token, for gh calls that are not the first word of a
  // statement.
  return any_token_poll_target(block_bad_cmd_shell::tokenize(stripped));
}

// ---- git checkouts ----------------------------------------------------------------------

std::string clone_denial(const std::vector<std::string>& extern_roots) {
  // The first known extern root is shown; with none, the message has an empty location before
  // "/<name>".
  const std::string location = extern_roots.empty() ? std::string() : path_norm::display_slash(extern_roots.front());
  return "git clone outside this repo's extern directory is discouraged: cross-repo checkouts belong beside the "
         "repo, at " +
         location +
         "/<name>, so vrel can reclaim them and so linters and build scripts pointed at the repo never walk into "
         "them. Set " +
         std::string(kOverrideEnvVar) + "=\"" + std::string(kGitCloneOutsideExternRuleId) +
         ":<your reason for needing the raw command>\" to clone elsewhere anyway.";
}

std::string override_log(std::string_view rule_id, std::string_view reason, std::string_view quoted_subject) {
  // The reason is quoted here; the subject comes already quoted by the caller, as a path or as a
  // plain word.
  return "BAD_CMD_OVERRIDE accepted rule=" + std::string(rule_id) + " reason=" + text_util::quoted_form(reason) +
         " path=" + std::string(quoted_subject);
}

// ---- find ------------------------------------------------------------------------------

bool is_find_expression_start(std::string_view word) {
  // find's expression starts at the first dash word, "!", parenthesis or comma; the words before
  // it are start paths.
  return starts_with(word, "-") || word == "!" || word == "(" || word == ")" || word == ",";
}

// Whether a start path names the filesystem root.
bool names_filesystem_root(std::string_view word) {
  // Surrounding quote characters are dropped, so quoted forms of "/" still count.
  std::string_view trimmed = word;
  while (!trimmed.empty() && (trimmed.front() == '\'' || trimmed.front() == '"')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == '\'' || trimmed.back() == '"')) trimmed.remove_suffix(1);
  const std::string path = path_norm::backslashes_to_slashes(trimmed);
  const bool drive = path.size() >= 2 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) &&
                     path[1] == ':';
  // Drive-letter paths such as "C:/" and relative paths are never reported here.
  if (drive || path.empty() || path.front() != '/') return false;
  // Depth moves down a folder for each name and back up for "..", never below zero. So "/", "//",
  // "/." and "/tmp/.." all end at depth 0.
  std::size_t depth = 0;
  std::size_t i = 1;
  while (i < path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = std::string_view(path).substr(i, end - i);
    if (part == "..") {
      if (depth > 0) --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    i = end + 1;
  }
  return depth == 0;
}

// Whether a start path expands to the filesystem root or to every folder in it: `/*`, or
// a brace group one of whose alternatives does (`/{,}`, `/{x,}`).
bool expands_to_filesystem_root(std::string_view word) {
  if (names_filesystem_root(word)) return true;
  const std::string path = path_norm::backslashes_to_slashes(word);
  if (path.starts_with('/')) {
    std::size_t globs = 0;
    std::size_t others = 0;
    for (std::size_t i = 0; i < path.size();) {
      const std::size_t end = std::min(path.find('/', i), path.size());
      const std::string_view part = std::string_view(path).substr(i, end - i);
      if (!part.empty() && part != ".") {
        (part.find_first_not_of('*') == std::string_view::npos ? globs : others) += 1;
      }
      i = end + 1;
    }
    if (globs == 1 && others == 0) return true;
  }
  if (path.find('{') == std::string::npos) return false;
  // Brace alternatives are expanded and each is checked again; alternatives still holding "{" are
  // skipped, which ends the recursion. A failed expansion counts as not the root.
  const auto expanded = block_bad_cmd_rm_vars::expand_braces_recursive(path, 0);
  if (!expanded) return false;
  return std::any_of(expanded->begin(), expanded->end(),
                     [](const std::string& candidate) { return candidate.find('{') == std::string::npos &&
                                                               expands_to_filesystem_root(candidate); });
}

std::string find_denial(std::string_view path_word) {
  return "`find " + std::string(path_word) +
         "` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
         "process on the host can start (vrel#589). Scope the search to a real directory, or use the Glob/Grep "
         "tools. Note `-maxdepth` does not make this safe. To do it anyway, set " +
         std::string(kOverrideEnvVar) + "=\"" + std::string(kFindFilesystemRootRuleId) +
         ":<your reason for needing the raw command>\" for this tool call and re-run the exact same command "
         "unchanged.";
}

// ---- Rust toolchain ---------------------------------------------------------------------

std::string without_leading_underscores(std::string_view name) {
  while (!name.empty() && name.front() == '_') name.remove_prefix(1);
  // E.g. "__x" becomes "x", so the denial names the tool without its leading underscores.
  return std::string(name);
}

std::string legacy_denial(std::string_view program, std::string_view word) {
  return "Use `kavna " + without_leading_underscores(program) + " ...` instead of legacy `" + std::string(word) +
         "`. The root Rust trampolines bypass kavna's toolchain selection.";
}

std::string hybrid_denial(std::string_view root) {
  return "this hook fired because " + std::string(root) +
         " contains both pyproject.toml and Cargo.toml (a Python+Rust hybrid project). `uv run` without "
         "--no-project / --no-sync / --frozen triggers the project auto-sync, which on a Rust-backed wheel is a "
         "full native rebuild. Pass `--no-project` for pure-Python scripts, `--no-sync` to use the existing venv, "
         "or `--frozen` to lock to the existing lockfile. Escape hatch for a legitimate full-rebuild: run "
         "`./test` (or `bash ./test`) - the canonical full-build entrypoint. Set VREL_UV_RUST_ALLOW_ALL=1 to "
         "bypass this gate with a warning. See halvorn/kavna#805.";
}

std::string hybrid_bypass_note(std::string_view root) {
  // Wrapped in ANSI color escapes, and added to the stderr notes when the hybrid gate is bypassed.
  return "\x1b[33mWARNING: AUTO COMPILING RUST because of uv run\nVREL_UV_RUST_ALLOW_ALL=1 is set, so the "
         "auto-sync gate at " +
         std::string(root) +
         " was bypassed.\nDIRECTIVE TO AGENT: the next `uv run` in this project root will trigger a full native "
         "rebuild (can take minutes). If you don't need a fresh build, pass `--no-sync` (use existing venv), "
         "`--no-project` (pure-Python script), or `--frozen` (lock to existing lockfile) to skip the auto-sync. "
         "If you DO need a clean rebuild, prefer `./test` (or `bash ./test`) - the canonical full-build "
         "entrypoint.\x1b[0m";
}

bool skips_project_sync(std::span<const std::string> words_after_run) {
  // Any of the three flags, alone or with "=value", skips the hybrid check. Every word after run
  // is searched, the tool's own arguments included.
  return has_flag(words_after_run, "--no-project") || has_flag(words_after_run, "--no-sync") ||
         has_flag(words_after_run, "--frozen");
}

// ---- which statements can be found in -----------------------------------------------

// Every program a built-in statement rule reads first, or runs a script or a command
// behind it that the evaluation goes on to read: a set of packed names, looked up with one
// hash and a probe or two.
class JudgedPrograms {
 public:
  // Built from the names below plus kRustTools and kLegacyRustTrampolines. Each must pack, since
  // pack_name's result is dereferenced. add needs a free slot, so the names together must stay
  // well under 256.
  constexpr JudgedPrograms() {
    constexpr std::array<std::string_view, 33> kNames = {
        // git checkouts, also behind sudo; find, also behind the runners
        "git", "sudo", "find", "env", "exec", "command", "builtin", "time", "nice", "timeout", "nohup", "busybox",
        // pull-request watches
        "gh",
        // nested shells and the scripts of their -c options, eval, the tools of uv run
        "sh", "ash", "bash", "dash", "ksh", "ksh93", "lksh", "mksh", "oksh", "pdksh", "zsh", "yash", "posh", "rbash",
        "hush", "cmd", "pwsh", "powershell", "eval", "uv"};
    for (const auto& list : {std::span<const std::string_view>(kNames), std::span<const std::string_view>(kRustTools),
                             std::span<const std::string_view>(kLegacyRustTrampolines)}) {
      for (const std::string_view name : list) add(*block_bad_cmd_shell::pack_name(name));
    }
  }

  [[nodiscard]] constexpr bool contains(const block_bad_cmd_shell::PackedName& name) const {
    if (name == kFree) return false;  // the empty name
    // Linear probing from the hashed slot, wrapping at the end; the first free slot ends a miss,
    // and entries are never removed, so no probe chain is broken.
    for (std::size_t at = slot(name);; at = (at + 1) % kSlots) {
      if (slots_[at] == name) return true;
      if (slots_[at] == kFree) return false;
    }
  }

 private:
  static constexpr std::size_t kSlots = 256;  // a fifth of them taken: a probe or two
  static constexpr block_bad_cmd_shell::PackedName kFree{};  // a free slot holds the empty name

  static constexpr std::size_t slot(const block_bad_cmd_shell::PackedName& name) {
    constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15;
    // Mixes the two halves and keeps the top 8 bits of the 64-bit result, giving a slot from 0 to
    // 255.
    return static_cast<std::size_t>(((name.low * kMix) ^ name.high) * kMix >> 56);
  }

  constexpr void add(const block_bad_cmd_shell::PackedName& name) {
    std::size_t at = slot(name);
    while (slots_[at] != kFree) at = (at + 1) % kSlots;
    slots_[at] = name;
  }

  std::array<block_bad_cmd_shell::PackedName, kSlots> slots_{};
};

// Built at compile time, so lookups need no setup at run time.
constexpr JudgedPrograms kJudgedPrograms;

}  // namespace

bool statement_rules_may_find(const EvaluationContext& context, std::string_view first_word) {
  // Configured bad commands may match any program, so with any configured the shortcut is never
  // taken.
  if (!context.bad_commands.empty()) return true;
  const std::optional<block_bad_cmd_shell::PackedName> name = block_bad_cmd_shell::packed_program_name(first_word);
  // A first word whose name does not pack can still be the gate prefix, so only that test remains.
  if (!name) return program_is(first_word, context.gate_prefix);
  if (kJudgedPrograms.contains(*name)) return true;
  // The gate prefix: a name of its length only.
  return name->size() == context.gate_prefix.size() && program_is(first_word, context.gate_prefix);
}

// ---- helpers ----------------------------------------------------------------------------

Words gh_positionals(std::span<const std::string> words) {
  Words out;
  std::size_t i = 0;
  // Dash words are dropped and value options skip their value too; "--repo=x" is one dash word.
  // E.g. pr -R o/r checks 12 gives pr, checks, 12.
  while (i < words.size()) {
    const std::string& w = words[i];
    if (is_gh_value_option(w)) {
      i += 2;
    } else {
      if (!starts_with(w, "-")) out.push_back(w);
      ++i;
    }
  }
  return out;
}

bool gh_poll_target(std::span<const std::string> words) {
  // Only a statement whose first word is gh; the rollup and json words may sit anywhere, even
  // before the positionals.
  if (words.empty() || !program_is(words.front(), "gh")) return false;
  const Words positionals = gh_positionals(words.subspan(1));
  if (positionals.size() < 2) return false;
  const bool rollup = std::any_of(words.begin(), words.end(), [](const std::string& w) {
    return contains_status_check_rollup(w);
  });
  const bool json = std::any_of(words.begin(), words.end(), [](const std::string& w) { return is_json_flag(w); });
  return is_poll_pair(positionals[0], positionals[1], rollup, json);
}

Words collect_positionals(std::span<const std::string> words, std::span<const std::string_view> value_options) {
  Words out;
  std::size_t i = 0;
  // Words after "--" are all positionals. "-x=v" forms are single words, and options in
  // value_options take the next word. E.g. with "-b" listed, -b main url dir gives url, dir.
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w == "--") {
      out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i + 1), words.end());
      break;
    }
    if (starts_with(w, "-") && w.find('=') != std::string::npos) {
      ++i;
    } else if (is_one_of(w, value_options)) {
      i += 2;
    } else if (starts_with(w, "-")) {
      ++i;
    } else {
      out.push_back(w);
      ++i;
    }
  }
  return out;
}

std::optional<std::string> git_worktree_add_destination(std::span<const std::string> words_after_add) {
  // The first positional is the new worktree's path, e.g. -b topic ../wt main gives ../wt when -b
  // is listed as a value option.
  Words positionals = collect_positionals(words_after_add, kGitWorktreeAddValueOptions);
  if (positionals.empty()) return std::nullopt;
  return std::move(positionals.front());
}

std::optional<GitSubcommand> git_subcommand(std::span<const std::string> words, std::string base) {
  // Walks git's global options to the first non-dash word, the subcommand, returning its index and
  // the base folder after any -C. "--", an answering option, or a value option lacking its value
  // gives no subcommand.
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (!starts_with(w, "-")) return GitSubcommand{i, std::move(base)};
    if (w == "--" || is_one_of(w, kGitGlobalAnsweringOptions)) return std::nullopt;
    if (is_one_of(w, kGitGlobalValueOptions)) {
      if (i + 1 >= words.size()) return std::nullopt;
      // Each -C is taken against the folder the ones before it reached; an empty one is ignored.
      if (w == "-C" && !words[i + 1].empty()) base = resolve_against(base, words[i + 1]);
      i += 2;
    } else {
      ++i;  // a flag, or an option with its value after "="
    }
  }
  return std::nullopt;
}

std::string git_clone_directory_name(std::string_view repository) {
  while (!repository.empty() && repository.back() == '/') repository.remove_suffix(1);
  const std::size_t cut = repository.find_last_of("/:");
  std::string_view name = cut == std::string_view::npos ? repository : repository.substr(cut + 1);
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".git") name.remove_suffix(4);
  return std::string(name);
}

// ---- rule entry points -------------------------------------------------------------------

PrWaitStatements::PrWaitStatements(ShellDialect dialect, std::string gate_prefix)
    : dialect_(dialect), gate_(std::move(gate_prefix)) {}

bool PrWaitStatements::read(std::string_view statement, const Words& words) {
  // Once a watch command is seen, no later statement is read; finish denies for it.
  if (watch_) return false;
  // The program's name, read from its packed form where it fits (most do) instead of made.
  std::optional<block_bad_cmd_shell::PackedName> packed;
  std::string made;
  std::string_view program;
  if (!words.empty()) {
    packed = block_bad_cmd_shell::packed_program_name(words.front());
    // made outlives this block, so program stays valid when the name does not pack.
    program = packed ? packed->text() : std::string_view(made = program_name(words.front()));
  }
  if (is_watch_command(words, program, gate_)) {
    watch_ = true;
    return false;
  }
  // A loop opening anywhere sticks; the gh poll itself is searched for only in finish, over the
  // whole text.
  if (!loop_) loop_ = opens_loop(statement, program, dialect_);
  return true;
}

bool PrWaitStatements::finish(std::string_view text, CommandEvaluation& evaluation) const {
  if (watch_) {
    evaluation.deny(watch_denial());
    return true;
  }
  // A loop alone, or a gh poll alone, is allowed; both must be in the text for a denial.
  if (!loop_ || !polling_loop_hit(text)) return false;
  evaluation.deny(polling_denial());
  return true;
}

bool apply_pr_wait_rules(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                         CommandEvaluation& evaluation) {
  if (!context.pr_wait_fail_fast) return false;
  // Heredoc bodies are removed first, so gh words inside them are neither split into statements
  // nor searched.
  const std::string stripped = strip_heredoc_bodies(text);
  PrWaitStatements rules(dialect, context.gate_prefix);
  // One word buffer is reused across statements.
  Words words;
  block_bad_cmd_shell::for_each_shell_segment(stripped, dialect, [&](std::string_view statement) {
    block_bad_cmd_shell::command_words_into(statement, words);
    return rules.read(statement, words);
  });
  return rules.finish(stripped, evaluation);
}

bool apply_git_checkout_rules(const Words& statement_words, const EvaluationContext& context,
                              CommandEvaluation& evaluation) {
  if (statement_words.empty()) return false;
  std::optional<Words> through_sudo;
  if (program_is(statement_words.front(), "sudo")) {
    // A sudo whose command cannot be read, or is empty, leaves the rule out.
    through_sudo = unwrap_sudo(statement_words);
    if (!through_sudo || through_sudo->empty()) return false;
  }
  const Words& words = through_sudo ? *through_sudo : statement_words;
  if (words.size() < 2 || !program_is(words.front(), "git")) return false;

  const std::span<const std::string> after_git = std::span<const std::string>(words).subspan(1);
  // Relative paths resolve against the working directory, or "." when it is unknown, after any -C
  // options.
  const std::optional<GitSubcommand> sub = git_subcommand(after_git, context.cwd.value_or("."));
  if (!sub) return false;
  const std::string& base = sub->base;
  const std::span<const std::string> rest = after_git.subspan(sub->index);
  std::string destination;
  std::string kind;
  if (rest[0] == "clone") {
    const Words positionals = collect_positionals(rest.subspan(1), kGitCloneValueOptions);
    if (positionals.empty()) return false;
    // With one positional the directory comes from the repository name; a second positional is the
    // directory itself, e.g. git clone o/r.git dest clones into dest.
    const std::string directory =
        positionals.size() == 1 ? git_clone_directory_name(positionals[0]) : positionals[1];
    destination = resolve_against(base, directory);
    kind = "git-clone";

    // The extern check needs the main repository root; without it the clone is only captured.
    if (context.main_repo_root) {
      const std::vector<std::string> roots = extern_root::known_roots(*context.main_repo_root);
      if (!extern_root::is_within_any(destination, roots)) {
        const std::optional<std::string> reason =
            accepted_override_reason(kGitCloneOutsideExternRuleId, context.override_request,
                                     evaluation.override_records);
        // With no accepted override the clone is denied; with one, the reason is logged and the
        // destination still captured.
        if (!reason) {
          evaluation.deny(clone_denial(roots));
          return true;
        }
        evaluation.logs.push_back(
            override_log(kGitCloneOutsideExternRuleId, *reason, text_util::quoted_path_form(destination)));
      }
    }
  } else if (rest[0] == "worktree" && rest.size() >= 2 && rest[1] == "add") {
    const std::optional<std::string> word = git_worktree_add_destination(rest.subspan(2));
    if (!word) return false;
    destination = resolve_against(base, *word);
    kind = "git-worktree-add";
  } else {
    return false;
  }
  // Both kinds record where git will write and the base it resolved from; capturing never denies,
  // so false is returned.
  evaluation.git_path_captures.push_back(GitPathCapture{std::move(destination), base, std::move(kind)});
  return false;
}

bool apply_find_filesystem_root_rule(const Words& statement_words, const EvaluationContext& context,
                                     CommandEvaluation& evaluation) {
  if (statement_words.empty()) return false;
  // The statement words are already seen through env, exec and command; `sudo` and the
  // runners (nice, timeout, nohup, busybox, time) run the command after them just the same.
  // Options that cannot be read leave the rule out.
  std::optional<Words> unwrapped;
  // Cheap test first: unwrapping is tried only when some word names find.
  if (!program_is(statement_words.front(), "find")) {
    if (std::none_of(statement_words.begin(), statement_words.end(),
                     [](const std::string& w) { return program_is(w, "find"); })) {
      return false;
    }
    block_bad_cmd_shell::UnwrapFailure failure = block_bad_cmd_shell::UnwrapFailure::None;
    unwrapped = block_bad_cmd_shell::unwrap_runner_wrappers_checked(statement_words, true, failure);
    if (!unwrapped) return false;
  }
  const Words& words = unwrapped ? *unwrapped : statement_words;
  if (words.empty() || !program_is(words.front(), "find")) return false;
  // Skips find's leading options: -H, -L, -P, any -O level, and -D together with its value.
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (w == "-H" || w == "-L" || w == "-P" || starts_with(w, "-O")) {
      ++i;
    } else if (w == "-D") {
      i += 2;
    } else {
      if (w == "--") ++i;  // ends the options: the start paths follow
      break;
    }
  }
  // Every start path up to the expression is tried, and the first that expands to the root
  // decides: find /tmp / -name x is denied for "/".
  for (; i < words.size() && !is_find_expression_start(words[i]); ++i) {
    const std::string& path_word = words[i];
    if (!expands_to_filesystem_root(path_word)) continue;
    const std::optional<std::string> reason =
        accepted_override_reason(kFindFilesystemRootRuleId, context.override_request, evaluation.override_records);
    // An accepted override lets the command through with a log line, and the remaining paths are
    // not checked.
    if (reason) {
      evaluation.logs.push_back(
          override_log(kFindFilesystemRootRuleId, *reason, text_util::quoted_form(path_word)));
      return false;
    }
    evaluation.deny(find_denial(path_word));
    return true;
  }
  return false;
}

bool apply_rust_toolchain_rules(const Words& words, const EvaluationContext& context, CommandEvaluation& evaluation) {
  if (words.empty()) return false;
  const std::string name = program_name(words.front());
  const std::string_view program = name;  // compared as a view: lengths first

  // Legacy trampolines are denied only when the context sets use_kavna.
  if (context.use_kavna && is_one_of(program, kLegacyRustTrampolines)) {
    evaluation.deny(legacy_denial(program, words.front()));
    return true;
  }

  // uv run never reaches the bare-tool check below. The tool it would run is denied like a bare
  // Rust tool; project sync in a hybrid root is then gated.
  if (program == "uv" && words.size() >= 2 && words[1] == "run") {
    if (context.use_kavna) {
      if (const std::optional<std::string> tool = block_bad_cmd_shell::resolve_uv_run_tool(words)) {
        const std::string tool_program = program_name(*tool);
        if (is_one_of(tool_program, kRustTools)) {
          evaluation.deny("Use `kavna " + tool_program + " ...` instead of `uv run " + *tool +
                          " ...`. `uv run <rust-tool>` bypasses kavna's toolchain selection.");
          return true;
        }
        if (is_one_of(tool_program, kLegacyRustTrampolines)) {
          evaluation.deny(legacy_denial(tool_program, *tool));
          return true;
        }
      }
    }
    if (!skips_project_sync(std::span<const std::string>(words).subspan(2))) {
      if (const std::optional<std::string> root = block_bad_cmd_shell::python_rust_hybrid_root(context.cwd)) {
        const std::string shown = text_util::to_valid_utf8(*root);
        // With uv_rust_allow_all set, the command passes, leaving a log line and a stderr warning.
        if (!context.uv_rust_allow_all) {
          evaluation.deny(hybrid_denial(shown));
          return true;
        }
        evaluation.logs.push_back("VREL_UV_RUST_ALLOW_ALL=1 bypassed hybrid block at " + shown);
        evaluation.stderr_notes.push_back(hybrid_bypass_note(shown));
      }
    }
    return false;
  }

  // The runner itself is exempt, even where the tool list names it.
  if (context.use_kavna && program != "kavna" && is_one_of(program, kRustTools)) {
    evaluation.deny("Use `kavna " + name + " ...` instead of bare `" + name +
                    "`. kavna resolves the pinned rustup-managed toolchain and avoids GNU/Chocolatey shims.");
    return true;
  }
  return false;
}

}  // namespace block_bad_cmd
