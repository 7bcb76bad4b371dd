#include "block_bad_cmd/driver.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "block_bad_cmd/evaluator.hpp"
#include "block_bad_cmd/text_helpers.hpp"
#include "block_bad_cmd/wrappers.hpp"
#include "block_bad_cmd_gate/gate.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd {

namespace {

using block_bad_cmd_rm_vars::RmVariableResolution;
using block_bad_cmd_shell::program_name;

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }
bool ends_write_word(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ';' || c == '&' ||
         c == '(' || c == ')' || c == '<' || c == '>' || c == '|';
}

// One file a command may truncate, with the offset of the statement that writes it.
struct WriteTarget {
  std::string word;          // as written, quotes and escapes kept
  std::size_t statement_start;
};

// `>&word` copies a descriptor only when the word is a descriptor number or "-" (with an
// optional trailing "-" that closes the source); any other word names a file to truncate.
bool is_descriptor_word(std::string_view word) {
  if (word == "-") return true;
  if (word.ends_with('-')) word.remove_suffix(1);
  if (word.empty()) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void statement_write_operands(std::string_view statement, std::size_t start, std::vector<WriteTarget>& out);

// Walks the command once: collects the redirection targets of `>` and `>|` (and `>&file`)
// into `targets`, and the `dd of=` and `truncate` operands of the statements split at
// every separator, `&` included, into `operands`; each with the start of its statement,
// so that it is known what runs before the write.
void scan_writes(std::string_view text, std::vector<WriteTarget>& targets, std::vector<WriteTarget>& operands) {
  char quote = 0;
  std::size_t stmt_start = 0;
  auto close_statement = [&](std::size_t end, std::size_t next) {
    statement_write_operands(text.substr(stmt_start, end - stmt_start), stmt_start, operands);
    stmt_start = next;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (quote != 0) {
      if (quote == '"' && c == '\\' && i + 1 < text.size()) {
        i += 2;
        continue;
      }
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < text.size()) {
      i += 2;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      ++i;
      continue;
    }
    if (c == ';' || c == '\n' || c == '\r') {
      close_statement(i, i + 1);
      ++i;
      continue;
    }
    if (c == '|' || c == '&') {
      const bool doubled = i + 1 < text.size() && text[i + 1] == c;
      const bool redirect_part = c == '&' && ((i > 0 && (text[i - 1] == '>' || text[i - 1] == '<')) ||
                                              (!doubled && i + 1 < text.size() && text[i + 1] == '>'));
      if (!redirect_part) {
        close_statement(i, i + (doubled ? 2 : 1));
        i += doubled ? 2 : 1;
        continue;
      }
      ++i;
      continue;
    }
    if (c != '>') {
      ++i;
      continue;
    }
    // A redirection.
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '>') {  // append: not a truncation
      i = j + 1;
      continue;
    }
    bool descriptor_copy = false;
    if (j < text.size() && text[j] == '|') ++j;
    else if (j < text.size() && text[j] == '&') {
      descriptor_copy = true;
      ++j;
    }
    while (j < text.size() && is_blank_or_tab(text[j])) ++j;
    const std::size_t word_start = j;
    char word_quote = 0;
    while (j < text.size()) {
      const char w = text[j];
      if (word_quote != 0) {
        if (word_quote == '"' && w == '\\' && j + 1 < text.size()) {
          j += 2;
          continue;
        }
        if (w == word_quote) word_quote = 0;
        ++j;
        continue;
      }
      if (w == '\\' && j + 1 < text.size()) {
        j += 2;
        continue;
      }
      if (w == '\'' || w == '"') {
        word_quote = w;
        ++j;
        continue;
      }
      if (ends_write_word(w)) break;
      ++j;
    }
    const std::string_view word = text.substr(word_start, j - word_start);
    if (!word.empty() && !(descriptor_copy && is_descriptor_word(word))) {
      targets.push_back({std::string(word), stmt_start});
    }
    i = (j > i + 1) ? j : i + 1;
    // The target word is consumed; a quote left open in it is closed by the walk above.
    if (word_quote != 0) quote = word_quote;
  }
  close_statement(text.size(), text.size());
}

// The statement's text with one leading "(" dropped, as the statement rules read it.
std::string_view statement_body(std::string_view text) {
  std::string_view s = text_util::trim(text);
  if (s.starts_with('(')) s = text_util::trim_start(s.substr(1));
  return s;
}

