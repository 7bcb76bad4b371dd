#pragma once
// The recursive evaluation of one command text against every rule.

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd_io/override.hpp"
#include "repo_vrel_config/rules.hpp"

namespace block_bad_cmd_shell {
struct ShellCommand;
}

namespace block_bad_cmd {

// Inputs shared by every level of one evaluation, gathered by the road (the settings, the
// main repository and what the environment says, read once) and borrowed by every rule.
struct EvaluationContext {
  std::optional<std::string> cwd;
  std::optional<std::string> main_repo_root;
  const std::vector<repo_vrel_config::BadCommandRule>& bad_commands;
  const std::vector<repo_vrel_config::BadPipelineRule>& bad_pipelines;
  bool uv_rust_allow_all = false;
  bool pr_wait_fail_fast = true;
  bool use_kavna = true;
  // The command-gate prefix: a statement run through it is judged as the command it runs.
  std::string gate_prefix = "tap";
  // VREL_BAD_CMD_OVERRIDE: the one rule whose denial the call may lift.
  block_bad_cmd_io::OverrideRequest override_request{};
};

inline constexpr std::size_t kMaxEvaluationDepth = 8;

// One reading of a whole POSIX command as the shell reads it, made when the evaluation first
// needs it and shared with a check of the caller's own (`also`, handed every command too),
// so that the command is read once for both. Only where no override is requested: then no
// rule writes outside the evaluation, and the caller's check may gather ahead of its turn.
class SharedShellReading {
 public:
  using Take = std::function<void(const block_bad_cmd_shell::ShellCommand&)>;
  SharedShellReading(std::string_view text, Take also) : text_(text), also_(std::move(also)) {}

  [[nodiscard]] std::string_view text() const { return text_; }
  [[nodiscard]] bool was_read() const { return read_; }
  // Whether the reading reached the end of the text (once read).
  [[nodiscard]] bool complete() const { return complete_; }
  // Reads the text, handing every command to `take` and then to `also`; once only.
  bool read(const Take& take);

 private:
  std::string_view text_;
  Take also_;
  bool read_ = false;
  bool complete_ = false;
};

// The here-document scan of `text` (scan_heredocs). The evaluation, the probes and the
// removal checks over the shell's reading each scan the whole command; a long text's scan is
// kept for the next of them (it depends on the text's bytes alone, so reusing it is exact).
// The reference holds until the next call.
[[nodiscard]] const HeredocScan& heredoc_scan_of(std::string_view text);

// The byte spans of a text's statements, in order, looked up for the commands of a reading
// of the same text. Those come in text order, so a lookup mostly steps past a span or two
// from where the last one ended instead of searching the whole list.
class StatementSpans {
 public:
  using Span = std::pair<std::size_t, std::size_t>;
  StatementSpans() = default;
  explicit StatementSpans(std::vector<Span> spans) : spans_(std::move(spans)) {}

  [[nodiscard]] bool empty() const { return spans_.empty(); }
  void add(Span span) { spans_.push_back(span); }

  [[nodiscard]] bool contains(Span span) {
    std::size_t& at = cursor_;
    if (at > 0 && !less(spans_[at - 1], span)) at = 0;  // behind the last lookup: from the start
    // Every span before `at` is less than `span`.
    for (int step = 0; step < 4 && at < spans_.size() && less(spans_[at], span); ++step) ++at;
    if (at < spans_.size() && less(spans_[at], span)) {
      at = static_cast<std::size_t>(
          std::lower_bound(spans_.begin() + static_cast<std::ptrdiff_t>(at), spans_.end(), span, less) -
          spans_.begin());
    }
    return at < spans_.size() && spans_[at] == span;
  }

 private:
  // Spans in text order (as std::pair orders them), spelled out for the compiler.
  static bool less(const Span& a, const Span& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
  }

