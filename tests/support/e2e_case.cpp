/*
 * Drives one end-to-end case and spells out the exact text the hook is expected to write.
 * check_case builds a Sandbox with the case's git repositories and files, then runs the hook with
 * the case's payload, arguments and environment. It compares the exit code, standard output,
 * standard error and the log against the case. Expected strings, file paths and file contents are
 * passed through expand first, so they can name sandbox folders. The builder functions return the
 * exact deny and rewrite decision lines and the denial messages, so cases can state full output.
 */
#include "support/e2e_case.hpp"

#include <gtest/gtest.h>

namespace test_support {

namespace {

// Whether `wanted` appears in `entries` as an ordered subsequence (by equality or prefix).
template <typename Match>
void expect_in_order(const std::vector<std::string>& entries, const std::vector<std::string>& wanted, Match match,
                     const char* what) {
  // The cursor only moves forward, and a matched entry is consumed. With entries [a, b, a], the
  // wanted list [a, a] matches at indexes 0 and 2, while [b, a, b] fails on the second b. An empty
  // wanted list always passes.
  std::size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < entries.size() && !match(entries[at], w)) ++at;
    if (at == entries.size()) {
      std::string all;
      for (const auto& e : entries) all += "  " + e + "\n";
      ADD_FAILURE() << what << " missing (in order): " << w << "\nlog was:\n" << all;
      // Only the first missing item is reported, because every later one would fail too once the
      // log is used up.
      return;
    }
    ++at;
  }
}

}  // namespace

void check_case(const E2eCase& c) {
  Sandbox box;
  for (const auto& repo : c.git_repos) box.git_init(box.root() + "/" + repo);
  for (const auto& [path, content] : c.files) box.write_file(expand(box, path), expand(box, content));
  RunOptions options;
  options.stdin_text = c.payload;
  options.args = c.args;
  options.env = c.env;
  const HookRun run = box.run(options);
  EXPECT_EQ(run.exit_code, c.exit_code) << "stdout: " << run.out << "\nstderr: " << run.err;
  // An unset expectation lets any standard output pass.
  if (c.out) {
    EXPECT_EQ(run.out, expand(box, *c.out));
  }
  if (c.err) {
    EXPECT_EQ(run.err, expand(box, *c.err));
  }
  for (const auto& part : c.err_contains) {
    EXPECT_NE(run.err.find(expand(box, part)), std::string::npos) << "stderr lacks: " << part << "\n" << run.err;
  }
  std::vector<std::string> wanted;
  for (const auto& w : c.log) wanted.push_back(expand(box, w));
  expect_in_order(run.log, wanted, [](const std::string& e, const std::string& w) { return e == w; }, "log entry");
  // The vector is reused for the prefix checks, so it must be emptied first or the exact entries
  // would be matched as prefixes too.
  wanted.clear();
  for (const auto& w : c.log_prefixes) wanted.push_back(expand(box, w));
  expect_in_order(run.log, wanted, [](const std::string& e, const std::string& w) { return e.starts_with(w); },
                  "log prefix");
  // Every log entry is checked against every forbidden prefix, so each offending entry is reported
  // on its own.
  for (const auto& p : c.absent_log_prefixes) {
    for (const auto& e : run.log) EXPECT_FALSE(e.starts_with(expand(box, p))) << "unexpected log entry: " << e;
  }
}

}  // namespace test_support

#include <nlohmann/json.hpp>

namespace test_support {

// The default nlohmann object orders keys alphabetically, and dump() without an indent gives a
// single compact line. The newline then ends the line the way the hook prints it.
std::string deny_line(const std::string& reason) {
  nlohmann::json j = {{"hookSpecificOutput",
                       {{"hookEventName", "PreToolUse"}, {"permissionDecision", "deny"}, {"permissionDecisionReason", reason}}}};
  return j.dump() + "\n";
}

std::string rewrite_line(const std::string& decision, const std::string& command, const std::string& description) {
  nlohmann::json j = {{"hookSpecificOutput",
                       {{"hookEventName", "PreToolUse"},
                        {"permissionDecision", decision},
                        {"updatedInput", {{"command", command}, {"description", description}}}}}};
  return j.dump() + "\n";
}

}  // namespace test_support

namespace test_support {

// These texts must match the hook's wording character for character, because check_case compares
// standard output and standard error exactly.
std::string refusing(const std::string& message, const std::string& tool) {
  return "[block-bad-cmd hook] refusing to run \"" + tool + "\": " + message + "\n";
}

std::string removal_denial(const std::string& reason) {
  return "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. " +
         reason + ". Retry using the validated literal path directly.";
}

std::string truncation_denial(const std::string& quoted_target) {
  return "Blocked unsafe truncating write: the target " + quoted_target +
         " begins with a path variable that could not be proven to contain one nonempty literal path, so this "
         "write could truncate or clobber a file under a filesystem root. Retry using a validated literal path "
         "directly.";
}

std::string find_denial(const std::string& path_word) {
  return "`find " + path_word +
         "` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
         "process on the host can start (vrel#589). Scope the search to a real directory, or use the Glob/Grep "
         "tools. Note `-maxdepth` does not make this safe. To do it anyway, set VREL_BAD_CMD_OVERRIDE=\""
         "find-filesystem-root:<your reason for needing the raw command>\" for this tool call and re-run the "
         "exact same command unchanged.";
}

}  // namespace test_support