// Whether the statement's program could be `dd` or `truncate`. A program name is a piece of
// one word (ASCII case folded), and a word is a run of the statement with its quote
// characters dropped: so unless the statement, quotes dropped and case folded, holds "dd"
// or "truncate", its program is neither, and most statements are not tokenized at all.
bool may_name_dd_or_truncate(std::string_view statement) {
  constexpr std::string_view kTruncate = "truncate";
  char previous = 0;
  std::size_t matched = 0;  // how much of "truncate" ends at this byte
  for (const char byte : statement) {
    if (byte == '\'' || byte == '"') continue;
    const char c = text_util::ascii_lower(byte);
    if (c == 'd' && previous == 'd') return true;
    previous = c;
    // Of the partial matches only "truncat" ends with a start of the word again ("t").
    if (c != kTruncate[matched] && matched == kTruncate.size() - 1) matched = 1;
    if (c == kTruncate[matched]) {
      if (++matched == kTruncate.size()) return true;
    } else {
      matched = c == kTruncate[0] ? 1 : 0;
    }
  }
  return false;
}

// dd of= and truncate operands of one statement starting at `start`.
void statement_write_operands(std::string_view statement, std::size_t start, std::vector<WriteTarget>& out) {
  if (!may_name_dd_or_truncate(statement)) return;
  const std::vector<std::string> words = block_bad_cmd_shell::command_words(statement_body(statement));
  if (words.empty()) return;
  const std::string program = program_name(words[0]);
  if (program == "dd") {
    for (std::size_t k = 1; k < words.size(); ++k) {
      if (words[k].starts_with("of=")) out.push_back({words[k].substr(3), start});
    }
  } else if (program == "truncate" && words.size() > 1) {
    for (std::size_t k = 1; k < words.size(); ++k) {
      const std::string& w = words[k];
      if (w == "-s" || w == "-r" || w == "--size" || w == "--reference") {
        ++k;
      } else if (!w.starts_with('-')) {
        out.push_back({w, start});
      }
    }
  }
}

// `$NAME/…` or `${…}/…` once quotes are removed.
bool is_path_variable_target(std::string_view target) {
  std::string t;
  for (char c : target) {
    if (c != '\'' && c != '"') t += c;
  }
  if (t.starts_with("${")) {
    const auto close = t.find('}', 2);
    return close != std::string::npos && close + 1 < t.size() && t[close + 1] == '/';
  }
  if (!t.starts_with('$')) return false;
  std::size_t k = 1;
  while (k < t.size() && (std::isalnum(static_cast<unsigned char>(t[k])) || t[k] == '_')) ++k;
  return k > 1 && k < t.size() && t[k] == '/';
}

// Each truncating write and each statement of an expanded here-document body is proven
// with everything that runs before it in front, so the work grows with the number of
// such probes times the command's length. A command needing more probe text than this
// in total is refused rather than left to run for minutes: it cannot be proven in time.
constexpr std::size_t kMaxProbeBytes = std::size_t{1} << 20;

class ProbeBudget {
 public:
  // Whether a probe of `size` bytes still fits; counts it.
  bool take(std::size_t size) {
    if (size > kMaxProbeBytes - used_) {
      used_ = kMaxProbeBytes;
      return false;
    }
    used_ += size;
    return true;
  }

 private:
  std::size_t used_ = 0;
};

std::string truncation_denial(std::string_view word) {
  return "Blocked unsafe truncating write: the target " + text_util::quoted_form(word) +
         " begins with a path variable that could not be proven to contain one nonempty literal path, so "
         "this write could truncate or clobber a file under a filesystem root. Retry using a validated "
         "literal path directly.";
}

// Truncating writes whose target begins with a path variable are proven like a removal of
// that target, with everything that runs before the write in front of the probe.
void check_truncating_writes(std::string_view command, ProbeBudget& budget, CommandEvaluation& out) {
  std::vector<WriteTarget> targets;
  std::vector<WriteTarget> operands;
  scan_writes(command, targets, operands);
  // Redirections first, then the operands, each in text order.
  targets.insert(targets.end(), std::make_move_iterator(operands.begin()), std::make_move_iterator(operands.end()));
  for (const WriteTarget& target : targets) {
    if (!is_path_variable_target(target.word)) continue;
    const std::string_view before = command.substr(0, target.statement_start);
    std::string probe = text_util::is_blank(before) ? std::string() : std::string(before);
    if (!probe.empty() && !text_util::is_unicode_whitespace(static_cast<unsigned char>(probe.back()))) probe += ' ';
    probe += "rm -rf " + target.word;
    if (!budget.take(probe.size()) ||
        block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(probe, 0).kind ==
            RmVariableResolution::Denied) {
      out.deny(truncation_denial(target.word));
      out.logs.emplace_back("rm_variable_resolution=truncation_denied");
      return;
    }
  }
}

constexpr std::array<std::string_view, 9> kInterpreters = {"sh",   "ash",  "zsh",    "ksh",    "bash",
                                                          "dash", "mksh", "python", "python3"};

bool is_interpreter(std::string_view program) {
  for (auto name : kInterpreters) {
    if (program == name) return true;
  }
  return false;
}

