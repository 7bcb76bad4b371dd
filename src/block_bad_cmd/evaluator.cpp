#include "block_bad_cmd/evaluator.hpp"

#include <algorithm>
#include <iterator>

#include "block_bad_cmd/builtin_rules.hpp"
#include "block_bad_cmd/configured_rules.hpp"
#include "block_bad_cmd/override.hpp"
#include "block_bad_cmd/shell_reading_rules.hpp"
#include "block_bad_cmd/text_helpers.hpp"
#include "block_bad_cmd/wrappers.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/shell_reading.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd {

namespace {

// The text in single quotes with \t \n \r \' \\ escaped, for the sentinel message.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out + "'";
}

bool contains_sentinel(std::string_view text) {
  constexpr std::string_view kSentinel = "bad cmd";
  if (text.size() < kSentinel.size()) return false;
  const std::size_t last = text.size() - kSentinel.size();
  // Candidates are the b's and B's, each found by a byte search (every level of a nested
  // command reads its whole text here).
  std::size_t lower = text.find('b');
  std::size_t upper = text.find('B');
  while (true) {
    const std::size_t i = std::min(lower, upper);
    if (i == std::string_view::npos || i > last) return false;
    if (text_util::iequals_ascii(text.substr(i, kSentinel.size()), kSentinel)) return true;
    if (i == lower) {
      lower = text.find('b', i + 1);
    } else {
      upper = text.find('B', i + 1);
    }
  }
}

// The substitution bodies this level evaluates, as views into `original` or `stripped`:
// those of the text without its here-document bodies, then those inside bodies the shell
// expands (unquoted delimiter), because the shell runs them before the document is read.
std::vector<std::string_view> substitution_bodies(std::string_view original, std::string_view stripped,
                                                  const HeredocScan* scan) {
  std::vector<std::string_view> bodies = scan_command_substitution_views(stripped);
  if (scan == nullptr) return bodies;
  for (const HeredocBody& body : scan->bodies) {
    if (body.op.quoted) continue;
    for (const std::string_view inner :
         scan_command_substitution_views(original.substr(body.body_start, body.body_end - body.body_start))) {
      bodies.push_back(inner);
    }
  }
  return bodies;
}

// A list of words lent for the statements of one level and given back after. The lists
// are kept for the next level of the same evaluation: a level reads a statement of up to
// the whole command, and a list grown afresh by doubling at every level never fits in the
// blocks the previous level freed, so each level would touch new memory. When the whole
// command is done they are freed, for what runs next to reuse.
class WordBuffer {
 public:
  // Frees the kept lists when the evaluation of the whole command ends.
  class Evaluation {
   public:
    Evaluation() = default;
    Evaluation(const Evaluation&) = delete;
    Evaluation& operator=(const Evaluation&) = delete;
    ~Evaluation() { spare().clear(); }
  };

  WordBuffer() {
    if (!spare().empty()) {
      words_ = std::move(spare().back());
      spare().pop_back();
    }
  }
  WordBuffer(const WordBuffer&) = delete;
  WordBuffer& operator=(const WordBuffer&) = delete;
  ~WordBuffer() {
    words_.clear();
    spare().push_back(std::move(words_));
  }

  std::vector<std::string>& words() { return words_; }

 private:
  static std::vector<std::vector<std::string>>& spare() {
    thread_local std::vector<std::vector<std::string>> lists;
    return lists;
  }

  std::vector<std::string> words_;
};

// Appends what `held` found to `out`, after what `out` holds.
void take_findings(CommandEvaluation&& held, CommandEvaluation& out) {
  const auto append = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  append(out.logs, held.logs);
  append(out.stderr_notes, held.stderr_notes);
  append(out.git_path_captures, held.git_path_captures);
  if (held.provenance) out.provenance = std::move(held.provenance);
  if (held.denial) out.deny(std::move(*held.denial));
  out.pattern_cache = std::move(held.pattern_cache);
}

