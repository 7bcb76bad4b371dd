#pragma once
// The rules every installation applies without configuration: pull-request wait rules,
// `git clone` / `git worktree add` captures with the extern-directory rule, the
// filesystem-root `find` rule and the Rust toolchain rules.
//
// Each rule entry point reads what it needs, writes into the CommandEvaluation (denial via
// deny(), log lines, standard-error notes, git path captures) and returns true exactly
// when it set the denial; the caller then stops. Every entry point checks its own
// switches in the EvaluationContext (pr_wait_fail_fast, use_kavna), so the caller never
// has to.
//
// Call order inside evaluate_command_into, for one text at one depth:
//   (sentinel, here-documents, substitutions, configured pipelines)
//   1. apply_pr_wait_rules(text, context, dialect, evaluation)            -- whole text
//   then for each statement (trimmed, one leading "(" dropped), with
//   words = block_bad_cmd_shell::command_words(statement), skipped when empty:
//      (-c script removal proof, nested shells: a nested shell ends the statement)
//   2. apply_git_checkout_rules(words, context, evaluation)   -- sees through sudo itself
//   3. apply_find_filesystem_root_rule(words, context, evaluation) -- sees through sudo itself
//      (configured bad_commands rules: evaluate_structured_rules)
//   4. apply_rust_toolchain_rules(words, context, evaluation)  -- legacy, uv run, bare tools
// After any call that returns true the evaluation holds its denial and every level returns.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd/evaluator.hpp"
#include "path_norm/path_norm.hpp"

namespace block_bad_cmd {

// The command agents are sent to instead of waiting on pull-request checks by hand.
inline constexpr std::string_view kPrWaitReplacement = "vrel tool run github/pr_merge_watch.py <PR>";

// Override ids of the built-in rules that can be lifted for one call.
inline constexpr std::string_view kFindFilesystemRootRuleId = "find-filesystem-root";
inline constexpr std::string_view kGitCloneOutsideExternRuleId = "git-clone-outside-extern-repos";

// Program names of the Rust toolchain and of the legacy root trampolines.
inline constexpr std::array<std::string_view, 11> kRustTools = {
    "cargo",     "rustc",     "rustup",       "rustfmt",       "rustdoc",      "rust-gdb",
    "cargo-fmt", "rust-lldb", "cargo-clippy", "clippy-driver", "rust-analyzer"};
inline constexpr std::array<std::string_view, 3> kLegacyRustTrampolines = {"_cargo", "_rustc", "_rustfmt"};

// Options of `git clone` and of `git worktree add` that take the next word as their value.
inline constexpr std::array<std::string_view, 17> kGitCloneValueOptions = {
    "--branch",   "-b",          "--origin",          "-o",
    "--depth",    "--config",    "-c",                "--template",
    "--reference", "--reference-if-able", "--separate-git-dir", "--filter",
    "--shallow-since", "--shallow-exclude", "--jobs",  "-j",
    "--bundle-uri"};
inline constexpr std::array<std::string_view, 3> kGitWorktreeAddValueOptions = {"-b", "-B", "--reason"};

// git's own options before the subcommand that take the next word as their value (each
// but "-c" and "-C" also takes it after "=" in the same word).
inline constexpr std::array<std::string_view, 8> kGitGlobalValueOptions = {
    "-c", "-C", "--git-dir", "--work-tree", "--namespace", "--super-prefix", "--config-env", "--attr-source"};
// git's own options that answer and exit without running a subcommand.
inline constexpr std::array<std::string_view, 8> kGitGlobalAnsweringOptions = {
    "--version", "-v", "--help", "-h", "--exec-path", "--html-path", "--man-path", "--info-path"};

// --- which statements can be found in ------------------------------------------------

// Whether the statement rules (built-in and configured, with the nested shells, -c scripts
// and runners they look behind, in the statement splitter's reading and in the shell's)
// may find anything in a statement whose program, as they read it, is `first_word`. Told
// from the program alone: each built-in rule reads one of a few programs first (git and
// sudo; find and the runners; gh and the gate prefix; the shells, eval and uv; the Rust
// tools), while a configured rule may match any statement. A rule that comes to read
// another program first adds it to the list in builtin_rules.cpp. False only where judging
// the statement is certain to add nothing; the one thing the program does not tell, a
// program the shell's cooking spells another way (`f\ind`), is for the caller to rule out.
[[nodiscard]] bool statement_rules_may_find(const EvaluationContext& context, std::string_view first_word);

// statement_rules_may_find for the commands of one reading, one after another, with the last
// short first word it was false for kept: a long command runs the same few programs again
// and again.
class QuietPrograms {
 public:
  explicit QuietPrograms(const EvaluationContext& context) : context_(context) {}
  [[nodiscard]] bool may_find(std::string_view first_word) {
    if (known_ && first_word == last_quiet_) return false;
    if (statement_rules_may_find(context_, first_word)) return true;
    constexpr std::size_t kKept = 64;  // bytes: longer words are read again
    known_ = first_word.size() <= kKept;
    if (known_) last_quiet_.assign(first_word);
    return false;
  }

