#pragma once
// One end-to-end case as data: payload, arguments, environment and files in; exit
// status, standard output, standard error and hook log entries out.

#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace test_support {

struct E2eCase {
  const char* name = "";
  std::string payload;                          // "{home}", "{project}", "{root}" are expanded
  std::vector<std::string> args = {"--event", "PreToolUse"};
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;     // relative to the sandbox root -> content
  std::vector<std::string> git_repos;           // relative folders to `git init` first
  int exit_code = 0;
  std::optional<std::string> out;               // exact standard output
  std::optional<std::string> err;               // exact standard error
  std::vector<std::string> log;                 // entries that must appear, in this order
  std::vector<std::string> log_prefixes;        // entries starting so must appear, in order
  std::vector<std::string> absent_log_prefixes;  // no entry may start so
  std::vector<std::string> err_contains;        // substrings of standard error
};

// Builds the sandbox for `c`, runs the hook and checks every expectation.
void check_case(const E2eCase& c);

}  // namespace test_support

namespace test_support {
// Shown by GoogleTest in place of the raw bytes of a case.
inline void PrintTo(const E2eCase& c, std::ostream* os) { *os << c.name; }
}  // namespace test_support

namespace test_support {
// The exact one-line deny decision the hook prints for `reason`.
std::string deny_line(const std::string& reason);
// The exact allow/ask decision line for a Bash tool input {"command","description"}.
std::string rewrite_line(const std::string& decision, const std::string& command, const std::string& description = "test");

// The note a refused call writes on standard error, as the hook words it.
std::string refusing(const std::string& message, const std::string& tool = "Bash");
// The removal proof's denial for `reason`.
std::string removal_denial(const std::string& reason);
// The truncating-write probe's denial for a target shown as `quoted_target`.
std::string truncation_denial(const std::string& quoted_target);
// The filesystem-root rule's denial for `find <path_word>`.
std::string find_denial(const std::string& path_word);
}  // namespace test_support
