// The gate check: split the command into simple statements, refusing every construct
// that runs a program the gate cannot see, then require the prefix on each statement.

#include <array>
#include <cassert>

#include "block_bad_cmd_gate/gate.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/shell_reading.hpp"
#include "block_bad_cmd_shell/text_helpers.hpp"
#include "block_bad_cmd_shell/tokenizer.hpp"
#include "text_util/text_util.hpp"

namespace block_bad_cmd_gate {

namespace {

constexpr std::string_view kUnterminatedSingle = "an unterminated single quote";
constexpr std::string_view kUnterminatedDouble = "an unterminated double quote";
constexpr std::string_view kBacktick = "backtick command substitution";
constexpr std::string_view kCommandSubstitution = "command substitution";
constexpr std::string_view kProcessSubstitution = "process substitution";
constexpr std::string_view kSubshell = "a subshell";
constexpr std::string_view kBraceGroup = "a brace group";

constexpr std::array<std::string_view, 17> kCompoundKeywords = {
    "if",   "fi",   "do",    "in",    "for",    "then",   "else",   "elif",    "done",
    "case", "esac", "time",  "while", "until",  "select", "coproc", "function",
};
constexpr std::array<std::string_view, 7> kNoOpCommands = {":", "cd", "set", "true", "unset", "false", "export"};

std::string construct_reason(std::string_view construct) {
  return "the command uses " + std::string(construct) + ", which runs a program the gate cannot see or wrap";
}

// A here-document whose delimiter is unquoted is expanded by the shell that reads it,
// so a `$(` or a backquote in its body runs a program.
std::optional<std::string_view> substitution_in_expanded_body(std::string_view command,
                                                              const block_bad_cmd_shell::HeredocScan& scan) {
  for (const block_bad_cmd_shell::HeredocBody& body : scan.bodies) {
    if (body.op.quoted) continue;
    const std::size_t end = std::min(body.body_end, command.size());
    for (std::size_t i = body.body_start; i < end; ++i) {
      const char c = command[i];
      if (c == '\\') {
        ++i;  // `\$`, `\`` and `\\` stand for themselves in an expanded body
      } else if (c == '`') {
        return kBacktick;
      } else if (c == '$' && i + 1 < end && command[i + 1] == '(') {
        return kCommandSubstitution;
      }
    }
  }
  return std::nullopt;
}

struct ScanResult {
  std::vector<std::string> statements;
  std::optional<std::string_view> refused;  // the construct that ended the scan
};

// The options under which the gate reads a statement's quoting: POSIX escapes, no
// comments, every parenthesis, substitution and backtick a token of its own, and quotes
// whole but for double quotes (which it looks into for substitutions).
block_bad_cmd_shell::TokenizerOptions gate_reading() {
  block_bad_cmd_shell::TokenizerOptions options;
  options.parens = block_bad_cmd_shell::Parens::Tokens;
  options.backtick_quotes = true;
  options.substitutions = true;
  options.whole_quotes = true;
  return options;
}

// The statements as they are gathered, and the `&` rule: `&` ends a statement unless it
// duplicates a descriptor (`>&`, `<&`, blanks allowed between) or starts `&>`. The bytes
// are judged one by one, each `&` that ends a statement taking the next one along. Every
// byte a statement keeps follows the one it kept before (what is left out ends the
// statement), so the statement being gathered is one slice of the text.
class GateStatements {
 public:
  explicit GateStatements(std::string_view text) : text_(text) {}

