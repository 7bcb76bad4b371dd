#include "block_bad_cmd/shell_reading_rules.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "block_bad_cmd/builtin_rules.hpp"
#include "block_bad_cmd/configured_rules.hpp"
#include "block_bad_cmd/wrappers.hpp"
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
  std::optional<Words> words = written;
  for (std::size_t pass = 0; words && pass < block_bad_cmd_shell::kMaxWrapperUnwraps; ++pass) {
    if (words->size() < 2 || !program_is(words->front(), prefix)) break;
    words = unwrap_transparent_wrappers(Words(words->begin() + 1, words->end()));
  }
  if (!words || words->empty()) return std::nullopt;
  return words;
}

// The script of a POSIX shell's `-c` option, behind every runner that only starts the
// command after it (sudo, env, time, nice, timeout, nohup, busybox...): the first word
// after the shell's options once an option holding `c` was met.
std::optional<std::string> c_option_script(const Words& judged) {
  const std::optional<Words> words = block_bad_cmd_shell::unwrap_runner_wrappers(judged);
  if (!words || words->empty()) return std::nullopt;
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

class ShellReadingPass {
 public:
  ShellReadingPass(const EvaluationContext& context, CommandEvaluation& found) : context_(context), found_(found) {}

  // True once a rule denied.
  bool text(std::string_view text, std::size_t depth) {
    if (depth > kMaxEvaluationDepth) return false;
    const block_bad_cmd_shell::ShellReading reading = block_bad_cmd_shell::read_shell(text);

    struct Statement {
      Words written;
      Words judged;
    };
    std::vector<Statement> statements;
    // For each pipeline, its stages: (position, index into `statements`).
    std::map<std::size_t, std::vector<std::pair<std::size_t, std::size_t>>> pipelines;
    statements.reserve(reading.commands.size());
    for (const ShellCommand& command : reading.commands) {
      std::optional<Words> written = unwrap_transparent_wrappers(cooked_words(command));
      if (!written || written->empty()) continue;
      std::optional<Words> judged = behind_gate_prefixes(*written, context_.gate_prefix);
      if (!judged) continue;
      pipelines[command.pipeline].emplace_back(command.stage, statements.size());
      statements.push_back(Statement{std::move(*written), std::move(*judged)});
    }

    if (!context_.bad_pipelines.empty()) {
      for (auto& [index, stages] : pipelines) {
        if (stages.size() < 2) continue;
        std::stable_sort(stages.begin(), stages.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Words> stage_words;
        stage_words.reserve(stages.size());
        for (const auto& stage : stages) stage_words.push_back(statements[stage.second].judged);
        if (auto denial = evaluate_pipeline_stages(stage_words, text, context_.bad_pipelines,
                                                   context_.override_request, found_)) {
          found_.deny(std::move(*denial));
          return true;
        }
      }
    }

    for (const Statement& statement : statements) {
      if (this->statement(statement.written, statement.judged, depth)) return true;
    }
    return false;
  }

 private:
  // Every statement rule, in the evaluator's order; a nested shell ends the statement.
  bool statement(const Words& written, const Words& judged, std::size_t depth) {
    if (auto script = c_option_script(judged)) return text(*script, depth + 1);
    if (judged.size() > 1 && program_is(judged.front(), "eval")) {
      std::string script;
      for (std::size_t i = 1; i < judged.size(); ++i) {
        if (i > 1) script += ' ';
        script += judged[i];
      }
      return text(script, depth + 1);
    }

    if (context_.pr_wait_fail_fast) {
      PrWaitStatements watch(ShellDialect::Posix, context_.gate_prefix);
      (void)watch.read({}, judged);
      if (watch.finish({}, found_)) return true;
    }
    if (apply_git_checkout_rules(judged, context_, found_)) return true;
    if (apply_find_filesystem_root_rule(judged, context_, found_)) return true;
    if (auto denial =
            evaluate_structured_rules(written, judged, context_.bad_commands, context_.override_request, found_)) {
      found_.deny(std::move(*denial));
      return true;
    }
    if (const std::optional<Words> plain = without_git_options(judged)) {
      if (auto denial =
              evaluate_structured_rules(written, *plain, context_.bad_commands, context_.override_request, found_)) {
        found_.deny(std::move(*denial));
        return true;
      }
    }
    return apply_rust_toolchain_rules(judged, context_, found_);
  }

  const EvaluationContext& context_;
  CommandEvaluation& found_;
};

template <typename T, typename Same>
void append_new(std::vector<T>& to, std::vector<T>&& from, Same same) {
  const std::size_t known = to.size();
  for (T& item : from) {
    const auto begin = to.begin();
    const auto end = to.begin() + static_cast<std::ptrdiff_t>(known);
    if (std::none_of(begin, end, [&](const T& have) { return same(have, item); })) to.push_back(std::move(item));
  }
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

}  // namespace

void apply_shell_reading_rules(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                               CommandEvaluation& out) {
  if (out.denial || dialect != ShellDialect::Posix) return;
  CommandEvaluation found;
  found.pattern_cache = out.pattern_cache;
  ShellReadingPass(context, found).text(text, 0);

  // What the toolkit's reading already recorded is not recorded twice; its checkouts
  // stand when it found any (the shell's reading adds those it alone sees, as behind `&`).
  append_new(out.logs, std::move(found.logs), std::equal_to<>());
  append_new(out.stderr_notes, std::move(found.stderr_notes), std::equal_to<>());
  if (out.git_path_captures.empty()) out.git_path_captures = std::move(found.git_path_captures);
  if (found.pattern_cache) out.pattern_cache = std::move(found.pattern_cache);
  if (found.denial) {
    if (found.provenance) out.provenance = std::move(found.provenance);
    out.deny(std::move(*found.denial));
  }
}

bool may_name_checkout(std::string_view command) { return may_name_checkout_at(command, 0); }

}  // namespace block_bad_cmd
