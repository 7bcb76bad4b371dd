#include "block_bad_cmd/shell_reading_rules.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "block_bad_cmd/builtin_rules.hpp"
#include "block_bad_cmd/configured_rules.hpp"
#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/shell_reading.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd {

namespace {

using Words = std::vector<std::string>;
using block_bad_cmd_shell::program_is;
using block_bad_cmd_shell::program_name;
using block_bad_cmd_shell::ShellCommand;
using block_bad_cmd_shell::ShellWord;

// Shells whose `-c` option runs the word after its options as a script.
constexpr std::array<std::string_view, 15> kPosixShells = {"sh",  "ash",   "bash",  "dash", "ksh",
                                                           "ksh93", "lksh", "mksh", "oksh", "pdksh",
                                                           "zsh", "yash",  "posh",  "rbash", "hush"};
// Long options of those shells that take the next word as their value.
constexpr std::array<std::string_view, 2> kShellLongValueOptions = {"--rcfile", "--init-file"};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A cooked word as argv receives it: where an unquoted $IFS or ${IFS} stands, the shell's
// field splitting (with its default IFS) cuts the word there, so `clone$IFS/tmp/x` is
// the two words `clone` and `/tmp/x`.
void append_fields(const ShellWord& word, Words& out) {
  const std::string& text = word.cooked;
  if (!word.has_expansion || text.find("IFS") == std::string::npos) {
    out.push_back(text);
    return;
  }
  std::string piece;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t skip = 0;
    if (text.compare(i, 6, "${IFS}") == 0) {
      skip = 6;
    } else if (text.compare(i, 4, "$IFS") == 0 && (i + 4 == text.size() || !is_name_char(text[i + 4]))) {
      skip = 4;
    }
    if (skip == 0) {
      piece += text[i++];
      continue;
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    piece.clear();
    i += skip;
  }
  if (!piece.empty()) out.push_back(std::move(piece));
}

Words cooked_words(const ShellCommand& command) {
  Words words;
  words.reserve(command.words.size());
  for (const ShellWord& word : command.words) append_fields(word, words);
  return words;
}

// The command a statement runs, as the rules judge it: env, exec and command seen through,
// then every gate prefix in front of it (`tap tap curl x` runs curl). None when nothing runs.
std::optional<Words> behind_gate_prefixes(const Words& written, std::string_view prefix) {
  block_bad_cmd_shell::Unwrapping behind =
      block_bad_cmd_shell::unwrap_wrappers(written, {.sudo = false, .runners = false, .gate_prefix = prefix});
  if (behind.failed() || behind.words.empty()) return std::nullopt;
  return std::move(behind.words);
}

// The script of a POSIX shell's `-c` option, behind every runner that only starts the
// command after it (sudo, env, time, nice, timeout, nohup, busybox...): the first word
// after the shell's options once an option holding `c` was met.
std::optional<std::string> c_option_script(const Words& judged) {
  std::optional<Words> unwrapped;
  const Words* words = block_bad_cmd_shell::behind_runner_wrappers(judged, unwrapped);
  if (words == nullptr || words->empty()) return std::nullopt;
  const std::string program = program_name(words->front());
  if (std::find(kPosixShells.begin(), kPosixShells.end(), program) == kPosixShells.end()) return std::nullopt;
  bool command_option = false;
  for (std::size_t i = 1; i < words->size(); ++i) {
    const std::string& w = (*words)[i];
    if (w == "--" || w == "-") {
      if (command_option && i + 1 < words->size()) return (*words)[i + 1];
      return std::nullopt;
    }
    if (w.starts_with("--")) {
      if (std::find(kShellLongValueOptions.begin(), kShellLongValueOptions.end(), w) != kShellLongValueOptions.end()) {
        ++i;
      }
      continue;
    }
    if (w.size() > 1 && (w[0] == '-' || w[0] == '+')) {
      if (w[0] == '-' && w.find('c', 1) != std::string::npos) command_option = true;
      if (w.find('o', 1) != std::string::npos || w.find('O', 1) != std::string::npos) ++i;  // -o NAME
      continue;
    }
    // The first operand: the script of -c, else a script file, whose text is not here.
    if (command_option) return w;
    return std::nullopt;
  }
  return std::nullopt;
}

// `git` with its own options dropped before the subcommand, for the rules that read the
// subcommand as the word after `git`; none when there are no such options.
std::optional<Words> without_git_options(const Words& judged) {
  if (judged.size() < 3 || !program_is(judged.front(), "git") || !judged[1].starts_with('-')) return std::nullopt;
  const std::span<const std::string> after_git = std::span<const std::string>(judged).subspan(1);
  const std::optional<GitSubcommand> sub = git_subcommand(after_git, ".");
  if (!sub) return std::nullopt;
  Words plain{judged.front()};
  plain.insert(plain.end(), after_git.begin() + static_cast<std::ptrdiff_t>(sub->index), after_git.end());
  return plain;
}

// The rules over one text's commands, handed in one at a time as they are read. The
// pipeline rules come first in the text's verdict: stages of pipelines are kept until the
// whole text is read, and what the statement rules find is held apart until then.
class ShellReadingPass {
 public:
  ShellReadingPass(const EvaluationContext& context, std::size_t depth)
      : context_(context), depth_(depth), quiet_(context) {}