  std::vector<Span> spans_;
  std::size_t cursor_ = 0;
};

// The statements one evaluation judged and found nothing in. A rule reads only the words of
// a statement (and its text) and the evaluation's context, which stays the same throughout,
// so a statement met again with the same words at the same depth finds nothing again: a long
// command that repeats one statement has it judged once. Kept only while no override is
// requested (every override attempt is recorded where it is made).
class CleanStatements {
 public:
  // Which rules judged: those of the statement splitter's reading or of the shell's.
  enum class Rules : char { Statement = 's', ShellReading = 'r' };

  // The record of one evaluation of a whole command; the one it replaced stands again when
  // it ends.
  class Scope {
   public:
    explicit Scope(const EvaluationContext& context);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    CleanStatements* outer_;
    std::unique_ptr<CleanStatements> record_;
  };

  // Judges one statement with `judge` unless it was found clean before, and records it when
  // `judge` adds nothing to `out`. `pieces(add)` calls `add` with each piece of text the
  // judgement reads (the statement, its words).
  template <class Pieces, class Judge>
  static void judge_once(Rules rules, ShellDialect dialect, std::size_t depth, const Pieces& pieces,
                         CommandEvaluation& out, const Judge& judge) {
    CleanStatements* record = current();
    if (record == nullptr || out.denial) {
      judge();
      return;
    }
    record->start_key(rules, dialect, depth);
    pieces([record](std::string_view piece) { record->add_to_key(piece); });
    if (record->key_too_long_) {
      judge();
      return;
    }
    if (record->was_seen()) return;
    const Footprint before(out);
    // Judging a statement may judge the statements of a script it runs, which build keys of
    // their own: this statement's key is set aside meanwhile.
    record->set_key_aside();
    judge();
    record->take_key_back();
    if (Footprint(out) == before) record->remember();
  }

 private:
  // What a judgement may add to an evaluation.
  struct Footprint {
    explicit Footprint(const CommandEvaluation& e)
        : logs(e.logs.size()), notes(e.stderr_notes.size()), records(e.override_records.size()),
          captures(e.git_path_captures.size()), provenance(e.provenance.has_value()), denial(e.denial.has_value()) {}
    bool operator==(const Footprint&) const = default;
    std::size_t logs, notes, records, captures;
    bool provenance, denial;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };

  static CleanStatements*& current();
  // Long statements seldom repeat: one whose key grows past this is judged every time.
  static constexpr std::size_t kMaxKey = 512;
  void start_key(Rules rules, ShellDialect dialect, std::size_t depth);
  // Each piece after its length (two bytes), so that no two lists of pieces make one key.
  void add_to_key(std::string_view piece) {
    if (key_too_long_ || key_.size() + piece.size() > kMaxKey) {
      key_too_long_ = true;
      return;
    }
    const char size[2] = {static_cast<char>(piece.size() & 0xFF), static_cast<char>(piece.size() >> 8)};
    key_.append(size, 2);
    key_.append(piece.data(), piece.size());
  }
  // Whether the key is of a statement found clean before.
  [[nodiscard]] bool was_seen();
  void remember();
  // Swaps the key with a spare buffer of the judgement's nesting level, and back.
  void set_key_aside();
  void take_key_back();

  std::string key_;
  bool key_too_long_ = false;
  std::vector<std::string> keys_aside_;  // one for each level of judgements in progress
  std::size_t judging_ = 0;              // levels of judgements in progress
  std::unordered_set<std::string, Hash, std::equal_to<>> seen_;
  // For each reading's rules, the key last found in `seen_` or put there: a long command
  // mostly repeats one statement over and over, which is then told by comparing the two.
  std::array<std::string, 2> last_seen_;
  std::string& last_seen() { return last_seen_[key_.front() == static_cast<char>(Rules::ShellReading) ? 1 : 0]; }
};

// Applies every rule to `text` at `depth`, writing into `out`. Never fails. `share`, for
// this very text at depth 0, is read in place of reading the text again.
void evaluate_command_into(std::string_view text, const EvaluationContext& context, ShellDialect dialect,
                           std::size_t depth, CommandEvaluation& out, SharedShellReading* share = nullptr);

}  // namespace block_bad_cmd
