#pragma once
// Directory changes in a command, and the nearest repository root: read by the `cd`
// policy and by the declared-hook runner to choose the roots a call touches.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "block_bad_cmd_shell/dialect.hpp"

namespace block_bad_cmd_shell {
struct ShellCommand;
}  // namespace block_bad_cmd_shell

namespace block_bad_cmd_cd {

enum class CdResolution {
  Path,          // `path` is where the change leads (absolute, lexically normalised)
  Unresolvable,  // the target cannot be known without running the shell
  NoChange,      // the statement does not move the session
};

// One directory change found in a command.
struct CdOccurrence {
  std::optional<std::string> target;  // as written (trimmed, outer quotes removed); none: home
  CdResolution resolution = CdResolution::Unresolvable;
  std::string path;  // set when resolution is Path

  friend bool operator==(const CdOccurrence&, const CdOccurrence&) = default;
};

// Whether a directory-change keyword of the dialect stands in the command as a word; in
// POSIX text also whether the shell cooks some word to `cd` (`c\d`, `"c"d`, `$'cd'`).
[[nodiscard]] bool command_may_change_directory(std::string_view command, block_bad_cmd_shell::ShellDialect dialect);

// The directory changes of a command, in order.
[[nodiscard]] std::vector<CdOccurrence> scan_session_cd(std::string_view command, block_bad_cmd_shell::ShellDialect dialect,
                                                        const std::string& cwd,
                                                        const std::optional<std::string>& home);

// The directory changes of one command, found at most once however many checks of a call
// ask (the `cd` policy, the declared hooks' roots): a long command is not read twice for
// them. Each reading's changes are kept once each, in the order they first appear: whether
// a change is refused, and where it leads, depends on the change alone, so a command that
// changes into the same folder over and over is judged as if it did so once.
//
// The shell's reading may come from elsewhere: a caller that reads the same command as the
// shell does (the evaluation) hands each command it reads to take_shell_command, then tells
// end_shell_reading what it read. The changes gathered so are kept only when that reading
// covered exactly this command, in this dialect; otherwise shell_occurrences reads the
// command itself.
class SessionCdScan {
 public:
  SessionCdScan(std::string_view command, block_bad_cmd_shell::ShellDialect dialect, std::string cwd,
                std::optional<std::string> home);
  ~SessionCdScan();
  SessionCdScan(const SessionCdScan&) = delete;
  SessionCdScan& operator=(const SessionCdScan&) = delete;

  // The distinct changes scan_session_cd finds.
  [[nodiscard]] const std::vector<CdOccurrence>& occurrences();
  // The distinct changes scan_session_cd_as_shell_reads finds.
  [[nodiscard]] const std::vector<CdOccurrence>& shell_occurrences();

  // One command of a reading of this scan's command made elsewhere, in the reading's order
  // (its word offsets into this scan's command).
  void take_shell_command(const block_bad_cmd_shell::ShellCommand& command);
  // The end of that reading: of `text` in `dialect`, to its end when `complete`.
  void end_shell_reading(std::string_view text, block_bad_cmd_shell::ShellDialect dialect, bool complete);

 private:
  class ShellGathering;

  std::string_view command_;
  block_bad_cmd_shell::ShellDialect dialect_;
  std::string cwd_;
  std::optional<std::string> home_;
  std::optional<std::vector<CdOccurrence>> occurrences_;
  std::optional<std::vector<CdOccurrence>> shell_occurrences_;
  std::unique_ptr<ShellGathering> taken_;  // the changes of a reading made elsewhere, so far
};

// The directory changes of a POSIX command as the shell itself reads it, in order: every
// `cd` that runs in the session's shell (in a brace group too, not in a subshell, a
// substitution, a function body, a stage of a longer pipeline or the background), with
// its words cooked, behind leading assignments and `builtin` or `command`. `~+` is the
// working folder and `~-` the previous one (unknown here, so unresolvable). Empty for
// the other dialects.
[[nodiscard]] std::vector<CdOccurrence> scan_session_cd_as_shell_reads(std::string_view command,
                                                                       block_bad_cmd_shell::ShellDialect dialect,
                                                                       const std::string& cwd,
                                                                       const std::optional<std::string>& home);

// The nearest folder, from `dir` upward, holding an entry named `.git` (folder or file).
[[nodiscard]] std::optional<std::string> nearest_repo_root(const std::string& dir);

// `text` without its first and last character when it is at least two characters long and
// begins and ends with the same quote (`"` or `'`); otherwise unchanged.
[[nodiscard]] std::string_view unquote(std::string_view text);

// How a directory change is shown in messages: its target, or "<home>".
[[nodiscard]] std::string target_display(const CdOccurrence& occurrence);

}  // namespace block_bad_cmd_cd
