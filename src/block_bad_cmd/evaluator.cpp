#include "block_bad_cmd/evaluator.hpp"

#include "block_bad_cmd/builtin_rules.hpp"
#include "block_bad_cmd/configured_rules.hpp"
#include "block_bad_cmd/text_helpers.hpp"
#include "block_bad_cmd/wrappers.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/shell.hpp"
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
  for (std::size_t i = 0; i + kSentinel.size() <= text.size(); ++i) {
    if (text_util::ascii_lower(text[i]) != 'b') continue;
    if (text_util::iequals_ascii(text.substr(i, kSentinel.size()), kSentinel)) return true;
  }
  return false;
}

// The substitution bodies this level evaluates: those of the text without its
// here-document bodies, then those inside bodies the shell expands (unquoted delimiter),
// because the shell runs them before the document is read.
std::vector<std::string> substitution_bodies(std::string_view original, std::string_view stripped, bool top_level) {
  std::vector<std::string> bodies = scan_command_substitutions(stripped);
  if (!top_level || original.find("<<") == std::string_view::npos) return bodies;
  for (const HeredocBody& body : scan_heredocs(original).bodies) {
    if (body.op.quoted) continue;
    for (std::string& inner :
         scan_command_substitutions(original.substr(body.body_start, body.body_end - body.body_start))) {
      bodies.push_back(std::move(inner));
    }
  }
  return bodies;
}

// The words the statement rules read: the statement (already trimmed) with one leading
// "(" dropped.
std::vector<std::string> statement_rule_words(std::string_view statement) {
  statement = text_util::trim(statement);
  if (statement.starts_with('(')) statement = text_util::trim_start(statement.substr(1));
  if (statement.empty()) return {};
  return block_bad_cmd_shell::command_words(statement);
}

// Every rule that looks at one statement, in order; a nested shell ends the statement.
void evaluate_statement(const std::vector<std::string>& statement_words, const EvaluationContext& context,
                        ShellDialect dialect, std::size_t depth, CommandEvaluation& out) {
  if (statement_words.empty()) return;
  // The gate prefix runs the command after it: judge that command, as the watch rule does.
  std::optional<std::vector<std::string>> unprefixed;
  if (statement_words.size() > 1 && block_bad_cmd_shell::program_name(statement_words.front()) == context.gate_prefix) {
    unprefixed =
        unwrap_transparent_wrappers(std::vector<std::string>(statement_words.begin() + 1, statement_words.end()));
    if (unprefixed && unprefixed->empty()) unprefixed.reset();
  }
  const std::vector<std::string>& words = unprefixed ? *unprefixed : statement_words;

  if (dialect == ShellDialect::Posix) {
    if (auto script = block_bad_cmd_shell::posix_c_shell_script(words)) {
      auto proof = block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(*script, 0);
      if (proof.kind == block_bad_cmd_rm_vars::RmVariableResolution::Denied) {
        out.deny(std::move(proof.text));
        return;
      }
    }
  }

  if (auto nested = block_bad_cmd_shell::nested_shell_command(words, dialect)) {
    evaluate_command_into(nested->script, context, nested->dialect, depth + 1, out);
    return;
  }

  if (apply_git_checkout_rules(words, context, out)) return;
  if (apply_find_filesystem_root_rule(words, out)) return;
  if (auto denial = evaluate_structured_rules(words, context.bad_commands, out)) {
    out.deny(std::move(*denial));
    return;
  }
  apply_rust_toolchain_rules(words, context, out);
}

}  // namespace

void evaluate_command_into(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                           std::size_t depth, CommandEvaluation& out) {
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

  const bool top_level = depth == 0;
  std::string stripped_storage;
  std::string_view stripped = text;
  if (top_level && text.find("<<") != std::string_view::npos) {  // without "<<" there is nothing to strip
    stripped_storage = strip_heredoc_bodies(text);
    stripped = stripped_storage;
  }

  for (const std::string& body : substitution_bodies(text, stripped, top_level)) {
    evaluate_command_into(body, context, dialect, depth + 1, out);
    if (out.denial) return;
  }

  if (!context.bad_pipelines.empty()) {
    if (auto denial = evaluate_pipeline_rules(stripped, dialect, context.bad_pipelines, out)) {
      out.deny(std::move(*denial));
      return;
    }
  }

  const std::vector<std::string> statements = block_bad_cmd_shell::split_shell_segments(stripped, dialect);
  if (context.pr_wait_fail_fast &&
      (stripped.find("<<") == std::string_view::npos || scan_heredocs(stripped).bodies.empty())) {
    // Stripping here-documents leaves this text as it is (it holds no body, only perhaps
    // operators whose bodies are gone), so the pull-request rules read the very statements
    // and words the statement loop reads: split and tokenize once.
    std::vector<std::vector<std::string>> words;
    words.reserve(statements.size());
    for (const std::string& statement : statements) words.push_back(block_bad_cmd_shell::command_words(statement));
    if (apply_pr_wait_rules_to_statements(stripped, statements, words, context, dialect, out)) return;
    for (std::size_t k = 0; k < statements.size(); ++k) {
      if (statements[k].starts_with('(')) {
        evaluate_statement(statement_rule_words(statements[k]), context, dialect, depth, out);
      } else {
        evaluate_statement(words[k], context, dialect, depth, out);
      }
      if (out.denial) return;
    }
    return;
  }

  if (apply_pr_wait_rules(stripped, context, dialect, out)) return;
  for (const std::string& statement : statements) {
    evaluate_statement(statement_rule_words(statement), context, dialect, depth, out);
    if (out.denial) return;
  }
}

}  // namespace block_bad_cmd