 private:
  const EvaluationContext& context_;
  std::string last_quiet_;
  bool known_ = false;
};

// --- helpers ---------------------------------------------------------------------------

// The positional words among the words after `gh`: "-R", "--repo" and "--hostname" are
// skipped with their value, any other word beginning with "-" alone.
[[nodiscard]] std::vector<std::string> gh_positionals(std::span<const std::string> words_after_gh);

// Whether the words are a `gh` command that reads pull-request check status
// (`gh pr checks`, `gh run view|list`, `gh pr view --json ...statusCheckRollup...`).
[[nodiscard]] bool gh_poll_target(std::span<const std::string> words);

// The positional words: "--" makes every later word positional; "-x=y" words are skipped
// alone; a listed option with the word after it; other "-" words alone.
[[nodiscard]] std::vector<std::string> collect_positionals(std::span<const std::string> words,
                                                           std::span<const std::string_view> value_options);

// The destination word among the words after `git worktree add`, or none.
[[nodiscard]] std::optional<std::string> git_worktree_add_destination(std::span<const std::string> words_after_add);

// Where git's subcommand stands among the words after `git`, past git's own options and
// their values, with the folder git works in after its `-C` options (each relative one
// taken against the one before, starting at `base`). None when no subcommand follows or
// git only answers (`--version`, `--help`, `--exec-path` and the like).
struct GitSubcommand {
  std::size_t index = 0;  // into the words after `git`
  std::string base;
};
[[nodiscard]] std::optional<GitSubcommand> git_subcommand(std::span<const std::string> words_after_git,
                                                          std::string base);

// `path` joined to `base` when relative, then lexically normalised; and the lexical
// normalisation itself (both from the path module).
using path_norm::lexically_normalize;
using path_norm::resolve_against;

// The directory `git clone <repository>` creates when no directory is given: trailing
// slashes removed, the part after the last "/" or ":", a final ".git" removed when that
// part is at least four characters long.
[[nodiscard]] std::string git_clone_directory_name(std::string_view repository);

// --- rule entry points -----------------------------------------------------------------

// Watch-command rule, then polling-loop rule, on the whole text (only with
// context.pr_wait_fail_fast). Here-document bodies are stripped first.
bool apply_pr_wait_rules(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                         CommandEvaluation& evaluation);

// The same rules read one statement at a time, so that no list of statements is kept:
// every statement of the text in order (as split_shell_segments gives them) with its
// command_words, then finish() with the text.
class PrWaitStatements {
 public:
  // `gate_prefix`: a statement run through it is read as the command it runs.
  PrWaitStatements(ShellDialect dialect, std::string gate_prefix);

  // Reads one statement; false once the outcome is known (a watch command), after which
  // nothing more needs reading.
  bool read(std::string_view statement, const std::vector<std::string>& words);

  // Sets the denial when a watch command, or a loop together with a polling command in
  // `text`, was read; true then.
  bool finish(std::string_view text, CommandEvaluation& evaluation) const;

 private:
  ShellDialect dialect_;
  std::string gate_;
  bool watch_ = false;
  bool loop_ = false;
};

// `git clone` / `git worktree add` on the statement words (seen through `sudo` here: a
// `sudo` whose tail is none or empty skips the rule), the subcommand read past git's own
// options, whose `-C` moves the folder the destination is resolved against. Records a GitPathCapture, or denies
// a clone outside the extern roots of context.main_repo_root (overridable with
// "git-clone-outside-extern-repos").
bool apply_git_checkout_rules(const std::vector<std::string>& statement_words, const EvaluationContext& context,
                              CommandEvaluation& evaluation);

// `find` whose start path is the filesystem root (overridable with "find-filesystem-root"),
// also behind `sudo`; a "--" after the leading options ends them.
bool apply_find_filesystem_root_rule(const std::vector<std::string>& statement_words, const EvaluationContext& context,
                                     CommandEvaluation& evaluation);

// Legacy trampolines (use_kavna), `uv run` (toolchain part with use_kavna; hybrid-project
// part always), bare Rust tools (use_kavna; never for "kavna"), in that order.
bool apply_rust_toolchain_rules(const std::vector<std::string>& statement_words, const EvaluationContext& context,
                                CommandEvaluation& evaluation);

}  // namespace block_bad_cmd