  void append(const block_bad_cmd_shell::Token& t) { extend(t.begin, t.end); }
  void end() {
    push_statement(pending(), result_.statements);
    begin_ = end_;
  }
  void ampersands(const block_bad_cmd_shell::Token& t) {
    for (std::size_t i = t.begin; i < t.end; ++i) {
      if (i < taken_until_) continue;
      const std::string_view before = text_util::trim_end(pending());
      const bool duplication = !before.empty() && (before.back() == '<' || before.back() == '>');
      const bool redirection = i + 1 < text_.size() && text_[i + 1] == '>';
      if (duplication || redirection) {
        extend(i, i + 1);
      } else {
        end();
        taken_until_ = i + 1 < text_.size() && text_[i + 1] == '&' ? i + 2 : i + 1;
      }
    }
  }
  // An unquoted `{` that opens the statement and is followed by white space opens a group.
  [[nodiscard]] bool opens_brace_group(const block_bad_cmd_shell::Token& t) const {
    if (!text_util::is_blank(pending())) return false;
    const std::string_view bytes = t.in(text_);
    const std::string_view rest = text_util::trim_start(bytes);
    if (rest.empty() || rest.front() != '{') return false;
    const std::size_t after = t.begin + static_cast<std::size_t>(rest.data() - bytes.data()) + 1;
    return after < text_.size() && text_util::is_unicode_whitespace(text_util::decode_at(text_, after).value);
  }
  ScanResult finish() {
    end();
    return std::move(result_);
  }
  ScanResult refuse(std::string_view construct) {
    result_.refused = construct;
    return std::move(result_);
  }

 private:
  [[nodiscard]] std::string_view pending() const { return text_.substr(begin_, end_ - begin_); }
  // Keeps the bytes [from, to), which follow those kept so far.
  void extend(std::size_t from, std::size_t to) {
    assert(begin_ == end_ || end_ == from);
    if (begin_ == end_) begin_ = from;
    end_ = to;
  }