  void take(const ShellCommand& command) {
    if (depth_ > kMaxEvaluationDepth) return;
    const bool stage_of_pipeline = !(command.stage == 0 && command.session_shell);
    const bool keep_stage = stage_of_pipeline && !context_.bad_pipelines.empty();
    if (statements_.denial && !keep_stage) return;
    if (keep_stage) {
      judge(command, true);
      return;
    }
    if (!may_find(command)) return;
    // The words as written follow from the cooked words and where they expand: those are
    // the command's key.
    CleanStatements::judge_once(
        CleanStatements::Rules::ShellReading, ShellDialect::Posix, depth_,
        [&](const auto& add) {
          for (const ShellWord& word : command.words) {
            add(word.cooked);
            add(word.has_expansion ? "$" : "");
          }
        },
        statements_, [&] { judge(command, false); });
  }

  // Whether a statement rule denied: nothing more is taken then unless pipelines are judged.
  [[nodiscard]] bool done() const { return statements_.denial && context_.bad_pipelines.empty(); }

  // The text's findings: those of the pipeline rules over every pipeline of two stages or
  // more, in the order the pipelines begin; then, unless they denied, the statement rules'.
  CommandEvaluation finish(std::string_view text) && {
    CommandEvaluation found;
    found.pattern_cache = std::move(statements_.pattern_cache);
    for (auto& [index, stages] : stages_by_pipeline_) {
      if (stages.size() < 2) continue;
      std::stable_sort(stages.begin(), stages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<Words> stage_words;
      stage_words.reserve(stages.size());
      for (auto& stage : stages) stage_words.push_back(std::move(stage.second));
      if (auto denial =
              evaluate_pipeline_stages(stage_words, text, context_.bad_pipelines, context_.override_request, found)) {
        found.deny(std::move(*denial));
        return found;
      }
    }
    append_findings(std::move(statements_), found);
    return found;
  }

  // Reads `text` as the shell does and judges it.
  static CommandEvaluation judge(std::string_view text, const EvaluationContext& context, std::size_t depth,
                                 std::shared_ptr<repo_vrel_config::PatternCache> cache) {
    ShellReadingPass pass(context, depth);
    pass.statements_.pattern_cache = std::move(cache);
    block_bad_cmd_shell::for_each_shell_command(text, [&](const ShellCommand& command) {
      pass.take(command);
      return !pass.done();
    });
    return std::move(pass).finish(text);
  }

 private:
  // Whether the statement rules may find anything in the command, told from its first word
  // (one that field splitting may cut is judged).
  [[nodiscard]] bool may_find(const ShellCommand& command) {
    if (command.words.empty()) return false;
    const ShellWord& first = command.words.front();
    if (first.has_expansion && first.cooked.find("IFS") != std::string::npos) return true;
    return quiet_.may_find(first.cooked);
  }

  // Judges one command's words with the statement rules, and keeps them as a stage of its
  // pipeline when `keep_stage`.
  void judge(const ShellCommand& command, bool keep_stage) {
    std::optional<Words> written = unwrap_transparent_wrappers(cooked_words(command));
    if (!written || written->empty()) return;
    // Behind the gate prefixes (the written words themselves when none leads).
    std::optional<Words> behind;
    if (written->size() >= 2 && program_is(written->front(), context_.gate_prefix)) {
      behind = behind_gate_prefixes(*written, context_.gate_prefix);
      if (!behind) return;
    }
    const Words& judged = behind ? *behind : *written;
    if (!statements_.denial) (void)statement(*written, judged);
    // A lone command runs in the session's shell at stage 0; a stage of a longer pipeline
    // never does.
    if (keep_stage) stages_by_pipeline_[command.pipeline].emplace_back(command.stage, judged);
  }

  // Adds what `from` found after what `to` holds.
  static void append_findings(CommandEvaluation&& from, CommandEvaluation& to) {
    to.take_override_records(from);
    append_moved(to.logs, from.logs);
    append_moved(to.stderr_notes, from.stderr_notes);
    append_moved(to.git_path_captures, from.git_path_captures);
    if (from.provenance) to.provenance = std::move(from.provenance);
    if (from.pattern_cache) to.pattern_cache = std::move(from.pattern_cache);
    if (from.denial) to.deny(std::move(*from.denial));
  }

  // A script the statement runs, judged as a text of its own one level deeper.
  bool script(std::string_view text) {
    CommandEvaluation found = judge(text, context_, depth_ + 1, std::move(statements_.pattern_cache));
    append_findings(std::move(found), statements_);
    return statements_.denial.has_value();
  }

  // Every statement rule, in the evaluator's order; a nested shell ends the statement.
  bool statement(const Words& written, const Words& judged) {
    CommandEvaluation& found = statements_;
    if (auto script_text = c_option_script(judged)) return script(*script_text);
    if (judged.size() > 1 && program_is(judged.front(), "eval")) {
      std::string joined;
      for (std::size_t i = 1; i < judged.size(); ++i) {
        if (i > 1) joined += ' ';
        joined += judged[i];
      }
      return script(joined);
    }

    if (context_.pr_wait_fail_fast) {
      PrWaitStatements watch(ShellDialect::Posix, context_.gate_prefix);
      (void)watch.read({}, judged);
      if (watch.finish({}, found)) return true;
    }
    if (apply_git_checkout_rules(judged, context_, found)) return true;
    if (apply_find_filesystem_root_rule(judged, context_, found)) return true;
    if (auto denial =
            evaluate_structured_rules(written, judged, context_.bad_commands, context_.override_request, found)) {
      found.deny(std::move(*denial));
      return true;
    }
    if (const std::optional<Words> plain = without_git_options(judged)) {
      if (auto denial =
              evaluate_structured_rules(written, *plain, context_.bad_commands, context_.override_request, found)) {
        found.deny(std::move(*denial));
        return true;
      }
    }
    return apply_rust_toolchain_rules(judged, context_, found);
  }

  const EvaluationContext& context_;
  std::size_t depth_;
  QuietPrograms quiet_;
  CommandEvaluation statements_;  // what the statement rules found
  std::map<std::size_t, std::vector<std::pair<std::size_t, Words>>> stages_by_pipeline_;
};

// Appends to `to` each item of `from` that `to` did not hold before (repeats within `from`
// are kept, as they were found).
void append_new(std::vector<std::string>& to, std::vector<std::string>&& from) {
  if (from.empty()) return;
  const std::unordered_set<std::string_view> known(to.begin(), to.end());
  std::vector<std::string> added;
  for (std::string& item : from) {
    if (!known.contains(item)) added.push_back(std::move(item));
  }
  to.insert(to.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

// Whether `text`, ASCII-lowercased, holds "clone" or "worktree" as it stands or with its
// quotes and backslashes removed.
bool names_checkout_word(std::string_view text) {
  std::string lowered = text_util::ascii_lower(text);
  if (lowered.find("clone") != std::string::npos || lowered.find("worktree") != std::string::npos) return true;
  std::erase_if(lowered, [](char c) { return c == '\'' || c == '"' || c == '\\'; });
  return lowered.find("clone") != std::string::npos || lowered.find("worktree") != std::string::npos;
}

bool may_name_checkout_at(std::string_view command, std::size_t depth) {
  if (names_checkout_word(command)) return true;
  // Only $'...' escapes can spell the words otherwise; each cooked word may be a script.
  if (depth > kMaxEvaluationDepth || command.find("$'") == std::string_view::npos) return false;
  for (const ShellCommand& c : block_bad_cmd_shell::read_shell(command).commands) {
    for (const ShellWord& word : c.words) {
      if (may_name_checkout_at(word.cooked, depth + 1)) return true;
    }
  }
  return false;
}

// What the shell's reading of a whole command found, added to `out`: what the toolkit's
// reading already recorded is not recorded twice; its checkouts stand when it found any (the
// shell's reading adds those it alone sees, as behind `&`).
void add_shell_reading_findings(CommandEvaluation&& found, CommandEvaluation& out) {
  out.take_override_records(found);
  append_new(out.logs, std::move(found.logs));
  append_new(out.stderr_notes, std::move(found.stderr_notes));
  if (out.git_path_captures.empty()) out.git_path_captures = std::move(found.git_path_captures);
  if (found.pattern_cache) out.pattern_cache = std::move(found.pattern_cache);
  if (found.denial) {
    if (found.provenance) out.provenance = std::move(found.provenance);
    out.deny(std::move(*found.denial));
  }
}

}  // namespace

struct ShellReadingRules::Pass : ShellReadingPass {
  using ShellReadingPass::ShellReadingPass;
};

ShellReadingRules::ShellReadingRules(const EvaluationContext& context) : pass_(std::make_unique<Pass>(context, 0)) {}

ShellReadingRules::~ShellReadingRules() = default;

void ShellReadingRules::take(const block_bad_cmd_shell::ShellCommand& command) { pass_->take(command); }

bool ShellReadingRules::done() const { return pass_->done(); }

void ShellReadingRules::add_to(std::string_view text, CommandEvaluation& out) {
  if (out.denial) return;
  add_shell_reading_findings(std::move(static_cast<ShellReadingPass&>(*pass_)).finish(text), out);
}

bool may_name_checkout(std::string_view command) { return may_name_checkout_at(command, 0); }

}  // namespace block_bad_cmd