bool stage_runs_interpreter(std::string_view stage) {
  const std::vector<std::string> words = block_bad_cmd_shell::command_words(stage);
  if (words.empty()) return false;
  const std::string program = program_name(words[0]);
  if (is_interpreter(program)) return true;
  return program == "busybox" && words.size() > 1 && is_interpreter(program_name(words[1]));
}

// Whether the here-document opened on `line` is read by a shell or Python.
bool heredoc_feeds_interpreter(std::string_view line) {
  for (const auto& group : block_bad_cmd_shell::split_pipeline_groups(line, ShellDialect::Posix)) {
    bool seen_operator = false;
    for (const auto& stage : group) {
      if (!seen_operator && find_heredoc_operator(stage)) seen_operator = true;
      if (seen_operator && stage_runs_interpreter(stage)) return true;
    }
  }
  return false;
}

std::string_view line_around(std::string_view text, std::size_t offset) {
  std::size_t start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  start = (start == std::string_view::npos || offset == 0) ? 0 : start + 1;
  std::size_t end = text.find('\n', offset);
  if (end == std::string_view::npos) end = text.size();
  return text.substr(start, end - start);
}

constexpr std::string_view kOverBudget =
    "the command needs more static analysis than the limit allows to prove its here-document bodies";

bool deny_heredoc(const RmVariableResolution& r, CommandEvaluation& out) {
  if (r.kind != RmVariableResolution::Denied) return false;
  out.deny(r.text);
  out.logs.emplace_back("rm_variable_resolution=heredoc_body_denied");
  return true;
}

// The command with here-document bodies and comments blanked, and its statements (none
// when its quoting does not balance), worked out once for all the bodies.
struct MaskedCommand {
  std::string text;
  std::optional<std::vector<block_bad_cmd_rm_vars::Statement>> statements;
};

// The text that runs before the statement holding `offset`, here-document bodies and
// comments blanked: what the outer shell has done when it expands a body.
std::string_view outer_prefix(const MaskedCommand& masked, std::size_t offset) {
  const std::string_view text = masked.text;
  if (!masked.statements) return text.substr(0, offset);
  const auto& statements = *masked.statements;
  // The last statement starting at or before `offset` (statements are in text order).
  const auto after = std::upper_bound(statements.begin(), statements.end(), offset,
                                      [](std::size_t o, const block_bad_cmd_rm_vars::Statement& s) { return o < s.start; });
  const std::size_t start = after == statements.begin() ? 0 : std::prev(after)->start;
  return text.substr(0, start);
}

// Here-document bodies. A body the outer shell expands (unquoted delimiter) runs its
// command substitutions in the outer shell, and its `$NAME`s take the outer shell's
// values: an assignment inside the body can never prove them.
void check_heredoc_bodies(std::string_view command, ProbeBudget& budget, CommandEvaluation& out) {
  const HeredocScan scan = scan_heredocs(command);
  std::optional<MaskedCommand> masked;
  // Bodies opened on one line share the answer to whether that line feeds an interpreter.
  std::string_view feeds_line;
  std::size_t feeds_line_start = 0;
  bool feeds = false;
  for (const HeredocBody& body : scan.bodies) {
    const std::string_view text = command.substr(body.body_start, body.body_end - body.body_start);
    const std::string_view body_text =
        text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    if (!body.op.quoted) {
      for (const std::string& substitution : scan_command_substitutions(body_text)) {
        if (deny_heredoc(block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(substitution, 0), out)) {
          return;
        }
      }
    }
    // Operators come in text order, so one line is looked up (and read) only once.
    const std::size_t offset = body.op.operator_start;
    if (feeds_line.data() == nullptr || offset < feeds_line_start || offset >= feeds_line_start + feeds_line.size()) {
      feeds_line = line_around(command, offset);
      feeds_line_start = static_cast<std::size_t>(feeds_line.data() - command.data());
      feeds = heredoc_feeds_interpreter(feeds_line);
    }
    if (!feeds) continue;
    if (body.op.quoted) {
      if (deny_heredoc(block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(body_text, 0), out)) {
        return;
      }
      continue;
    }
    if (!masked) {
      masked.emplace();
      masked->text = mask_heredoc_bodies_and_comments(command, scan);  // the scan of this very text
      masked->statements = block_bad_cmd_rm_vars::split_statements(masked->text);
    }
    const std::string_view prefix = outer_prefix(*masked, body.op.operator_start);
    const std::string masked_body = block_bad_cmd_rm_vars::mask_heredoc_bodies_preserving_offsets(body_text);
    const auto statements = block_bad_cmd_rm_vars::split_statements(masked_body);
    if (!statements) {
      const std::string probe = std::string(prefix) + std::string(body_text);
      if (!budget.take(probe.size())) {
        deny_heredoc(block_bad_cmd_rm_vars::deny(kOverBudget), out);
        return;
      }
      if (deny_heredoc(block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(probe, 0), out)) {
        return;
      }
      continue;
    }
    // Each body statement on its own after the outer prefix.
    for (std::size_t k = 0; k < statements->size(); ++k) {
      const std::size_t start = (*statements)[k].start;
      const std::size_t end = k + 1 < statements->size() ? (*statements)[k + 1].start : body_text.size();
      const std::string_view piece = body_text.substr(start, end - start);
      if (!budget.take(prefix.size() + 1 + piece.size())) {
        deny_heredoc(block_bad_cmd_rm_vars::deny(kOverBudget), out);
        return;
      }
      std::string probe(prefix);
      if (!probe.empty() && probe.back() != '\n' && probe.back() != ';') probe += '\n';
      probe.append(piece);
      if (deny_heredoc(block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(probe, 0), out)) return;
    }
  }
}