  std::string_view text_;
  std::size_t begin_ = 0;  // the statement being gathered: [begin_, end_) of the text
  std::size_t end_ = 0;
  ScanResult result_;
  std::size_t taken_until_ = 0;  // a `&` that ended a statement took the one after it
};

// Splits the masked text into statements at line breaks, ";", "|", "||", "&" and "&&",
// honouring quotes and escapes; refuses substitutions, subshells, brace groups and
// unterminated quotes.
ScanResult scan_statements(std::string_view text) {
  using block_bad_cmd_shell::Quote;
  using block_bad_cmd_shell::Token;
  using block_bad_cmd_shell::TokenKind;
  GateStatements statements(text);
  block_bad_cmd_shell::Tokenizer tokens(text, gate_reading());
  for (Token t = tokens.next(); t.kind != TokenKind::End; t = tokens.next()) {
    switch (t.kind) {
      case TokenKind::Separator:
      case TokenKind::Pipe:
      case TokenKind::Or:
        statements.end();
        continue;
      case TokenKind::And:
      case TokenKind::Ampersand:
        statements.ampersands(t);
        continue;
      case TokenKind::QuoteOpen:
      case TokenKind::Quoted:
        if (t.quote == Quote::Backtick) return statements.refuse(kBacktick);
        break;
      case TokenKind::Substitution:
        return statements.refuse(kCommandSubstitution);
      case TokenKind::ProcessSubstitution:
        return statements.refuse(kProcessSubstitution);
      case TokenKind::OpenParen:
        return statements.refuse(kSubshell);
      case TokenKind::Text:
        if (t.quote == Quote::None && statements.opens_brace_group(t)) return statements.refuse(kBraceGroup);
        break;
      default:
        break;
    }
    statements.append(t);
  }
  if (tokens.quote() == Quote::Single) return statements.refuse(kUnterminatedSingle);
  if (tokens.quote() == Quote::Double) return statements.refuse(kUnterminatedDouble);
  return statements.finish();
}

// The program name of a statement's first word: surrounding quotes dropped, cut after
// the last '/' or '\'.
std::string program_name(std::string_view word) {
  std::size_t start = 0;
  std::size_t end = word.size();
  while (start < end && (word[start] == '\'' || word[start] == '"')) ++start;
  while (end > start && (word[end - 1] == '\'' || word[end - 1] == '"')) --end;
  std::string_view name = word.substr(start, end - start);
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  return std::string(name);
}

// The reason a program name fails the gate, or none: compound keywords, the allowed no-op
// commands and the prefix, as for a statement of the gate's own reading.
std::optional<std::string> name_reason(const std::string& name, std::string_view prefix) {
  if (!name.empty()) {
    const std::string lowered = text_util::ascii_lower(name);
    for (std::string_view keyword : kCompoundKeywords) {
      if (lowered == keyword) {
        return "`" + name + "` introduces a compound command; the gate cannot prove every branch is wrapped";
      }
    }
  }
  for (std::string_view allowed : kNoOpCommands) {
    if (name == allowed) return std::nullopt;
  }
  if (name == prefix) return std::nullopt;
  return "`" + name + "` was not invoked through `" + std::string(prefix) + "`";
}

// The reason one statement fails the gate, or none.
std::optional<std::string> statement_reason(std::string_view statement, std::string_view prefix) {
  const std::vector<std::string> words = block_bad_cmd_shell::tokenize(statement);
  std::size_t first = 0;
  while (first < words.size() && block_bad_cmd_shell::is_env_assignment(words[first])) ++first;
  if (first == words.size()) return std::nullopt;
  return name_reason(program_name(words[first]), prefix);
}

// The shell's own reading of the command: every command it runs must pass as a statement
// of the gate's reading does, and what the gate cannot see into (substitutions, subshells,
// brace groups, function bodies) is refused wherever the shell finds it. This catches
// commands the character scan reads as quoted text or as a word (`$'\''`, a quote after a
// comment's `#`, `\>&`, a leading redirection, an escaped blank in an assignment).
std::optional<std::string> shell_reading_reason(std::string_view command, std::string_view prefix) {
  const block_bad_cmd_shell::ShellReading reading = block_bad_cmd_shell::read_shell(command);
  for (const block_bad_cmd_shell::ShellCommand& c : reading.commands) {
    if (c.depth > 0 || c.context == block_bad_cmd_shell::ShellContext::Substitution) {
      return construct_reason(kCommandSubstitution);
    }
    if (c.context == block_bad_cmd_shell::ShellContext::Subshell) return construct_reason(kSubshell);
    if (c.context == block_bad_cmd_shell::ShellContext::BraceGroup ||
        c.context == block_bad_cmd_shell::ShellContext::Function) {
      return construct_reason(kBraceGroup);
    }
    if (!c.words.empty()) {
      const block_bad_cmd_shell::ShellWord& first = c.words.front();
      std::string_view name = first.cooked;
      const std::size_t cut = name.find_last_of('/');
      if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
      if (auto reason = name_reason(std::string(name), prefix)) {
        // A name the gate's own reading accepts as written (`C:\tools\tap`) stands.
        const std::string_view raw = command.substr(first.begin, first.end - first.begin);
        if (name_reason(program_name(raw), prefix)) return reason;
      }
    }
    // A redirection without its target is a syntax error: the shell runs nothing from
    // there on (what the reading finds after it, as `1` in `2> &1`, never runs).
    if (!reading.complete) {
      for (const block_bad_cmd_shell::ShellRedirection& r : c.redirections) {
        if (r.target.cooked.empty() && !r.target.quoted && r.op.find("<<") == std::string::npos) {
          return std::nullopt;
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> refusal_reason(std::string_view command, std::string_view prefix) {
  if (text_util::is_blank(command)) return "the tool call carried no command text, so the gate could not verify it";
  const block_bad_cmd_shell::HeredocScan heredocs =
      !block_bad_cmd_shell::may_hold_heredoc_operator(command) ? block_bad_cmd_shell::HeredocScan{}
                                                                : block_bad_cmd_shell::scan_heredocs(command);
  // Comments stay in place: the gate does not recognise them.
  std::string masked(command);
  block_bad_cmd_shell::mask_heredoc_bodies_preserving_offsets(masked, heredocs, {.comments = false});
  const ScanResult scan = scan_statements(masked);
  if (scan.refused) return construct_reason(*scan.refused);
  if (auto construct = substitution_in_expanded_body(command, heredocs)) return construct_reason(*construct);
  if (scan.statements.empty()) return "the command decomposed to no runnable statement";
  for (const std::string& statement : scan.statements) {
    if (auto reason = statement_reason(statement, prefix)) return reason;
  }
  return shell_reading_reason(command, prefix);
}

}  // namespace

std::optional<std::string> check_command(std::string_view command, std::string_view prefix) {
  const std::optional<std::string> reason = refusal_reason(command, prefix);
  if (!reason) return std::nullopt;
  const std::string p(prefix);
  return "Blocked by the vrel command gate: " + *reason + ". Every command in this session must run as `" + p +
         " <command>`, one simple statement per tool call \xE2\x80\x94 no `&&`, `;`, `|`, command substitution, or "
         "control flow. Split compound work into separate tool calls.";
}

}  // namespace block_bad_cmd_gate
