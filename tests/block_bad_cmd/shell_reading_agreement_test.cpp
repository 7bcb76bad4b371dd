// The shell's reading beside the readings of the toolkit, the command gate, the removal
// proof and the `cd` scan: on plain texts all of them find the same statements and words;
// on the shapes bash reads otherwise (a redirection that ends a word, quotes inside a
// substitution, the command behind reserved words) the table records where a reading
// differs, which is where the shell's reading is added beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_bad_cmd_cd/scan.hpp"
#include "block_bad_cmd_gate/gate.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/shell.hpp"
#include "block_bad_cmd_shell/shell_reading.hpp"
#include "block_bad_cmd_shell/wrappers.hpp"

namespace {

using block_bad_cmd_shell::ShellDialect;
using Words = std::vector<std::vector<std::string>>;

// The commands of the text itself (not of substitutions) as the shell reads them, program first.
Words shell_commands(std::string_view text) {
  Words out;
  for (const auto& command : block_bad_cmd_shell::read_shell(text).commands) {
    if (command.depth != 0 || command.words.empty()) continue;
    std::vector<std::string> words;
    for (const auto& word : command.words) words.push_back(word.cooked);
    out.push_back(block_bad_cmd_shell::unwrap_transparent_wrappers(words).value_or(std::vector<std::string>()));
  }
  return out;
}

Words toolkit_commands(std::string_view text) {
  Words out;
  for (const std::string& statement : block_bad_cmd_shell::split_shell_segments(text, ShellDialect::Posix)) {
    auto words = block_bad_cmd_shell::command_words(statement);
    if (!words.empty()) out.push_back(std::move(words));
  }
  return out;
}

// Statement spans of the removal proof and of the shell's reading.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

Spans proof_spans(std::string_view text) {
  Spans out;
  const std::string masked = block_bad_cmd_rm_vars::mask_heredoc_bodies_preserving_offsets(text);
  if (const auto statements = block_bad_cmd_rm_vars::split_statements(masked)) {
    for (const auto& s : *statements) out.emplace_back(s.start, s.start + s.text.size());
  }
  return out;
}

Spans shell_spans(std::string_view text) {
  Spans out;
  for (const auto& command : block_bad_cmd_shell::read_shell(text).commands) {
    if (command.depth == 0) out.emplace_back(command.begin, command.end);
  }
  return out;
}

// The `cd` targets of the session's shell.
std::vector<std::string> shell_cd_targets(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& command : block_bad_cmd_shell::read_shell(text).commands) {
    if (!command.session_shell || command.words.empty() || command.words[0].cooked != "cd") continue;
    out.push_back(command.words.size() > 1 ? command.words[1].cooked : "<home>");
  }
  return out;
}

std::vector<std::string> scanned_cd_targets(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& occurrence : block_bad_cmd_cd::scan_session_cd(text, ShellDialect::Posix, "/srv/p", "/home/u")) {
    out.push_back(occurrence.target.value_or("<home>"));
  }
  return out;
}

struct AgreementCase {
  const char* text;
  bool toolkit;  // the toolkit finds the same commands and words
  bool proof;    // the proof finds the same statement spans
};

TEST(ShellReadingAgreement, StatementsAndWordsOfEveryReading) {
  const AgreementCase cases[] = {
      // Plain texts: every reading agrees.
      {"ls -la; rm -rf build && echo done || echo failed", true, true},
      {"a | b | c", true, true},
      {"X=1 env Y=2 make all\ngit status", true, true},
      {"rm -rf \"$D/out\"; echo 'a b'", true, true},
      {"echo \"$(date)\" x", true, true},
      {"find . -name x 2>&1", false, true},  // the toolkit keeps the redirection among the words
      // 1. A redirection ends a word.
      {"rm -rf /usr</dev/null", false, true},  // same statement, other words
      {"find /</dev/null -name x", false, true},
      {"rm -rf ./build</dev/null", false, true},
      // 2. Quotes inside substitutions; continued lines.
      {"rm -rf /usr; echo \"$(echo \"'\")\"", false, false},
      {"rm -rf ~; echo \"${x//'\"'/}\"", false, false},
      {"rm -rf ~ \\\n#'", false, true},  // the toolkit keeps the backslash the line feed was trimmed from
      // 3. The command behind reserved words and leading redirections.
      {"if true; then find / -name x; fi", false, false},
      {"! find / -name x", false, false},
      {"<<EOF bash\nrm -rf /usr\nEOF", false, true},
      {"2>/dev/null bash -c ls", false, true},
      {"time -p bash -c ls", false, false},
      {"f() { find / -name x; }; f", false, false},
  };
  for (const AgreementCase& c : cases) {
    EXPECT_EQ(toolkit_commands(c.text) == shell_commands(c.text), c.toolkit) << c.text;
    EXPECT_EQ(proof_spans(c.text) == shell_spans(c.text), c.proof) << c.text;
  }
}

TEST(ShellReadingAgreement, GateAndCdScanOnTheSessionShell) {
  // Plain texts: the gate passes exactly the texts whose every command runs through the
  // prefix, and the `cd` scan finds the session shell's `cd` commands.
  for (const char* text : {"tap ls; tap make", "tap ls && tap wc", "ls | tap wc", "tap ls; curl x"}) {
    bool all_prefixed = true;
    for (const auto& words : shell_commands(text)) all_prefixed = all_prefixed && words.front() == "tap";
    EXPECT_EQ(!block_bad_cmd_gate::check_command(text, "tap").has_value(), all_prefixed) << text;
  }
  for (const char* text : {"tap ls && cd /tmp", "cd /tmp; ls", "cd; cd ..", "ls && cd a && cd b"}) {
    EXPECT_EQ(scanned_cd_targets(text), shell_cd_targets(text)) << text;
  }
  // A subshell's `cd` does not change the session's folder in either reading.
  EXPECT_EQ(scanned_cd_targets("(cd /tmp && ls)"), shell_cd_targets("(cd /tmp && ls)"));
  EXPECT_TRUE(shell_cd_targets("(cd /tmp && ls)").empty());
}

}  // namespace