// Splits a statement further at single `&` (a background job ends a statement too).
std::vector<std::string_view> split_at_background(std::string_view statement) {
  std::vector<std::string_view> pieces;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < statement.size(); ++i) {
    const char c = statement[i];
    if (quote != 0) {
      if (quote == '"' && c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '\\') {
      ++i;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '&') {
      const bool redirect = (i > 0 && (statement[i - 1] == '>' || statement[i - 1] == '<')) ||
                            (i + 1 < statement.size() && statement[i + 1] == '>');
      if (!redirect) {
        pieces.push_back(statement.substr(start, i - start));
        start = i + 1;
      }
    }
  }
  pieces.push_back(statement.substr(start));
  return pieces;
}

}  // namespace

CommandEvaluation evaluate_command_with_policy_dialect_repo_root_and_pr_wait_gate(
    std::string_view command, const std::optional<std::string>& cwd, bool uv_rust_allow_all,
    const std::vector<repo_vrel_config::BadCommandRule>& bad_commands,
    const std::vector<repo_vrel_config::BadPipelineRule>& bad_pipelines, ShellDialect dialect,
    const std::optional<std::string>& main_repo_root, bool pr_wait_fail_fast, bool use_kavna, bool gated_tool) {
  const EvaluationContext context{cwd,       main_repo_root, bad_commands,
                                  bad_pipelines,     uv_rust_allow_all, pr_wait_fail_fast,
                                  use_kavna, block_bad_cmd_gate::gate_prefix()};
  CommandEvaluation evaluation;
  evaluate_command_into(command, context, dialect, 0, evaluation);
  if (!(dialect == ShellDialect::Posix || gated_tool)) return evaluation;

  ProbeBudget budget;
  if (!evaluation.denial) check_truncating_writes(command, budget, evaluation);
  if (!evaluation.denial && command.find("<<") != std::string_view::npos) {
    check_heredoc_bodies(command, budget, evaluation);
  }
  if (evaluation.denial) return evaluation;

  const RmVariableResolution proof = block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(command, 0);
  switch (proof.kind) {
    case RmVariableResolution::Unchanged:
      evaluation.logs.emplace_back("rm_variable_resolution=unchanged");
      break;
    case RmVariableResolution::Denied:
      evaluation.deny(proof.text);
      evaluation.logs.emplace_back("rm_variable_resolution=denied");
      break;
    case RmVariableResolution::Rewritten: {
      CommandEvaluation rewritten;
      evaluate_command_into(proof.text, context, dialect, 0, rewritten);
      rewritten.logs.emplace_back("rm_variable_resolution=rewritten");
      if (!rewritten.denial) rewritten.rewrite = proof.text;
      evaluation = std::move(rewritten);
      break;
    }
  }
  return evaluation;
}

bool rewrite_removes_only_proven_operands(std::string_view rewritten) {
  return block_bad_cmd_rm_vars::removal_operands_proven(rewritten);
}

bool rewrite_only_covers_removals(std::string_view command, ShellDialect dialect) {
  for (const std::string& statement : block_bad_cmd_shell::split_shell_segments(command, dialect)) {
    for (std::string_view piece : split_at_background(statement)) {
      const std::string_view body = statement_body(piece);
      if (body.empty()) continue;
      const std::vector<std::string> words = block_bad_cmd_shell::command_words(body);
      if (words.empty()) {
        // Pure assignments run nothing; anything else whose program can't be read is
        // not known to be a removal.
        for (const std::string& token : block_bad_cmd_shell::tokenize(body)) {
          if (!block_bad_cmd_shell::is_env_assignment(token)) return false;
        }
        continue;
      }
      std::string program = program_name(words[0]);
      if (program == "sudo") {
        const auto tail = unwrap_sudo(words);
        if (tail && tail->empty()) continue;
        if (tail) program = program_name(tail->front());
      }
      if (program != "rm" && program != "rmdir" && program != "unlink") return false;
    }
  }
  return true;
}

}  // namespace block_bad_cmd