// The words the statement rules read: the statement (already trimmed) with one leading
// "(" dropped; into `words`, reusing its storage.
void statement_rule_words_into(std::string_view statement, std::vector<std::string>& words) {
  statement = text_util::trim(statement);
  if (statement.starts_with('(')) statement = text_util::trim_start(statement.substr(1));
  if (statement.empty()) {
    words.clear();
    return;
  }
  block_bad_cmd_shell::command_words_into(statement, words);
}

// The find rule once more on the statement's words as the shell cooks them (`f\ind`,
// `$'/'`), where cooking changes them.
bool apply_find_rule_to_cooked_words(std::string_view statement, const EvaluationContext& context,
                                     CommandEvaluation& out) {
  if (statement.find('\\') == std::string_view::npos && statement.find("$'") == std::string_view::npos) return false;
  statement = text_util::trim(statement);
  if (statement.starts_with('(')) statement = text_util::trim_start(statement.substr(1));
  auto lexed = block_bad_cmd_rm_vars::lex_words(statement, 0);
  if (!lexed) return false;
  std::vector<std::string> words;
  for (block_bad_cmd_rm_vars::Word& w : *lexed) {
    if (words.empty() && block_bad_cmd_shell::is_env_assignment(w.text)) continue;
    words.push_back(std::move(w.text));
  }
  return apply_find_filesystem_root_rule(words, context, out);
}

// Every rule that looks at one statement, in order; a nested shell ends the statement.
void evaluate_statement(std::string_view statement, const std::vector<std::string>& statement_words,
                        const EvaluationContext& context, ShellDialect dialect, std::size_t depth,
                        CommandEvaluation& out) {
  if (statement_words.empty()) return;
  // The gate prefix runs the command after it: judge that command, as the watch rule does.
  std::optional<std::vector<std::string>> unprefixed;
  if (statement_words.size() > 1 && block_bad_cmd_shell::program_is(statement_words.front(), context.gate_prefix)) {
    unprefixed =
        unwrap_transparent_wrappers(std::vector<std::string>(statement_words.begin() + 1, statement_words.end()));
    if (unprefixed && unprefixed->empty()) unprefixed.reset();
  }
  const std::vector<std::string>& words = unprefixed ? *unprefixed : statement_words;

  if (dialect == ShellDialect::Posix) {
    // The script as the hook's reader finds it, then as the shell reads its options.
    for (auto script : {block_bad_cmd_shell::posix_c_shell_script(words),
                        block_bad_cmd_shell::posix_c_shell_script_as_shell_reads(words)}) {
      if (!script) continue;
      auto proof = block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(*script, 0);
      if (proof.kind == block_bad_cmd_rm_vars::RmVariableResolution::Denied) {
        out.deny(std::move(proof.text));
        return;
      }
    }
  }

  auto nested = block_bad_cmd_shell::nested_shell_command(words, dialect);
  auto as_shell_reads = block_bad_cmd_shell::nested_shell_command_as_shell_reads(words);
  if (nested || as_shell_reads) {
    if (nested) evaluate_command_into(nested->script, context, nested->dialect, depth + 1, out);
    if (as_shell_reads && !out.denial) {
      evaluate_command_into(as_shell_reads->script, context, as_shell_reads->dialect, depth + 1, out);
    }
    return;
  }

  if (apply_git_checkout_rules(words, context, out)) return;
  if (apply_find_filesystem_root_rule(words, context, out)) return;
  if (dialect == ShellDialect::Posix && apply_find_rule_to_cooked_words(statement, context, out)) return;
  // A rule's passthrough prefixes read the statement as written: a rule that lets the
  // gate prefix through must not meet the command behind it.
  if (auto denial =
          evaluate_structured_rules(statement_words, words, context.bad_commands, context.override_request, out)) {
    out.deny(std::move(*denial));
    return;
  }
  apply_rust_toolchain_rules(words, context, out);
}

