// Quotes in what the shell skips (comments, here-document bodies) hide nothing from the
// checks, end to end, wherever the shell finds those: after a line continuation, which it
// removes before it reads words (so a `#` on the next line starts a comment exactly where
// one would start at the backslash), inside a backquoted command, behind a here-document
// operator split by a continuation, after `${…}` holding a plain `{`, after a `case` inside
// `$(…)` and after the `)` ending `$(…)`; and a continuation between words is no word of its
// own. Each denial with its exact text (the one the write or removal gets on its own line),
// each harmless twin passing silently.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_case.hpp"

namespace {

using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;
using test_support::find_denial;
using test_support::refusing;
using test_support::removal_denial;
using test_support::truncation_denial;

const std::string kWrite = truncation_denial(R"("\"$LOG/x\"")");
const std::string kRemoval =
    removal_denial("a removal operand starts with an unprovable expansion followed by a slash");
const std::string kRemovalInSubstitution =
    removal_denial("the removal appears inside a command or process substitution");
constexpr const char* kWriteLog = "rm_variable_resolution=truncation_denied";
constexpr const char* kRemovalLog = "rm_variable_resolution=denied";

std::string payload(const char* command) { return bash_payload(command, "{project}"); }

// A denial: exit 2, the decision, the note, and the log lines of the check that denied
// (`log`, when it writes one, then the block).
E2eCase denied(const char* name, const char* command, const std::string& reason, const char* log = nullptr) {
  E2eCase c{.name = name,
            .payload = payload(command),
            .exit_code = 2,
            .out = deny_line(reason),
            .err = refusing(reason),
            .log = {"BLOCKED: " + refusing(reason).substr(0, refusing(reason).size() - 1)}};
  if (log != nullptr) c.log.insert(c.log.begin(), log);
  return c;
}

E2eCase passes(const char* name, const char* command) {
  return {.name = name, .payload = payload(command), .exit_code = 0, .out = "", .err = "", .log = {"allowed"}};
}

const E2eCase kCases[] = {
    // The write on its own line, whose denial every hidden one below must get.
    denied("write_on_its_own_line_denied", "echo hi > \"$LOG/x\"", kWrite, kWriteLog),

    // After a blank and a continuation, `#'` is a comment: the write on the next line runs.
    denied("write_after_continued_comment_denied", "echo x \\\n#'\necho hi > \"$LOG/x\"\n#'", kWrite, kWriteLog),
    denied("write_after_continued_comment_at_start_denied", "\\\n#'\necho hi > \"$LOG/x\"\n#'", kWrite, kWriteLog),
    denied("write_after_two_continuations_denied", "echo x \\\n\\\n#'\necho hi > \"$LOG/x\"\n#'", kWrite,
           kWriteLog),
    denied("write_after_continued_pipe_denied", "echo x |\\\n#'\necho hi > \"$LOG/x\"\n#'", kWrite, kWriteLog),
    denied("write_after_continued_comment_in_substitution_denied",
           "echo $(echo x \\\n#'\necho hi > \"$LOG/x\"\n#'\n)", kWrite, kWriteLog),
    denied("write_after_continued_comment_with_crlf_denied", "echo x \\\r\n#'\r\necho hi > \"$LOG/x\"\r\n#'",
           kWrite, kWriteLog),
    denied("removal_after_continued_comment_denied", "echo x \\\n#'\nrm -rf \"$LOG/x\"\n#'", kRemoval,
           kRemovalLog),
    passes("write_after_continued_comment_proven_passes",
           "LOG=/srv/ab\necho x \\\n#'\necho hi > \"$LOG/x\"\n#'"),
    // After a word's byte the `#` goes on in that word: `'` opens a quote, and the "write" is
    // text echo prints. The other way round, the `;` after such a `#` ends the command.
    passes("quote_after_continued_word_passes", "echo x\\\n#'\necho hi > \"$LOG/x\"\n#'"),
    denied("write_after_continued_word_denied", "echo x\\\n#;echo hi > \"$LOG/x\"", kWrite, kWriteLog),
    passes("write_in_continued_comment_passes", "echo x \\\n#;echo hi > \"$LOG/x\""),

    // A backquoted command has comments of its own.
    denied("write_after_comment_in_backquotes_denied", "echo `echo x #'\necho hi > \"$LOG/x\"\n#'\n`", kWrite,
           kWriteLog),
    denied("write_after_continued_comment_in_backquotes_denied",
           "echo \"`echo x \\\n#'\necho hi > \"$LOG/x\"\n#'\n`\"", kWrite, kWriteLog),
    denied("removal_after_comment_in_backquotes_denied", "echo `echo x #'\nrm -rf \"$LOG/x\"\n#'\n`",
           kRemovalInSubstitution, kRemovalLog),
    passes("comment_in_backquotes_passes", "echo `echo x #'\necho hi > /tmp/x\n#'\n`"),

    // A continuation inside a here-document operator or its word joins it.
    denied("write_after_continued_heredoc_operator_denied", "cat <\\\n<EOF\n'\nEOF\necho hi > \"$LOG/x\"\n#'",
           kWrite, kWriteLog),
    denied("write_after_continued_heredoc_word_denied", "cat <<EO\\\nF\n'\nEOF\necho hi > \"$LOG/x\"\n#'", kWrite,
           kWriteLog),
    passes("write_in_body_of_continued_heredoc_operator_passes", "cat <\\\n<EOF\necho hi > \"$LOG/x\"\nEOF"),

    // `${…}` ends at its first `}`, also after a plain `{`: what follows is read as commands.
    denied("write_after_heredoc_behind_brace_in_expansion_denied",
           "echo ${x:-{}<<Q\n'\nQ\necho hi > \"$LOG/x\"\n#'", kWrite, kWriteLog),
    denied("write_after_comment_behind_brace_in_expansion_denied", "echo ${x:-{} # it's\necho hi > \"$LOG/x\"",
           kWrite, kWriteLog),
    passes("write_in_heredoc_behind_brace_in_expansion_passes", "echo ${x:-{}<<Q\necho hi > \"$LOG/x\"\nQ"),

    // The `)` after a case pattern inside `$(…)` ends no substitution, and `case` as an
    // argument opens no case: the comment after the substitution is one.
    denied("write_after_comment_behind_case_in_substitution_denied",
           "echo $(case x in x) echo y;; esac) # it's\necho hi > \"$LOG/x\"", kWrite, kWriteLog),
    denied("write_after_comment_behind_case_argument_denied", "echo $(echo case x) # it's\necho hi > \"$LOG/x\"",
           kWrite, kWriteLog),
    denied("write_after_heredoc_in_case_in_substitution_denied",
           "echo $(case x in x) cat <<E\n'\nE\n;; esac)\necho hi > \"$LOG/x\"\n#'", kWrite, kWriteLog),
    passes("write_after_case_in_substitution_proven_passes",
           "LOG=/srv/ab\necho $(case x in x) echo y;; esac) # it's\necho hi > \"$LOG/x\""),

    // A `#` right after `$(…)` goes on in the word: the `;` after it ends the command.
    denied("write_after_hash_behind_substitution_denied", "echo $(true)#; echo hi > \"$LOG/x\"", kWrite, kWriteLog),
    denied("write_after_continued_hash_behind_substitution_denied", "echo $(true)\\\n#; echo hi > \"$LOG/x\"",
           kWrite, kWriteLog),
    passes("write_in_comment_behind_subshell_passes", "(true)#; echo hi > \"$LOG/x\""),

    // A continuation is no word of its own: the search path is the word after it.
    denied("find_of_root_after_continuation_denied", "find \\\n / -name x", find_denial("/")),
    passes("find_of_folder_after_continuation_passes", "find . \\\n -name x"),
    // A continuation at a statement's end joins nothing: the removal is judged as it stands.
    denied("removal_before_trailing_continuation_denied", "rm -rf \"$LOG/x\" \\\n\necho done", kRemoval,
           kRemovalLog),
    passes("relative_removal_before_trailing_continuation_passes", "rm -rf ./build \\\n\necho done"),
};

class HiddenQuotes : public ::testing::TestWithParam<E2eCase> {};

TEST_P(HiddenQuotes, Run) { test_support::check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(E2e, HiddenQuotes, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
