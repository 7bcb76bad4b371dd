#include "block_bad_cmd/evaluator.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "block_bad_cmd/builtin_rules.hpp"
#include "block_bad_cmd/configured_rules.hpp"
#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd/shell_reading_rules.hpp"
#include "block_bad_cmd/unreadable_wrappers.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/shell_reading.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"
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

  // Drops a long list, words and room: the shell's reading that follows the statement rules
  // holds the same words again, and a list that long is seldom needed twice in one
  // evaluation. A short one is kept as it is.
  void release() {
    if (words_.capacity() > kRoomKept) std::vector<std::string>().swap(words_);
  }

 private:
  static constexpr std::size_t kRoomKept = 1024;

  static std::vector<std::vector<std::string>>& spare() {
    thread_local std::vector<std::vector<std::string>> lists;
    return lists;
  }

  std::vector<std::string> words_;
};

// Appends what `held` found to `out`, after what `out` holds.
void take_findings(CommandEvaluation&& held, CommandEvaluation& out) {
  append_moved(out.logs, held.logs);
  out.take_override_records(held);
  append_moved(out.stderr_notes, held.stderr_notes);
  append_moved(out.git_path_captures, held.git_path_captures);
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

// Whether the text holds `$'` (found from its quotes when it has a `$` at all: a text of
// many substitutions has far fewer quotes than `$`).
bool holds_ansi_c_quote(std::string_view text) {
  if (text.find('$') == std::string_view::npos) return false;
  for (std::size_t at = text.find('\''); at != std::string_view::npos; at = text.find('\'', at + 1)) {
    if (at > 0 && text[at - 1] == '$') return true;
  }
  return false;
}

// Whether the shell's cooking may change the statement's words (a backslash or `$'`).
bool cooking_may_change(std::string_view statement) {
  return statement.find('\\') != std::string_view::npos || holds_ansi_c_quote(statement);
}

// The find rule once more on the statement's words as the shell cooks them (`f\ind`,
// `$'/'`), where cooking changes them.
bool apply_find_rule_to_cooked_words(std::string_view statement, const EvaluationContext& context,
                                     CommandEvaluation& out) {
  if (!cooking_may_change(statement)) return false;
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
void judge_statement(std::string_view statement, const std::vector<std::string>& statement_words,
                     const EvaluationContext& context, ShellDialect dialect, std::size_t depth,
                     CommandEvaluation& out) {
  // The gate prefix runs the command after it: judge that command, as the watch rule does.
  std::optional<std::vector<std::string>> unprefixed;
  if (statement_words.size() > 1 && block_bad_cmd_shell::program_is(statement_words.front(), context.gate_prefix)) {
    block_bad_cmd_shell::Unwrapping behind = block_bad_cmd_shell::unwrap_wrappers(
        statement_words, {.sudo = false, .runners = false, .gate_prefix = context.gate_prefix});
    if (!behind.failed() && !behind.words.empty()) unprefixed = std::move(behind.words);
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

// The statement rules over one statement (with words), once for each statement found clean.
void judge_statement_once(std::string_view statement, const std::vector<std::string>& statement_words,
                          const EvaluationContext& context, ShellDialect dialect, std::size_t depth,
                          CommandEvaluation& out) {
  CleanStatements::judge_once(
      CleanStatements::Rules::Statement, dialect, depth,
      [&](const auto& add) {
        add(statement);
        for (const std::string& word : statement_words) add(word);
      },
      out, [&] { judge_statement(statement, statement_words, context, dialect, depth, out); });
}

// Whether the statement rules may find anything in a statement with these words: not when
// it has none, or when its program shows they find nothing.
bool statement_may_be_judged(std::string_view statement, const std::vector<std::string>& statement_words,
                             const EvaluationContext& context, ShellDialect dialect) {
  if (statement_words.empty()) return false;
  return statement_rules_may_find(context, statement_words.front()) ||
         (dialect == ShellDialect::Posix && cooking_may_change(statement));
}

// The command words of a statement as the walk of the pull-request and statement rules
// reads them, into `words`: its program word alone (or none) where that shows that neither
// reads another word (no env, exec or command in front, no `gh` or gate prefix, nothing for
// the statement rules to judge), else all of them, so that a long statement's words are
// made only when read (a short one's words cost little more than its program word: all are
// made). True when all were made.
bool walk_words_into(std::string_view statement, std::vector<std::string>& words, const EvaluationContext& context,
                     ShellDialect dialect) {
  constexpr std::size_t kLong = 256;  // bytes
  if (statement.size() > kLong && !statement.starts_with('(')) {
    block_bad_cmd_shell::command_program_word_into(statement, words);
    if (words.empty()) return false;
    const std::string& program = words.front();
    if (!block_bad_cmd_shell::names_transparent_wrapper(program) && !block_bad_cmd_shell::program_is(program, "gh") &&
        !block_bad_cmd_shell::program_is(program, context.gate_prefix) &&
        !statement_may_be_judged(statement, words, context, dialect)) {
      return false;
    }
  }
  block_bad_cmd_shell::command_words_into(statement, words);
  return true;
}

// The last few statements of one level's walk that the statement rules had nothing to
// judge in (as views into the walked text). Every reading of a statement in the walk is a
// function of its bytes alone, and the pull-request rules read a statement met again to the
// same end, so such a statement met again is passed over: a long command repeats a few
// statements many times.
class InertStatements {
 public:
  [[nodiscard]] bool contains(std::string_view statement) const {
    return std::any_of(kept_.begin(), kept_.end(), [&](std::string_view kept) {
      return kept.size() == statement.size() && kept == statement;
    });
  }
  // `statement` is never empty (an empty kept view stands for none).
  void add(std::string_view statement) {
    kept_[next_] = statement;
    next_ = (next_ + 1) % kept_.size();
  }

 private:
  std::array<std::string_view, 4> kept_{};
  std::size_t next_ = 0;
};

// Whether a command of the shell's reading is read by the statement rules exactly as the
// shell reads it: its text is one of their statements, made of plain ASCII words only (no
// quote, escape, expansion, redirection, group or separator that two readings could take
// differently).
[[gnu::always_inline]] inline bool read_alike(const block_bad_cmd_shell::ShellCommand& command, std::string_view text,
                                              StatementSpans& statements) {
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = true;
    for (const char c : std::string_view("\\'\"<>(){}#$`&;|")) table[static_cast<unsigned char>(c)] = false;
    return table;
  }();
  if (command.depth != 0 || !command.redirections.empty() || command.end > text.size()) return false;
  if (!text_util::all_marked(text.substr(command.begin, command.end - command.begin), kPlain)) return false;
  return statements.contains({command.begin, command.end});
}

// Adds what the shell's reading of a command found when it refuses: the denial with its
// log lines (those not written already), notes and provenance. Without a refusal it adds
// nothing: what passes is recorded by the statement rules' own reading.
void take_shell_findings(CommandEvaluation&& held, CommandEvaluation& out) {
  out.take_override_records(held);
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
// way. A command both readings take alike is not judged twice. Commands are handed in one
// at a time, in text order; judging stops at the first denial.
class ShellCommandsPass {
 public:
  // `statements`: the spans of the statements the statement rules read in `stripped`
  // (every one, in order), used when `stripped` is the text itself.
  ShellCommandsPass(std::string_view text, std::string_view stripped, const EvaluationContext& context,
                    std::size_t depth, std::vector<std::pair<std::size_t, std::size_t>>&& statements,
                    std::shared_ptr<repo_vrel_config::PatternCache> cache)
      : text_(text), context_(context), depth_(depth), pattern_cache_(std::move(cache)), quiet_(context) {
    if (stripped.data() == text.data()) statements_ = StatementSpans(std::move(statements));
  }

  [[nodiscard]] bool done() const { return found_.denial.has_value(); }

  void take(const block_bad_cmd_shell::ShellCommand& command) {
    if (done() || command.words.empty()) return;
    if (read_alike(command, text_, statements_) || depth_ + command.depth > kMaxEvaluationDepth) return;
    judge(command);
  }

  // Adds the denial found, with its log lines, notes and provenance, to `out`.
  void add_to(CommandEvaluation& out) {
    out.take_override_records(passed_);
    if (found_.denial) {
      take_shell_findings(std::move(found_), out);
    } else if (pattern_cache_) {
      out.pattern_cache = std::move(pattern_cache_);
    }
  }

 private:
  // The statement rules on a command the statement splitter may read otherwise (out of line:
  // most commands are passed over before, and cost no more than the look at them).
  [[gnu::noinline]] void judge(const block_bad_cmd_shell::ShellCommand& command) {
    const std::string_view span = command.begin <= command.end && command.end <= text_.size()
                                      ? text_.substr(command.begin, command.end - command.begin)
                                      : std::string_view{};
    // A first word naming no program the rules read (env, exec and command are among those)
    // is the program they would judge: they would find nothing.
    if (!quiet_.may_find(command.words.front().cooked) && !cooking_may_change(span)) return;
    words_.clear();
    for (const auto& word : command.words) words_.push_back(word.cooked);
    const std::vector<std::string>* unwrapped = block_bad_cmd_shell::behind_transparent_wrappers(words_, unwrapped_);
    if (unwrapped == nullptr || unwrapped->empty()) return;
    CommandEvaluation held;
    held.pattern_cache = pattern_cache_;
    judge_statement_once(span, *unwrapped, context_, ShellDialect::Posix, depth_ + command.depth, held);
    if (held.denial) {
      found_ = std::move(held);
    } else {
      passed_.take_override_records(held);
      pattern_cache_ = std::move(held.pattern_cache);
    }
  }

  std::string_view text_;
  const EvaluationContext& context_;
  std::size_t depth_;
  std::shared_ptr<repo_vrel_config::PatternCache> pattern_cache_;
  QuietPrograms quiet_;
  StatementSpans statements_;
  std::vector<std::string> words_;
  std::optional<std::vector<std::string>> unwrapped_;  // the words behind env, exec and command
  CommandEvaluation found_;
  CommandEvaluation passed_;  // the override attempts of the commands that passed
};

// The checks that read the text as the shell does, after the statement rules: its commands'
// statement rules (`commands`: a whole POSIX script), then, for the whole command, the
// shell-reading rules with the pipeline rules, every gate prefix and the -c scripts behind
// runners. One reading feeds them both, and `share`'s own check when given.
void read_as_shell_reads(std::string_view text, std::string_view stripped, const EvaluationContext& context,
                         ShellDialect dialect, std::size_t depth, bool commands,
                         std::vector<std::pair<std::size_t, std::size_t>>&& statements, SharedShellReading* share,
                         CommandEvaluation& out) {
  if (out.denial) return;
  const bool rules = depth == 0 && dialect == ShellDialect::Posix;
  if (!commands && !rules) return;
  std::optional<ShellCommandsPass> commands_pass;
  if (commands) commands_pass.emplace(text, stripped, context, depth, std::move(statements), out.pattern_cache);
  std::optional<ShellReadingRules> rules_pass;
  if (rules) rules_pass.emplace(context);
  const auto take = [&](const block_bad_cmd_shell::ShellCommand& command) {
    if (commands_pass) commands_pass->take(command);
    if (rules_pass) rules_pass->take(command);
  };
  if (share != nullptr) {
    share->read(take);
  } else {
    block_bad_cmd_shell::for_each_shell_command(text, [&](const block_bad_cmd_shell::ShellCommand& command) {
      take(command);
      // The commands' denial is the verdict when they find one; else the rules must be done.
      if (commands_pass) return !commands_pass->done();
      return !rules_pass->done();
    });
  }
  if (commands_pass) commands_pass->add_to(out);
  if (rules_pass) rules_pass->add_to(text, out);
}

void evaluate_level(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                    std::size_t depth, bool whole_script, CommandEvaluation& out, SharedShellReading* share = nullptr);

}  // namespace

bool SharedShellReading::read(const std::function<void(const block_bad_cmd_shell::ShellCommand&)>& take) {
  if (read_) return complete_;
  read_ = true;
  complete_ = block_bad_cmd_shell::for_each_shell_command(text_, [&](const block_bad_cmd_shell::ShellCommand& command) {
    take(command);
    if (also_) also_(command);
    return true;
  });
  return complete_;
}

const HeredocScan& heredoc_scan_of(std::string_view text) {
  constexpr std::size_t kKeptFrom = 4096;  // shorter texts are scanned again
  struct Kept {
    std::string text;
    HeredocScan scan;
    bool known = false;
  };
  thread_local Kept kept;
  if (kept.known && std::string_view(kept.text) == text) return kept.scan;
  kept.scan = scan_heredocs(text);
  kept.known = text.size() >= kKeptFrom;
  if (kept.known) kept.text.assign(text);
  return kept.scan;
}

CleanStatements::Scope::Scope(const EvaluationContext& context) : outer_(current()) {
  if (!context.override_request.requested) {
    record_ = std::make_unique<CleanStatements>();
    record_->key_.reserve(kMaxKey + 32);
    for (std::string& last : record_->last_seen_) last.reserve(kMaxKey + 32);
  }
  current() = record_.get();
}

CleanStatements::Scope::~Scope() { current() = outer_; }

CleanStatements*& CleanStatements::current() {
  thread_local CleanStatements* record = nullptr;
  return record;
}

void CleanStatements::start_key(Rules rules, ShellDialect dialect, std::size_t depth) {
  std::array<char, 2 + sizeof depth> head{static_cast<char>(rules), static_cast<char>('0' + static_cast<int>(dialect))};
  std::memcpy(head.data() + 2, &depth, sizeof depth);
  key_.assign(head.data(), head.size());
  key_too_long_ = false;
}

bool CleanStatements::was_seen() {
  std::string& last = last_seen();
  if (key_ == last) return true;
  if (!seen_.contains(key_)) return false;
  last = key_;
  return true;
}

void CleanStatements::remember() {
  constexpr std::size_t kMaxKept = 4096;  // statements
  if (seen_.size() < kMaxKept && seen_.insert(key_).second) last_seen() = key_;
}

void CleanStatements::set_key_aside() {
  if (judging_ == keys_aside_.size()) keys_aside_.emplace_back().reserve(kMaxKey + 32);
  std::swap(key_, keys_aside_[judging_]);
  ++judging_;
}

void CleanStatements::take_key_back() {
  --judging_;
  std::swap(key_, keys_aside_[judging_]);
}

void evaluate_command_into(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                           std::size_t depth, CommandEvaluation& out, SharedShellReading* share) {
  if (share != nullptr && (depth != 0 || dialect != ShellDialect::Posix || share->text().data() != text.data() ||
                           share->text().size() != text.size() || share->was_read())) {
    share = nullptr;
  }
  evaluate_level(text, context, dialect, depth, true, out, share);
}

namespace {

// A level's text with its here-document bodies stripped (`stripped`, held in `storage` when
// it differs from `text`), and its substitution bodies. Only the whole command has
// here-document bodies to strip (without an operator there are none); nested levels read views
// into it.
void strip_level(std::string_view text, std::size_t depth, std::string& storage, std::string_view& stripped,
                 std::vector<std::string_view>& bodies) {
  stripped = text;
  if (depth == 0 && may_hold_heredoc_operator(text)) {
    const HeredocScan scan = heredoc_scan_of(text);
    storage = strip_heredoc_bodies(text, scan);
    stripped = storage;
    bodies = substitution_bodies(text, stripped, &scan);
  } else {
    bodies = substitution_bodies(text, stripped, nullptr);
  }
}

// Whether a level ends before it is read: nested past the cap (the log says so; the rest
// fails open, unless it may destroy data, which no rule has then looked at: denied) or
// holding the sentinel (denied).
bool level_ends_unread(std::string_view text, std::size_t depth, CommandEvaluation& out) {
  if (depth > kMaxEvaluationDepth) {
    if (!deny_past_nesting_cap(text, kMaxEvaluationDepth, out)) {
      out.logs.push_back("substitution recursion depth " + std::to_string(depth) + " exceeds cap " +
                         std::to_string(kMaxEvaluationDepth) + "; failing open on remainder of command");
    }
    return true;
  }
  if (contains_sentinel(text)) {
    out.deny("command contains \"bad cmd\". Full command: " + single_quoted(text));
    return true;
  }
  return false;
}

// One level of the evaluation. A `whole_script` (the command, or a script a nested shell
// runs) is also read as the shell reads it; a substitution body is not, the reading of the
// text around it having read it already.
void evaluate_level(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                    std::size_t depth, bool whole_script, CommandEvaluation& out, SharedShellReading* share) {
  if (out.denial || level_ends_unread(text, depth, out)) return;

  std::optional<WordBuffer::Evaluation> whole_command;
  std::optional<CleanStatements::Scope> clean_statements;
  if (depth == 0) {
    whole_command.emplace();
    clean_statements.emplace(context);
  }

  std::string stripped_storage;
  std::string_view stripped = text;
  std::vector<std::string_view> bodies;
  strip_level(text, depth, stripped_storage, stripped, bodies);

  for (const std::string_view body : bodies) {
    evaluate_level(body, context, dialect, depth + 1, false, out);
    if (out.denial) return;
  }
  const bool read_as_shell = whole_script && dialect == ShellDialect::Posix;
  // A statement whose wrappers cannot be read is left by every rule below: refused here
  // where what follows may destroy data.
  if (deny_unreadable_wrappers(stripped, context, dialect, out)) return;

  if (!context.bad_pipelines.empty()) {
    if (auto denial =
            evaluate_pipeline_rules(stripped, dialect, context.bad_pipelines, context.override_request, out)) {
      out.deny(std::move(*denial));
      return;
    }
  }

  // Where the statements read below lie in `stripped`, for the shell's reading after them.
  struct StatementOffsets {
    std::string_view text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    void add(std::string_view statement) {
      const auto start = static_cast<std::size_t>(statement.data() - text.data());
      spans.emplace_back(start, start + statement.size());
    }
  } spans{stripped, {}};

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
    InertStatements inert;
    block_bad_cmd_shell::for_each_shell_segment(stripped, dialect, [&](std::string_view statement) {
      if (read_as_shell) spans.add(statement);
      if (inert.contains(statement)) return true;
      const bool all_words = walk_words_into(statement, words, context, dialect);
      if (!pr_wait.read(statement, words)) return false;
      if (held.denial) return true;
      if (!all_words) {  // its program word shows there is nothing to judge
        inert.add(statement);
        return true;
      }
      const std::vector<std::string>* rule_words = &words;
      if (statement.starts_with('(')) {
        statement_rule_words_into(statement, rule_buffer.words());
        rule_words = &rule_buffer.words();
      }
      if (!statement_may_be_judged(statement, *rule_words, context, dialect)) {
        inert.add(statement);
        return true;
      }
      judge_statement_once(statement, *rule_words, context, dialect, depth, held);
      return true;
    });
    if (pr_wait.finish(stripped, out)) return;
    take_findings(std::move(held), out);
    buffer.release();
    rule_buffer.release();
    read_as_shell_reads(text, stripped, context, dialect, depth, read_as_shell, std::move(spans.spans), share, out);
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
  InertStatements inert;
  block_bad_cmd_shell::for_each_shell_segment(stripped, dialect, [&](std::string_view statement) {
    if (read_as_shell) spans.add(statement);
    if (inert.contains(statement)) return true;
    statement_rule_words_into(statement, words);
    if (!statement_may_be_judged(statement, words, context, dialect)) {
      inert.add(statement);
      return true;
    }
    judge_statement_once(statement, words, context, dialect, depth, out);
    return !out.denial;
  });
  buffer.release();
  read_as_shell_reads(text, stripped, context, dialect, depth, read_as_shell, std::move(spans.spans), share, out);
}

}  // namespace

}  // namespace block_bad_cmd