// Whether a command of the shell's reading is read by the statement rules exactly as the
// shell reads it: its text is one of their statements, made of plain ASCII words only (no
// quote, escape, expansion, redirection, group or separator that two readings could take
// differently).
bool read_alike(const block_bad_cmd_shell::ShellCommand& command, std::string_view text,
                const std::vector<std::pair<std::size_t, std::size_t>>& statements) {
  if (command.depth != 0 || !command.redirections.empty() || command.end > text.size()) return false;
  for (std::size_t k = command.begin; k < command.end; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c >= 0x80 || c < 0x20 || c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '(' ||
        c == ')' || c == '{' || c == '}' || c == '#' || c == '$' || c == '`' || c == '&' || c == ';' || c == '|') {
      return false;
    }
  }
  return std::binary_search(statements.begin(), statements.end(), std::make_pair(command.begin, command.end));
}

// Adds what the shell's reading of a command found when it refuses: the denial with its
// log lines (those not written already), notes and provenance. Without a refusal it adds
// nothing: what passes is recorded by the statement rules' own reading.
void take_shell_findings(CommandEvaluation&& held, CommandEvaluation& out) {
  if (held.denial) {
    for (std::string& line : held.logs) {
      if (std::find(out.logs.begin(), out.logs.end(), line) == out.logs.end()) out.logs.push_back(std::move(line));
    }
    for (std::string& note : held.stderr_notes) out.stderr_notes.push_back(std::move(note));
    if (held.provenance) out.provenance = std::move(held.provenance);
    out.deny(std::move(*held.denial));
  }
  out.pattern_cache = std::move(held.pattern_cache);
}

// The statement rules again, on every command as the shell reads the text (a lone `&`
// separates, words are cooked, reserved words, assignments and redirections in front are
// not the program, case items, function bodies and substitution bodies are commands):
// what the shell runs is judged even where the statement splitter reads the text another
// way. A command both readings take alike is not judged twice.
void evaluate_shell_commands(std::string_view text, std::string_view stripped, const EvaluationContext& context,
                             std::size_t depth, CommandEvaluation& out) {
  std::vector<std::pair<std::size_t, std::size_t>> statements;
  if (stripped.data() == text.data()) {
    block_bad_cmd_shell::for_each_shell_segment(stripped, ShellDialect::Posix, [&](std::string_view statement) {
      const auto start = static_cast<std::size_t>(statement.data() - stripped.data());
      statements.emplace_back(start, start + statement.size());
      return true;
    });
  }
  std::vector<std::string> words;
  block_bad_cmd_shell::for_each_shell_command(text, [&](const block_bad_cmd_shell::ShellCommand& command) {
    if (command.words.empty() || read_alike(command, text, statements)) return true;
    if (depth + command.depth > kMaxEvaluationDepth) return true;
    words.clear();
    for (const auto& word : command.words) words.push_back(word.cooked);
    auto unwrapped = unwrap_transparent_wrappers(words);
    if (!unwrapped || unwrapped->empty()) return true;
    CommandEvaluation held;
    held.pattern_cache = out.pattern_cache;
    const std::string_view span =
        command.begin <= command.end && command.end <= text.size()
            ? text.substr(command.begin, command.end - command.begin)
            : std::string_view{};
    evaluate_statement(span, *unwrapped, context, ShellDialect::Posix, depth + command.depth, held);
    take_shell_findings(std::move(held), out);
    return !out.denial;
  });
}

void evaluate_level(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                    std::size_t depth, bool whole_script, CommandEvaluation& out);

}  // namespace

void evaluate_command_into(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                           std::size_t depth, CommandEvaluation& out) {
  evaluate_level(text, context, dialect, depth, true, out);
}

namespace {

// One level of the evaluation. A `whole_script` (the command, or a script a nested shell
// runs) is also read as the shell reads it; a substitution body is not, the reading of the
// text around it having read it already.
void evaluate_level(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                    std::size_t depth, bool whole_script, CommandEvaluation& out) {
  if (out.denial) return;
  if (depth > kMaxEvaluationDepth) {
    out.logs.push_back("substitution recursion depth " + std::to_string(depth) + " exceeds cap " +
                       std::to_string(kMaxEvaluationDepth) + "; failing open on remainder of command");
    return;
  }
  if (contains_sentinel(text)) {
    out.deny("command contains \"bad cmd\". Full command: " + single_quoted(text));
    return;
  }

  std::optional<WordBuffer::Evaluation> whole_command;
  if (depth == 0) whole_command.emplace();

  // Only the whole command has here-document bodies to strip (without "<<" there are
  // none); nested levels read views into it.
  std::string stripped_storage;
  std::string_view stripped = text;
  std::vector<std::string_view> bodies;
  if (depth == 0 && text.find("<<") != std::string_view::npos) {
    const HeredocScan scan = scan_heredocs(text);
    stripped_storage = strip_heredoc_bodies(text, scan);
    stripped = stripped_storage;
    bodies = substitution_bodies(text, stripped, &scan);
  } else {
    bodies = substitution_bodies(text, stripped, nullptr);
  }

  for (const std::string_view body : bodies) {
    evaluate_level(body, context, dialect, depth + 1, false, out);
    if (out.denial) return;
  }
  const bool read_as_shell = whole_script && dialect == ShellDialect::Posix;

  if (!context.bad_pipelines.empty()) {
    if (auto denial =
            evaluate_pipeline_rules(stripped, dialect, context.bad_pipelines, context.override_request, out)) {
      out.deny(std::move(*denial));
      return;
    }
  }

  // The words of one statement at a time, in one reused list: statements are split and
  // tokenized as they are read, never all kept.
  WordBuffer buffer;
  std::vector<std::string>& words = buffer.words();

  // Stripping here-documents leaves this text as it is when it holds no body (only perhaps
  // operators whose bodies are gone): the pull-request rules then read the very
  // statements the statement rules read.
  const bool pr_rules_read_statements = context.pr_wait_fail_fast && !has_heredoc_body(stripped);
  if (pr_rules_read_statements && !context.override_request.requested) {
    // One walk for both. The pull-request rules come first and read every statement, so
    // what the statement rules find is held aside until they are through; without an
    // override the statement rules touch nothing outside the evaluation, so holding
    // their findings back is the same as running them afterwards.
    CommandEvaluation held;
    held.pattern_cache = out.pattern_cache;
    PrWaitStatements pr_wait(dialect, context.gate_prefix);
    WordBuffer rule_buffer;  // for a statement starting with "(", whose rules skip it
    block_bad_cmd_shell::for_each_shell_segment(stripped, dialect, [&](std::string_view statement) {
      block_bad_cmd_shell::command_words_into(statement, words);
      if (!pr_wait.read(statement, words)) return false;
      if (held.denial) return true;
      if (statement.starts_with('(')) {
        statement_rule_words_into(statement, rule_buffer.words());
        evaluate_statement(statement, rule_buffer.words(), context, dialect, depth, held);
      } else {
        evaluate_statement(statement, words, context, dialect, depth, held);
      }
      return true;
    });
    if (pr_wait.finish(stripped, out)) return;
    take_findings(std::move(held), out);
    if (read_as_shell) evaluate_shell_commands(text, stripped, context, depth, out);
    if (depth == 0) apply_shell_reading_rules(text, context, dialect, out);
    return;
  }

  if (pr_rules_read_statements) {
    PrWaitStatements pr_wait(dialect, context.gate_prefix);
    block_bad_cmd_shell::for_each_shell_segment(stripped, dialect, [&](std::string_view statement) {
      block_bad_cmd_shell::command_words_into(statement, words);
      return pr_wait.read(statement, words);
    });
    if (pr_wait.finish(stripped, out)) return;
  } else if (apply_pr_wait_rules(stripped, context, dialect, out)) {
    return;
  }
  block_bad_cmd_shell::for_each_shell_segment(stripped, dialect, [&](std::string_view statement) {
    statement_rule_words_into(statement, words);
    evaluate_statement(statement, words, context, dialect, depth, out);
    return !out.denial;
  });
  if (read_as_shell && !out.denial) evaluate_shell_commands(text, stripped, context, depth, out);
  // The whole command once more, as the shell itself reads it, with the pipeline rules,
  // every gate prefix and the -c scripts behind runners.
  if (depth == 0) apply_shell_reading_rules(text, context, dialect, out);
}

}  // namespace

}  // namespace block_bad_cmd
