// The README, run: every example it gives (the scripts/run lines, the shipped payloads, the
// frontends' wiring, the settings and declared-hook files, the commands of its examples
// table) goes through the real hook in a sandbox and answers as the README says, and the rows
// of its outcome, `cd` and environment tables are checked where a run can show them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e_case.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::bash_payload;
using test_support::deny_line;
using test_support::HookRun;
using test_support::RunOptions;
using test_support::Sandbox;

// Expands the VREL_SOURCE_DIR macro the build defines; the README and the examples folder below
// are resolved against it.
const std::string kSourceDir = VREL_SOURCE_DIR;

// Reads the whole file as bytes. A file that cannot be opened yields an empty string instead of
// throwing, so a missing README shows up as failed searches and empty tables in the tests that use
// it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reread on every call, so each test and each instantiation sees the README as it is on disk at
// that moment.
std::string readme() { return read_file(kSourceDir + "/README.md"); }

// Every run of white space as one blank.
std::string squeezed(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

// The README's prose with every run of white space as one blank.
std::string readme_prose() { return squeezed(readme()); }

// One ```json block of the README: its value and the prose after it, up to the next block
// or heading, with white space squeezed.
struct JsonBlock {
  nlohmann::json value;
  std::string after;
};

// Scans for each "```json" fence and parses the text up to the next "```". A block that is not
// valid JSON makes nlohmann::json::parse throw, which fails whichever test asked for the blocks.
// An unterminated fence ends the scan.
std::vector<JsonBlock> readme_json_blocks() {
  const std::string text = readme();
  std::vector<JsonBlock> blocks;
  const std::string open = "```json\n";
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    const std::size_t end = text.find("```", at);
    if (end == std::string::npos) break;
    // The prose is filled in below. The parse happens first, so a malformed block throws before
    // anything is recorded.
    JsonBlock block{nlohmann::json::parse(text.substr(at, end - at)), ""};
    const std::size_t prose = end + 3;
    // The prose after a block ends at whichever comes first, the next fence or the next heading
    // line. npos is the largest size_t, so std::min picks the one that was found. When neither is
    // found, the end of the README is used.
    std::size_t next = std::min(text.find("```", prose), text.find("\n#", prose));
    if (next == std::string::npos) next = text.size();
    block.after = squeezed(text.substr(prose, next - prose));
    blocks.push_back(std::move(block));
    // Resumes the search at the closing fence. That fence is "```" followed by a newline, so it
    // never matches the opening pattern, and the next block's opening fence is found after it.
    at = end;
  }
  return blocks;
}

// The cells of a Markdown table row; a `|` inside backticks belongs to its cell.
std::vector<std::string> table_cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  bool code = false;
  // Everything after the final unescaped '|' is dropped, so a row such as "| `a|b` | c |" yields
  // exactly two cells: "`a|b`" and "c".
  for (std::size_t i = 1; i < line.size(); ++i) {  // past the leading '|'
    const char c = line[i];
    // Each backtick toggles code mode, so an odd number of backticks leaves the rest of the row
    // inside one cell.
    if (c == '`') code = !code;
    if (c == '|' && !code) {
      const auto first = cell.find_first_not_of(' ');
      const auto last = cell.find_last_not_of(' ');
      // Only blanks are trimmed, not tabs. A cell holding only blanks becomes "".
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
      cell.clear();
    } else {
      cell += c;
    }
  }
  return cells;
}

// The body rows of the README table whose header line is exactly `header`.
std::vector<std::vector<std::string>> readme_table(const std::string& header) {
  std::istringstream text(readme());
  std::vector<std::vector<std::string>> rows;
  bool in_table = false;
  int skip = 0;
  for (std::string line; std::getline(text, line);) {
    if (!in_table) {
      if (line == header) {
        in_table = true;
        skip = 1;  // the |---| line
      }
      continue;
    }
    // The table ends at the first line not starting with '|', such as a blank line after it. Later
    // tables with the same header are never read.
    if (!line.starts_with("|")) break;
    if (skip > 0) {
      --skip;
      continue;
    }
    rows.push_back(table_cells(line));
  }
  return rows;
}

// The text between the first pair of backticks, or between the first pair of quotation marks.
std::string between(const std::string& text, char mark) {
  // Returns the text between the first two occurrences of `mark`. If `mark` is absent, open is
  // npos and open + 1 wraps to 0; the second search then also finds nothing, so "" is returned.
  // For example, "`ls -la` then" gives "ls -la".
  const auto open = text.find(mark);
  const auto close = text.find(mark, open + 1);
  if (open == std::string::npos || close == std::string::npos) return "";
  return text.substr(open + 1, close - open - 1);
}

std::string reason_of(const std::string& out) {
  // Throws if the output is not JSON or has no string reason, for instance when the hook printed
  // nothing. That throw fails the calling test.
  return nlohmann::json::parse(out)["hookSpecificOutput"]["permissionDecisionReason"].get<std::string>();
}

std::vector<std::string> hook_environment(const Sandbox& box) {
  // The environment for runs started directly rather than through Sandbox::run: the sandbox's
  // HOME, the caller's PATH (or /usr/bin when PATH is unset), and AddressSanitizer leak detection
  // turned off.
  return {"HOME=" + box.home(), std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin"),
          "ASAN_OPTIONS=detect_leaks=0"};
}

test_support::ProcessResult run_with(const Sandbox& box, const std::vector<std::string>& args,
                                     const std::string& stdin_text) {
  // Runs the built scanner with exactly the arguments given, in the project folder. Tests that
  // need argument lists Sandbox::run does not build use this path.
  std::vector<std::string> argv = {VREL_CMD_SCAN_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run_process(argv, hook_environment(box), stdin_text, RunOptions::Stdin::Close, box.project());
}

HookRun run_command(const Sandbox& box, const std::string& command, const std::string& cwd,
                    std::map<std::string, std::string> env = {}) {
  RunOptions options;
  options.stdin_text = bash_payload(command, cwd);
  options.env = std::move(env);
  return box.run(options);
}

// Compared byte for byte through deny_line, so any change to the hook's wording of this refusal
// must be mirrored here.
const std::string kFindRootDenial =
    "`find /` walks the entire filesystem: it does not terminate, and on Windows/MSYS it leaks handles until no "
    "process on the host can start (vrel#589). Scope the search to a real directory, or use the Glob/Grep tools. "
    "Note `-maxdepth` does not make this safe. To do it anyway, set "
    "VREL_BAD_CMD_OVERRIDE=\"find-filesystem-root:<your reason for needing the raw command>\" for this tool call "
    "and re-run the exact same command unchanged.";

// ---- the shipped payloads and scripts/run -------------------------------------------------

// What each shipped example payload gives: event, exit status and standard output.
struct ExampleOutcome {
  // Passed to the scanner as `--event <event>`.
  std::string event;
  int exit_code;
  // The exact standard output, including the trailing newline of the decision line. Empty means
  // nothing printed.
  std::string out;
};

std::map<std::string, ExampleOutcome> example_outcomes() {
  const nlohmann::json rewrite_input = {{"command", "OUT=/tmp/vrel-example/out; rm -rf \"/tmp/vrel-example/out/cache\""},
                                        {"description", "Clear the cache"},
                                        {"timeout", 120000}};
  const nlohmann::json rewrite = {
      {"hookSpecificOutput",
       {{"hookEventName", "PreToolUse"}, {"permissionDecision", "allow"}, {"updatedInput", rewrite_input}}}};
  return {
      {"examples/pretooluse-allow.json", {"PreToolUse", 0, ""}},
      {"examples/pretooluse-denied-find.json", {"PreToolUse", 2, deny_line(kFindRootDenial)}},
      {"examples/pretooluse-rewrite.json", {"PreToolUse", 0, rewrite.dump() + "\n"}},
      {"examples/codex-pretooluse.json",
       {"PreToolUse", 2,
        deny_line("Use `kavna cargo ...` instead of bare `cargo`. kavna resolves the pinned rustup-managed toolchain "
                  "and avoids GNU/Chocolatey shims.")}},
      {"examples/cd-changed.json", {"CwdChanged", 0, ""}},
  };
}

TEST(E2eReadme, ExamplePayloadsGiveTheirDecisions) {
  Sandbox box;
  std::size_t shipped = 0;
  // Every file under examples/ must have an entry in example_outcomes: an unlisted file fails the
  // ASSERT below and stops the test.
  for (const auto& entry : fs::directory_iterator(kSourceDir + "/examples")) {
    ++shipped;
    const std::string name = "examples/" + entry.path().filename().string();
    const auto outcomes = example_outcomes();
    const auto it = outcomes.find(name);
    ASSERT_NE(it, outcomes.end()) << name << " has no expected outcome here";
    // One sandbox serves all runs. The payload is the shipped file as it is, so its own cwd and
    // command decide the outcome.
    const auto run = run_with(box, {"--event", it->second.event}, read_file(entry.path().string()));
    EXPECT_EQ(run.exit_code, it->second.exit_code) << name << "\n" << run.err;
    EXPECT_EQ(run.out, it->second.out) << name;
  }
  // The other direction: an entry in the map whose file was deleted leaves the count short, so the
  // map and the folder must match exactly.
  EXPECT_EQ(shipped, example_outcomes().size());
}

// `scripts/run <payload> [-- hook arguments]` lines: the same payload and arguments given to
// the hook directly decide as the payload's name says.
TEST(E2eReadme, ScriptsRunLinesDecideAsShown) {
  Sandbox box;
  const std::string text = readme();
  // Group 1 is the example path up to white space or a backtick. Group 2 is an optional " -- ..."
  // tail up to a '#', a backtick or the line end. For example, "scripts/run
  // examples/cd-changed.json -- --event CwdChanged" gives the file and the arguments {"--event",
  // "CwdChanged"}.
  static const std::regex kRunLine(R"(scripts/run (examples/[^\s`]+)((?: -- [^#`\n]*)?))");
  int lines = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), kRunLine), end; it != end; ++it) {
    ++lines;
    const std::string file = (*it)[1].str();
    std::vector<std::string> args;
    std::istringstream rest((*it)[2].str());
    for (std::string word; rest >> word;) {
      // The "--" separator belongs to scripts/run, not to the hook, so only the words after it are
      // passed on.
      if (word != "--") args.push_back(word);
    }
    SCOPED_TRACE((*it)[0].str());
    const auto outcomes = example_outcomes();
    const auto expected = outcomes.find(file);
    ASSERT_NE(expected, outcomes.end());
    const auto run = run_with(box, args, read_file(kSourceDir + "/" + file));
    EXPECT_EQ(run.exit_code, expected->second.exit_code) << run.err;
    EXPECT_EQ(run.out, expected->second.out);
  }
  // At least two such lines must exist, so a README that loses its run lines fails instead of
  // passing vacuously.
  EXPECT_GE(lines, 2);
}

// ---- what it decides ------------------------------------------------------------------------

// The outcome table: each row's exit status, and its standard output with "…" standing for
// any text.
TEST(E2eReadme, OutcomeTableRowsHold) {
  Sandbox box;
  box.git_init(box.project());
  // Keyed by the outcome cell's exact text. The last payload is truncated JSON, so the hook cannot
  // parse it.
  const std::map<std::string, std::string> payload_of = {
      {"allowed", bash_payload("ls -la", box.project())},
      {"denied", bash_payload("find / -name x", box.project())},
      {"rewritten", bash_payload("OUT=/tmp/vrel-example/out; rm -rf \"$OUT/cache\" && make", box.project())},
      {"a payload it cannot read", "{\"tool_name\": \"Bash\", \"tool_input\": "},
  };
  const auto rows = readme_table("| outcome | exit status | standard output |");
  // Each row must match one known payload, and every known payload needs a row.
  ASSERT_EQ(rows.size(), payload_of.size());
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    SCOPED_TRACE(row[0]);
    ASSERT_TRUE(payload_of.contains(row[0])) << "a row this test does not know";
    RunOptions options;
    options.stdin_text = payload_of.at(row[0]);
    const HookRun run = box.run(options);
    EXPECT_EQ(std::to_string(run.exit_code), row[1]) << run.err;
    // Only a row whose output cell is "nothing" may reach the last branch as anything but
    // "rewritten". Any other unknown row fails its ASSERT there.
    if (row[2] == "nothing") {
      EXPECT_EQ(run.out, "");
    } else if (row[0] == "denied") {
      // The JSON shown, with "…" for the reason.
      const std::string shown = between(row[2], '`');
      // "…" is several bytes in UTF-8, so the tail starts after its full byte length, not one
      // character. For example, `{"a":"…"}` splits into the head `{"a":"` and the tail `"}`.
      const std::string head = shown.substr(0, shown.find("…"));
      const std::string tail = shown.substr(shown.find("…") + std::string("…").size());
      EXPECT_TRUE(run.out.starts_with(head)) << run.out;
      EXPECT_TRUE(run.out.ends_with(tail + "\n")) << run.out;
    } else {
      ASSERT_EQ(row[0], "rewritten");
      const nlohmann::json decision = nlohmann::json::parse(run.out)["hookSpecificOutput"];
      // The rewritten command also runs `make`, so the hook asks instead of allowing, even though
      // the removal itself is proven.
      EXPECT_EQ(decision["permissionDecision"], "ask");  // it does more than remove
      EXPECT_EQ(decision["updatedInput"]["command"],
                "OUT=/tmp/vrel-example/out; rm -rf \"/tmp/vrel-example/out/cache\" && make");
      // Expects the rest of the tool input from bash_payload, here a description of "test", to
      // come back unchanged alongside the rewritten command.
      EXPECT_EQ(decision["updatedInput"]["description"], "test");  // the rest of the tool input kept
    }
  }
}

// A payload it cannot read: exit 0, nothing printed, the log says why; refused under the gate
// and when its raw text names a removal.
TEST(E2eReadme, UnreadablePayloadsPassAndTheLogSaysWhy) {
  const std::string prose = readme_prose();
  // Runs only while the README still states this rule. The ASSERT stops the test once the wording
  // changes, so the prose and the checks below stay tied together.
  ASSERT_NE(prose.find("A payload it cannot read (not JSON, or JSON that is not an object) is let through: exit 0, "
                       "nothing printed, and the log says why (`json_decode_error: …` or `unsupported_payload_shape`)."),
            std::string::npos);
  const struct {
    const char* payload;
    const char* log_prefix;
  } cases[] = {{"not json", "json_decode_error: "}, {"[]", "unsupported_payload_shape"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Sandbox box;
    RunOptions options;
    options.stdin_text = c.payload;
    HookRun run = box.run(options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    bool logged = false;
    // Any log entry may carry the reason; it need not be the last one.
    for (const std::string& entry : run.log) logged = logged || entry.starts_with(c.log_prefix);
    EXPECT_TRUE(logged);

    // The same unreadable payload is refused once VREL_CMD_GATE is set.
    options.env = {{"VREL_CMD_GATE", "1"}};
    run = box.run(options);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.out.starts_with(R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny")"))
        << run.out;

    // The gate is cleared first, so the refusal that follows comes from the raw text naming `rm
    // -rf /`, not from the gate.
    options.env = {};
    options.stdin_text = std::string(c.payload) + " rm -rf /";
    run = box.run(options);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.out.starts_with(R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny")"))
        << run.out;
  }
  // An empty payload is read as {} and allowed.
  Sandbox box;
  RunOptions options;
  // An empty standard input counts as a payload of {}, not as unreadable text.
  options.stdin_text = "";
  const HookRun run = box.run(options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
}

// The size limit the README states: one byte more is refused under "PreToolUse" as too large
// to screen, and goes on under another event; at the limit the payload is screened.
TEST(E2eReadme, PayloadsPastTheStatedLimitAreRefused) {
  const std::string prose = readme_prose();
  ASSERT_NE(prose.find("The hook reads at most 1,048,575 bytes of a payload (1 MiB less one byte). Under "
                       "\"PreToolUse\" a larger payload is refused whatever it holds"),
            std::string::npos);
  const std::string head = R"({"tool_name":"Bash","tool_input":{"command":"ls","description":")";
  const std::string tail = R"("}})";
  // Pads the description with 'd' so the payload is exactly `size` bytes and still valid JSON. For
  // 1,048,576 the padding is 1,048,576 less the sizes of head and tail. A size smaller than head
  // plus tail would underflow.
  const auto payload = [&](std::size_t size) { return head + std::string(size - head.size() - tail.size(), 'd') + tail; };
  const struct {
    std::size_t size;
    const char* event;
    int exit_code;
  } cases[] = {{1'048'576, "PreToolUse", 2}, {1'048'575, "PreToolUse", 0}, {1'048'576, "PostToolUse", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.event);
    Sandbox box;
    RunOptions options;
    options.stdin_text = payload(c.size);
    options.args = {"--event", c.event};
    const HookRun run = box.run(options);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // The phrase "too large to screen" must appear exactly when the run is refused.
    EXPECT_EQ(run.out.find("too large to screen") != std::string::npos, c.exit_code == 2) << run.out;
  }
}

// Only `--event` counts; the first wins, other arguments are ignored, the default is
// "PreToolUse", and an unknown event is screened like it: each of these argument lists gets
// the denial of `find /`.
class E2eReadmeArguments : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(E2eReadmeArguments, OnlyTheEventArgumentCounts) {
  Sandbox box;
  // Every list is expected to refuse `find /`. The fourth list holds `--event=PreToolUse` before
  // `--event CwdChanged` and still refuses, so that form is taken as the first event. The fifth
  // shows an unknown event, "Stop", screened like PreToolUse. The sixth shows bare words such as
  // "PreToolUse" and "--help" ignored.
  const auto run = run_with(box, GetParam(), bash_payload("find / -name x", box.project()));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, deny_line(kFindRootDenial));
}

INSTANTIATE_TEST_SUITE_P(E2eReadme, E2eReadmeArguments,
                         ::testing::Values(std::vector<std::string>{"--event", "PreToolUse"}, std::vector<std::string>{},
                                           std::vector<std::string>{"--verbose", "--event", "PreToolUse", "extra"},
                                           std::vector<std::string>{"-x", "--event=PreToolUse", "--event", "CwdChanged"},
                                           std::vector<std::string>{"--event", "Stop"},
                                           std::vector<std::string>{"PreToolUse", "--help"}));

// The twin: the first `--event` names CwdChanged, which never refuses.
TEST(E2eReadme, TheFirstEventArgumentWins) {
  ASSERT_NE(readme_prose().find("every other argument is ignored, and without one the event is \"PreToolUse\""),
            std::string::npos);
  Sandbox box;
  const auto run =
      run_with(box, {"--event", "CwdChanged", "--event", "PreToolUse"}, bash_payload("find / -name x", box.project()));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
}

// The examples table: each command, as a Bash call in a git repository named `project`,
// gets the answer its row gives.
std::vector<std::vector<std::string>> example_rows() { return readme_table("| command | answer |"); }

TEST(E2eReadme, ExamplesTableIsThere) {
  // The rows assume the sandbox's project folder is named `project` with its extern folder beside
  // it. The last check confirms the sandbox matches that layout.
  ASSERT_NE(readme_prose().find("(The repository is a folder named `project`; `../project-extern/` is its extern "
                                "directory.)"),
            std::string::npos);
  // The instantiation below makes one test per row, so a README table that disappears would
  // otherwise just mean zero tests.
  EXPECT_GE(example_rows().size(), 20u);
  Sandbox box;
  EXPECT_EQ(fs::path(box.project()).filename(), "project");
}

class E2eReadmeExampleCommand : public ::testing::TestWithParam<std::size_t> {};

// One row per test, chosen by index. The ASSERT guards an index past the table when the README
// shrinks after registration.
TEST_P(E2eReadmeExampleCommand, GetsItsAnswer) {
  const auto rows = example_rows();
  ASSERT_LT(GetParam(), rows.size());
  Sandbox box;
  box.git_init(box.project());
  {
    const auto& row = rows[GetParam()];
    ASSERT_EQ(row.size(), 2u);
    // The command is the first backtick span of the first cell. A cell without backticks gives ""
    // and fails the ASSERT below.
    const std::string command = between(row[0], '`');
    const std::string& answer = row[1];
    SCOPED_TRACE(command + " -> " + answer);
    ASSERT_FALSE(command.empty());
    const HookRun run = run_command(box, command, box.project());
    // Answers are read by their opening words: "allowed…", `denied: "<part of the reason>"`, or
    // "rewritten and allowed/asked: " followed by the new command in backticks. Anything else
    // fails.
    if (answer.starts_with("allowed")) {
      EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
      EXPECT_EQ(run.out, "");
    } else if (answer.starts_with("denied: \"")) {
      const std::string quoted = answer.substr(std::string("denied: \"").size());
      ASSERT_TRUE(quoted.ends_with("\""));
      const std::string part = quoted.substr(0, quoted.size() - 1);
      EXPECT_EQ(run.exit_code, 2) << run.err;
      ASSERT_FALSE(run.out.empty());
      // The quoted part only needs to appear somewhere in the hook's reason, so the README may
      // quote just a fragment.
      EXPECT_NE(reason_of(run.out).find(part), std::string::npos) << reason_of(run.out);
    } else if (answer.starts_with("rewritten and allowed: ") || answer.starts_with("rewritten and asked: ")) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      ASSERT_FALSE(run.out.empty()) << run.err;
      const nlohmann::json decision = nlohmann::json::parse(run.out)["hookSpecificOutput"];
      EXPECT_EQ(decision["permissionDecision"], answer.starts_with("rewritten and allowed") ? "allow" : "ask");
      // The first backtick span of the answer is the expected rewritten command, compared exactly.
      EXPECT_EQ(decision["updatedInput"]["command"], between(answer, '`'));
    } else {
      ADD_FAILURE() << "an answer this test cannot read";
    }
  }
}

// The row count is read from the README when the tests are registered, so every row present at
// that point gets its own test.
INSTANTIATE_TEST_SUITE_P(E2eReadme, E2eReadmeExampleCommand, ::testing::Range<std::size_t>(0, example_rows().size()));

// ---- directory changes ----------------------------------------------------------------------

// The project's hooks a row of the `cd` table names, set up in the sandbox.
enum class Hooks { None, Insensitive, Sensitive };

// The scanner as a frontend would wire it. The cd table treats this hook as one that does not
// depend on the working folder.
const std::string kWiredHook = "/usr/local/bin/vrel_cmd_scan --event PreToolUse";

std::string frontend_file(const std::string& command) {
  // Builds a Claude-style settings file: PreToolUse, matcher "*", one handler of type "command".
  // For example, "x" becomes
  // {"hooks":{"PreToolUse":[{"hooks":[{"command":"x","type":"command"}],"matcher":"*"}]}}.
  return nlohmann::json{
      {"hooks", {{"PreToolUse", {{{"matcher", "*"}, {"hooks", {{{"type", "command"}, {"command", command}}}}}}}}}}
      .dump();
}

// A fresh repository with the given `bash.block_cd` (none: no settings file) and hooks; a
// sensitive hook is the command `sensitive`.
std::unique_ptr<Sandbox> cd_sandbox(const std::optional<nlohmann::json>& block_cd, Hooks hooks,
                                    const std::string& sensitive) {
  auto box = std::make_unique<Sandbox>();
  // The repository gets a `sub` folder so `cd sub` stays inside it. The settings file is written
  // only when a value is given, so "(default)" really means no file.
  box->git_init(box->project());
  box->make_dir("project/sub");
  if (block_cd) box->write_file("project/.vrel/settings.json", nlohmann::json{{"bash", {{"block_cd", *block_cd}}}}.dump());
  // Both kinds of hook sit in the project's .claude/settings.json. Only the command differs: the
  // scanner itself, or the row's sensitive command.
  if (hooks == Hooks::Insensitive) box->write_file("project/.claude/settings.json", frontend_file(kWiredHook));
  if (hooks == Hooks::Sensitive) box->write_file("project/.claude/settings.json", frontend_file(sensitive));
  return box;
}

// Marks the relaxed refusal, which only refuses leaving the registered repos.
const std::string kRelaxedMark = "it moves the session cwd outside the registered repos";
// Marks the strict refusal, which refuses any change to a folder that is not a registered repo
// root, even one inside the repo.
const std::string kStrictMark = "it mutates the session cwd for every later tool call, and it is not a registered repo root";

std::vector<std::vector<std::string>> cd_table() {
  return readme_table("| `bash.block_cd` | the project's hooks | check |");
}

// Five rows are expected, so a row added to or dropped from the README must also be reflected in
// the cases below.
TEST(E2eReadme, CdTableHasItsFiveRows) { EXPECT_EQ(cd_table().size(), 5u); }

// One setting and one set of hooks of a row of the `cd` table.
struct CdCase {
  // The README row as read, kept so the test can read its check cell and print its name.
  std::vector<std::string> row;
  std::optional<nlohmann::json> block_cd;  // none: no settings file
  Hooks hooks = Hooks::None;
  // The first backtick span of the hooks cell. It is empty unless that cell names a hook.
  std::string sensitive;  // the sensitive hook's command
};

// Names each parameter in gtest's output. Hooks is printed as its number: 0 none, 1 insensitive, 2
// sensitive.
void PrintTo(const CdCase& c, std::ostream* os) {
  *os << c.row.at(0) << " | " << c.row.at(1) << " | " << c.row.at(2) << " with "
      << (c.block_cd ? c.block_cd->dump() : std::string("no setting")) << ", hooks " << static_cast<int>(c.hooks);
}

// Every setting a row's first cell names (`true` and `false` as JSON booleans, "…" as
// strings, "(default)" also as no setting) with every set of hooks its second cell covers.
// A cell this does not know gives a case without hooks that fails.
std::vector<CdCase> cd_cases() {
  std::vector<CdCase> cases;
  for (const auto& row : cd_table()) {
    // Rows without exactly three cells are dropped silently.
    if (row.size() != 3) continue;
    std::vector<std::optional<nlohmann::json>> values;
    // Picks out every `true`/`false` in backticks and every double-quoted string. For example, a
    // cell reading "\"auto\" (default)" gives the string "auto" plus the no-setting case added
    // just below, so two cases.
    static const std::regex kValue(R"re(`(true|false)`|"([^"]+)")re");
    for (std::sregex_iterator it(row[0].begin(), row[0].end(), kValue), end; it != end; ++it) {
      if ((*it)[1].matched) {
        values.emplace_back(nlohmann::json((*it)[1].str() == "true"));
      } else {
        values.emplace_back(nlohmann::json((*it)[2].str()));
      }
    }
    if (row[0].find("(default)") != std::string::npos) values.emplace_back(std::nullopt);
    const std::string sensitive = between(row[1], '`');
    std::vector<Hooks> setups;
    // Only these exact forms of the hooks cell are understood. "any" expands into all three
    // setups, so one row can become several cases.
    if (row[1] == "any") {
      setups = {Hooks::None, Hooks::Insensitive, Hooks::Sensitive};
    } else if (row[1].starts_with("none")) {
      setups = {Hooks::None};
    } else if (row[1].starts_with("hooks, none resolving a script")) {
      setups = {Hooks::Insensitive};
    } else if (row[1].starts_with("a frontend hook such as") && !sensitive.empty()) {
      setups = {Hooks::Sensitive};
    }
    // A row this code cannot read becomes one failing case marked "(unknown)" instead of being
    // dropped, so a reworded README row cannot slip by untested.
    if (values.empty() || setups.empty()) {
      cases.push_back(CdCase{row, std::nullopt, Hooks::None, ""});
      cases.back().row[1] = "(unknown) " + cases.back().row[1];
      continue;
    }
    for (const auto& value : values) {
      // The cross product: each setting with each hook setup.
      for (const Hooks hooks : setups) cases.push_back(CdCase{row, value, hooks, sensitive});
    }
  }
  return cases;
}

class E2eReadmeCdRow : public ::testing::TestWithParam<CdCase> {};

TEST_P(E2eReadmeCdRow, Holds) {
  const CdCase& c = GetParam();
  ASSERT_FALSE(c.row[1].starts_with("(unknown)")) << "a row this test does not know";
  const auto box = cd_sandbox(c.block_cd, c.hooks, c.sensitive);
  // The same three calls serve every check. `cd /tmp` leaves the repo, `cd sub` moves within it,
  // and `cd` to the project from `sub` returns to the registered root.
  const HookRun away = run_command(*box, "cd /tmp", box->project());
  const HookRun below = run_command(*box, "cd sub", box->project());
  const HookRun root = run_command(*box, "cd " + box->project(), box->project() + "/sub");
  EXPECT_EQ(root.exit_code, 0) << root.out;  // a registered root always passes
  const std::string& check = c.row[2];
  if (check == "none") {
    EXPECT_EQ(away.exit_code, 0) << away.out;
    EXPECT_EQ(below.exit_code, 0) << below.out;
  } else if (check.starts_with("relaxed")) {
    EXPECT_EQ(away.exit_code, 2);
    EXPECT_NE(away.out.find(kRelaxedMark), std::string::npos) << away.out;
    EXPECT_EQ(below.exit_code, 0) << below.out;
  } else if (check.starts_with("strict")) {
    EXPECT_EQ(below.exit_code, 2);
    EXPECT_NE(below.out.find(kStrictMark), std::string::npos) << below.out;
    EXPECT_EQ(away.exit_code, 2);
    // A strict row may also promise that the denial names the sensitive hook. That name is the
    // command in backticks, followed by where it was found.
    if (check.find("the denial names that hook") != std::string::npos) {
      ASSERT_FALSE(below.out.empty());
      EXPECT_NE(reason_of(below.out).find("This repo has a cwd-sensitive hook (`" + c.sensitive + "` in "),
                std::string::npos)
          << below.out;
    }
  } else {
    ADD_FAILURE() << "a check cell this test does not know";
  }
}

// Built by reading the README at registration, so each setting and hook combination in the table
// gets its own test.
INSTANTIATE_TEST_SUITE_P(E2eReadme, E2eReadmeCdRow, ::testing::ValuesIn(cd_cases()));

// The frontends' wiring blocks of the README: Claude's (it wires "CwdChanged" too) and
// Codex's.
std::pair<nlohmann::json, nlohmann::json> wiring_blocks() {
  nlohmann::json claude;
  nlohmann::json codex;
  for (const JsonBlock& block : readme_json_blocks()) {
    // Only the frontend form, whose PreToolUse entries group handlers under "hooks", counts. The
    // declared-hook file lists commands directly and is skipped.
    if (!block.value.contains("hooks") || !block.value["hooks"].contains("PreToolUse")) continue;
    if (!block.value["hooks"]["PreToolUse"][0].contains("hooks")) continue;  // a declared-hook file
    (block.value["hooks"].contains("CwdChanged") ? claude : codex) = block.value;
  }
  return {claude, codex};
}

// The hook wired in as the README shows, in the user's or the project's frontend file, makes
// "auto" check as relaxed; with no hook at all there is no check.
class E2eReadmeWiredHook : public ::testing::TestWithParam<std::string> {};

TEST_P(E2eReadmeWiredHook, MakesAutoRelaxed) {
  const auto [claude, codex] = wiring_blocks();
  // Both blocks must exist, since each parameter below writes one of them.
  ASSERT_FALSE(claude.is_null() || codex.is_null());
  const std::string& file = GetParam();
  Sandbox box;
  box.git_init(box.project());
  box.make_dir("project/sub");
  // A path containing ".claude/" gets Claude's block, any other gets Codex's. The file may sit in
  // the home folder or in the project.
  box.write_file(file, (file.find(".claude/") != std::string::npos ? claude : codex).dump());
  const HookRun away = run_command(box, "cd /tmp", box.project());
  // No bash.block_cd setting is written, so this is the default at work. Leaving the repo is
  // refused the relaxed way while moving within it passes.
  EXPECT_EQ(away.exit_code, 2);
  EXPECT_NE(away.out.find(kRelaxedMark), std::string::npos) << away.out;
  EXPECT_EQ(run_command(box, "cd sub", box.project()).exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(E2eReadme, E2eReadmeWiredHook,
                         ::testing::Values("home/.claude/settings.json", "home/.codex/hooks.json",
                                           "project/.claude/settings.json", "project/.codex/hooks.json"));

TEST(E2eReadme, WithoutAnyHookAutoChecksNothing) {
  ASSERT_NE(readme_prose().find("Once it is in `~/.claude/settings.json` or `~/.codex/hooks.json`, \"auto\" checks "
                                "every repository as relaxed"),
            std::string::npos);
  Sandbox bare;
  bare.git_init(bare.project());
  // With no settings and no wired hook anywhere, even leaving the repo passes.
  EXPECT_EQ(run_command(bare, "cd /tmp", bare.project()).exit_code, 0);
}

// ---- wiring, settings and declared hooks ----------------------------------------------------

// The frontends' hook settings: each command, with the installed path replaced by the
// built hook, answers the events it is wired to.
TEST(E2eReadme, WiringExamplesRunTheHook) {
  Sandbox box;
  const auto outcomes = example_outcomes();
  // The payloads each wired event is run with. An event in the README that is missing here fails
  // the ASSERT below.
  const std::map<std::string, std::vector<std::string>> payloads_for_event = {
      {"PreToolUse", {"examples/pretooluse-allow.json", "examples/pretooluse-denied-find.json"}},
      {"CwdChanged", {"examples/cd-changed.json"}}};
  int commands = 0;
  for (const JsonBlock& block : readme_json_blocks()) {
    if (!block.value.contains("hooks")) continue;
    for (const auto& [event, matchers] : block.value["hooks"].items()) {
      for (const auto& matcher : matchers) {
        // A declared-hook example (`.vrel/hooks.json`) lists its entries directly; only the
        // frontends' wiring groups its handlers under "hooks".
        if (!matcher.is_object() || !matcher.contains("hooks")) continue;
        for (const auto& hook : matcher["hooks"]) {
          ASSERT_EQ(hook["type"], "command");
          std::istringstream words(hook["command"].get<std::string>());
          std::vector<std::string> args;
          std::string program;
          words >> program;
          // The command must name the installed path, but the built executable is run in its place
          // with the same remaining words as arguments.
          EXPECT_EQ(program, "/usr/local/bin/vrel_cmd_scan");  // where scripts/install puts it
          for (std::string word; words >> word;) args.push_back(word);
          ASSERT_TRUE(payloads_for_event.contains(event)) << event;
          for (const std::string& file : payloads_for_event.at(event)) {
            SCOPED_TRACE(event + " " + file);
            ++commands;
            const auto run = run_with(box, args, read_file(kSourceDir + "/" + file));
            EXPECT_EQ(run.exit_code, outcomes.at(file).exit_code) << run.err;
            EXPECT_EQ(run.out, outcomes.at(file).out);
          }
        }
      }
    }
  }
  // At least four runs are required: two PreToolUse payloads for each frontend's PreToolUse
  // handler.
  EXPECT_GE(commands, 4);
}

// Every settings example is a working file: the command its paragraph names is denied with
// the reason it shows, the commands it says pass do, nothing is skipped as malformed, and
// what it says about the rule without its `through_wrappers` or without `hook_roots` holds.
// The README's settings examples: the blocks whose keys are all rule-settings keys.
std::vector<JsonBlock> settings_examples() {
  // A block is a settings example only if it is a non-empty object whose every key is in this set.
  // Frontend wiring ("hooks") and trust blocks ("hook_trust") therefore fall outside it.
  static const std::set<std::string> kSettingsKeys = {"bad_commands", "bad_pipelines", "bash", "hook_roots"};
  std::vector<JsonBlock> examples;
  for (JsonBlock& block : readme_json_blocks()) {
    bool is_settings = block.value.is_object() && !block.value.empty();
    // Once a key outside the set is seen, the && keeps the flag false for the remaining keys.
    for (const auto& [key, value] : block.value.items()) is_settings = is_settings && kSettingsKeys.contains(key);
    if (is_settings) examples.push_back(std::move(block));
  }
  return examples;
}

TEST(E2eReadme, SettingsExamplesShowEveryRuleKey) {
  std::set<std::string> keys_shown;
  for (const JsonBlock& block : settings_examples()) {
    for (const auto& [key, value] : block.value.items()) keys_shown.insert(key);
  }
  // The `bash` key may appear but is not required; the other three must each appear in some
  // example.
  for (const char* key : {"bad_commands", "bad_pipelines", "hook_roots"}) EXPECT_TRUE(keys_shown.contains(key)) << key;
  EXPECT_GE(settings_examples().size(), 4u);
}

class E2eReadmeSettingsExample : public ::testing::TestWithParam<std::size_t> {};

TEST_P(E2eReadmeSettingsExample, DecidesAsShown) {
  // The paragraph must say "With it, … `<command>` is denied with the reason \"<reason>\"". Group
  // 1 is the command and group 2 the start of the reason.
  static const std::regex kDenied(R"re(With it,[^`]*`([^`]+)` is denied with the reason "([^"]+)")re");
  // Every backtick span followed by "passes" in the paragraph is a twin that must be allowed.
  static const std::regex kPasses(R"re(`([^`]+)` passes)re");
  const auto examples = settings_examples();
  ASSERT_LT(GetParam(), examples.size());
  {
    const JsonBlock& block = examples[GetParam()];
    const nlohmann::json& settings = block.value;
    SCOPED_TRACE(settings.dump());
    std::smatch denied;
    ASSERT_TRUE(std::regex_search(block.after, denied, kDenied)) << "the README no longer shows what it does";
    const std::string command = denied[1].str();
    const std::string reason = denied[2].str();
    std::vector<std::string> passing;
    for (std::sregex_iterator it(block.after.begin(), block.after.end(), kPasses), end; it != end; ++it) {
      passing.push_back((*it)[1].str());
    }
    ASSERT_FALSE(passing.empty()) << "each example names a harmless twin";

    Sandbox box;
    box.git_init(box.project());
    box.make_dir("project/tools/web/src");
    box.write_file("project/.vrel/settings.json", settings.dump());
    HookRun run = run_command(box, command, box.project());
    EXPECT_EQ(run.exit_code, 2) << run.err;
    ASSERT_FALSE(run.out.empty());
    const std::string given = reason_of(run.out);
    // The README may quote just the opening of the reason; the rule's origin and override hint
    // follow it.
    EXPECT_TRUE(given.starts_with(reason)) << given;
    // "skipping" on standard error would mean the hook dropped part of the settings as malformed.
    EXPECT_EQ(run.err.find("skipping"), std::string::npos) << run.err;
    if (settings.contains("bad_commands")) {
      const nlohmann::json& rule = settings["bad_commands"][0];
      // Only the first rule is checked. The origin it must name is a JSON pointer into the
      // project's settings file, such as "…/.vrel/settings.json#/bad_commands/0".
      const std::string named =
          rule.contains("id") ? "by rule `" + rule["id"].get<std::string>() + "`" : std::string("by an unnamed rule");
      EXPECT_NE(given.find(named + " from `" + box.project() + "/.vrel/settings.json#/bad_commands/0`"),
                std::string::npos)
          << given;
    }
    for (const std::string& twin : passing) {
      SCOPED_TRACE(twin);
      run = run_command(box, twin, box.project());
      EXPECT_EQ(run.exit_code, 0) << run.out;
      EXPECT_EQ(run.out, "");
    }

    // A rule with allow_override must print an override hint of the form "id:…" that the README
    // also shows. Setting that variable must then let the same command through. This reads "id",
    // so such a rule needs one.
    if (settings.contains("bad_commands") && settings["bad_commands"][0].contains("allow_override")) {
      const std::string id = settings["bad_commands"][0]["id"].get<std::string>();
      EXPECT_NE(given.find("VREL_BAD_CMD_OVERRIDE=\"" + id + ":"), std::string::npos) << given;
      ASSERT_NE(block.after.find("`VREL_BAD_CMD_OVERRIDE=\"" + id + ":<reason>\"`"), std::string::npos);
      run = run_command(box, command, box.project(), {{"VREL_BAD_CMD_OVERRIDE", id + ":the fetch tool is down"}});
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.out, "");
    }
    // Rewrites the settings without through_wrappers. The command, which starts with `sudo`, must
    // then pass, as the paragraph says.
    if (settings.contains("bad_commands") && settings["bad_commands"][0].contains("through_wrappers")) {
      // Without it the rule sees `sudo` and lets the command through.
      ASSERT_NE(block.after.find("Without `through_wrappers` the rule would see the program `sudo` and let `" +
                                 command + "` through."),
                std::string::npos);
      nlohmann::json plain = settings;
      plain["bad_commands"][0].erase("through_wrappers");
      box.write_file("project/.vrel/settings.json", plain.dump());
      run = run_command(box, command, box.project());
      EXPECT_EQ(run.exit_code, 0) << run.out;
    }
    if (settings.contains("hook_roots")) {
      // Without the child folder its `cd` is refused too.
      ASSERT_NE(block.after.find("without `hook_roots` that `cd` is refused too"), std::string::npos);
      nlohmann::json plain = settings;
      plain.erase("hook_roots");
      box.write_file("project/.vrel/settings.json", plain.dump());
      for (const std::string& twin : passing) {
        run = run_command(box, twin, box.project());
        EXPECT_EQ(run.exit_code, 2) << twin;
        EXPECT_NE(run.out.find(kStrictMark), std::string::npos) << run.out;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(E2eReadme, E2eReadmeSettingsExample,
                         ::testing::Range<std::size_t>(0, settings_examples().size()));

// The declared-hook example runs `./scripts/check.sh` for Bash and Write calls: its exit 2
// refuses with its standard error, exit 0 lets the call go on, another tool never runs it.
TEST(E2eReadme, DeclaredHookExampleRuns) {
  std::optional<nlohmann::json> hooks;
  for (const JsonBlock& block : readme_json_blocks()) {
    // The declared-hook file is the block whose first PreToolUse entry has no "hooks" key. The
    // last such block wins.
    if (block.value.contains("hooks") && block.value["hooks"].contains("PreToolUse") &&
        !block.value["hooks"]["PreToolUse"][0].contains("hooks")) {
      hooks = block.value;
    }
  }
  ASSERT_TRUE(hooks.has_value());
  const nlohmann::json& entry = (*hooks)["hooks"]["PreToolUse"][0];
  ASSERT_EQ(entry["command"], "./scripts/check.sh");

  Sandbox box;
  box.git_init(box.project());
  box.write_file("project/.vrel/hooks.json", hooks->dump());
  // Reads and discards the payload, prints a reason on standard error and exits 2. The hook must
  // turn that text into the denial's reason.
  const std::string script = box.write_file("project/scripts/check.sh",
                                            "#!/bin/sh\ncat >/dev/null\necho 'the tree is frozen' >&2\nexit 2\n");
  // Sets mode 0700 so the script is executable.
  fs::permissions(script, fs::perms::owner_all);
  HookRun run = run_command(box, "ls", box.project());
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_EQ(run.out, deny_line("the tree is frozen"));

  RunOptions read_call;
  read_call.stdin_text = nlohmann::json{{"tool_name", "Read"},
                                        {"tool_input", {{"file_path", box.project() + "/x"}}},
                                        {"cwd", box.project()}}
                             .dump();
  run = box.run(read_call);
  // A Read call of the project is let through without running the script.
  EXPECT_EQ(run.exit_code, 0) << run.out;  // the matcher names Bash and Write only

  // The same script rewritten to exit 0. The Bash call must now go on with nothing printed.
  box.write_file("project/scripts/check.sh", "#!/bin/sh\ncat >/dev/null\nexit 0\n");
  run = run_command(box, "ls", box.project());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
}

// The trust example lets the hooks of the extern checkout `lib`, whose origin it names, run;
// without it they are skipped with a note.
TEST(E2eReadme, TrustExampleLetsTheExternHooksRun) {
  std::optional<nlohmann::json> trust;
  for (const JsonBlock& block : readme_json_blocks()) {
    // Takes the last block with a hook_trust key as the trust example.
    if (block.value.contains("hook_trust")) trust = block.value;
  }
  ASSERT_TRUE(trust.has_value());
  const nlohmann::json& entry = trust->at("hook_trust").at("extern").at(0);

  Sandbox box;
  box.git_init(box.project());
  // The extern checkout gets the name and origin from the example. The hooks file path below is
  // fixed at "lib", so the example's name must be "lib".
  const std::string lib = box.root() + "/project-extern/" + entry["name"].get<std::string>();
  box.make_dir("project-extern/" + entry["name"].get<std::string>());
  box.git_init(lib);
  box.git(lib, {"remote", "add", "origin", entry["origin"].get<std::string>()});
  box.write_file("project-extern/lib/.vrel/hooks.json",
                 R"({"hooks": {"PreToolUse": [{"command": "cat >/dev/null; echo 'lib says no' >&2; exit 2"}]}})");
  RunOptions options;
  // A Write into the extern checkout is what brings its declared hooks into play.
  options.stdin_text = nlohmann::json{{"tool_name", "Write"},
                                      {"tool_input", {{"file_path", lib + "/a.txt"}, {"content", "x"}}},
                                      {"cwd", box.project()}}
                           .dump();
  options.env = {{"CLAUDE_PROJECT_DIR", box.project()}};
  HookRun run = box.run(options);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // Without trust the hooks are skipped, with only a note on standard error, and the call goes on.
  EXPECT_NE(run.err.find("declares hooks, but is not trusted"), std::string::npos) << run.err;

  // The example goes into the project's local settings. The same call is then refused with the
  // extern hook's own message.
  box.write_file("project/.vrel/settings.local.json", trust->dump());
  run = box.run(options);
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_EQ(run.out, deny_line("lib says no"));
}

// ---- the environment table ------------------------------------------------------------------

// Variables whose effect one call does not show, with where they are tested.
const std::map<std::string, std::string> kVariablesCheckedElsewhere = {
    {"VREL_HOOK_STDIN_IDLE_TIMEOUT_SEC", "timed reads: tests/e2e/road_test.cpp"},
    {"VREL_HOOK_STDIN_DEADLINE_SEC", "timed reads: tests/e2e/road_test.cpp"},
    {"VREL_HOOK_ROOTS", "tests/e2e/declared_hooks_test.cpp, tests/vrel_hook_roots"},
    {"CLAUDE_PROJECT_DIR", "tests/e2e/declared_hooks_test.cpp, tests/e2e/cwd_changed_test.cpp"},
    {"VREL_SESSION_ID", "tests/block_bad_cmd_io/override_test.cpp, tests/e2e/settings_test.cpp"},
    {"HOME", "every sandbox sets it; tests/e2e/settings_test.cpp"},
    {"VREL_DAEMON_STATE_DIR", "tests/e2e/daemon_test.cpp, tests/daemon/paths_test.cpp"},
    {"VREL_ALLOW_DAEMON_SPAWN", "tests/e2e/daemon_test.cpp, tests/daemon/client_test.cpp"},
    {"VREL_DAEMON_WIRE", "tests/e2e/daemon_test.cpp, tests/daemon/client_test.cpp"},
    {"PROCVANE_DISABLE", "tests/daemon/rp_broker_test.cpp, tests/daemon/client_test.cpp"},
    {"PROCVANE_BROKER_CLIENT_TIMEOUT_MS", "tests/daemon/rp_broker_test.cpp"},
    {"TMPDIR", "tests/procvane/endpoint_test.cpp, tests/daemon/rp_broker_test.cpp"},
};

std::vector<std::vector<std::string>> environment_rows() { return readme_table("| variable | effect |"); }

TEST(E2eReadme, EnvironmentTableIsThere) {
  const auto rows = environment_rows();
  EXPECT_GE(rows.size(), 15u);
  std::size_t run_here = 0;
  // Counts the rows this file runs itself. At least six must be run here rather than listed as
  // tested elsewhere.
  for (const auto& row : rows) run_here += kVariablesCheckedElsewhere.contains(between(row.at(0), '`')) ? 0 : 1;
  EXPECT_GE(run_here, 6u);
}

// Each row whose effect one call shows is run; the others are named above with where they
// are tested, so a new row needs one or the other.
class E2eReadmeEnvironmentRow : public ::testing::TestWithParam<std::size_t> {};

TEST_P(E2eReadmeEnvironmentRow, Holds) {
  const auto rows = environment_rows();
  ASSERT_LT(GetParam(), rows.size());
  {
    const auto& row = rows[GetParam()];
    ASSERT_EQ(row.size(), 2u);
    const std::string variable = between(row[0], '`');
    SCOPED_TRACE(variable);
    // A variable named in kVariablesCheckedElsewhere passes without a run. Any other variable
    // needs a branch below or the test fails.
    if (kVariablesCheckedElsewhere.contains(variable)) return;
    Sandbox box;
    box.git_init(box.project());
    if (variable == "VREL_CMD_GATE") {
      // Each value the row quotes turns the gate on, so even `ls` is refused. "yes" does not turn
      // it on.
      for (const char* on : {"1", "on", "enforce"}) {
        ASSERT_NE(row[1].find(std::string("\"") + on + "\""), std::string::npos);
        EXPECT_EQ(run_command(box, "ls", box.project(), {{variable, on}}).exit_code, 2) << on;
      }
      EXPECT_EQ(run_command(box, "ls", box.project(), {{variable, "yes"}}).exit_code, 0);
    } else if (variable == "VREL_CMD_GATE_PREFIX") {
      ASSERT_NE(row[1].find("(default \"tap\")"), std::string::npos);
      // With the gate on, commands behind the prefix pass: "tap" by default, "run" once set. After
      // the change, "tap" no longer counts as the prefix.
      EXPECT_EQ(run_command(box, "tap ls", box.project(), {{"VREL_CMD_GATE", "1"}}).exit_code, 0);
      EXPECT_EQ(run_command(box, "run ls", box.project(), {{"VREL_CMD_GATE", "1"}, {variable, "run"}}).exit_code, 0);
      EXPECT_EQ(run_command(box, "tap ls", box.project(), {{"VREL_CMD_GATE", "1"}, {variable, "run"}}).exit_code, 2);
    } else if (variable == "VREL_BLOCK_RECURSIVE_AGENTS") {
      RunOptions options;
      // An Agent call that carries an agent_id, so it comes from a sub-agent. Each quoted value
      // refuses it, and with the variable unset it passes.
      options.stdin_text = nlohmann::json{{"tool_name", "Agent"}, {"agent_id", "sub-1"}, {"tool_input", {}}}.dump();
      for (const char* on : {"1", "on", "yes", "true"}) {
        ASSERT_NE(row[1].find(std::string("\"") + on + "\""), std::string::npos);
        options.env = {{variable, on}};
        EXPECT_EQ(box.run(options).exit_code, 2) << on;
      }
      options.env = {};
      EXPECT_EQ(box.run(options).exit_code, 0);
    } else if (variable == "VREL_BAD_CMD_OVERRIDE") {
      EXPECT_EQ(run_command(box, "find / -name x", box.project(),
                            {{variable, "find-filesystem-root:an audit of the whole disk"}})
                    .exit_code,
                0);
      // The override names a rule id. One naming a different rule leaves `find /` refused.
      EXPECT_EQ(run_command(box, "find / -name x", box.project(), {{variable, "block-cd:wrong rule"}}).exit_code, 2);
    } else if (variable == "VREL_UV_RUST_ALLOW_ALL") {
      // With both a pyproject.toml and a Cargo.toml present, `uv run pytest` is refused unless the
      // variable is set. When set, it passes with a warning.
      box.write_file("project/pyproject.toml", "");
      box.write_file("project/Cargo.toml", "");
      EXPECT_EQ(run_command(box, "uv run pytest", box.project()).exit_code, 2);
      const HookRun allowed = run_command(box, "uv run pytest", box.project(), {{variable, "1"}});
      EXPECT_EQ(allowed.exit_code, 0);
      EXPECT_NE(allowed.err.find("WARNING"), std::string::npos) << allowed.err;  // "with a warning"
    } else if (variable == "VREL_HOOK_DISPATCH") {
      box.write_file("project/.vrel/hooks.json",
                     R"({"hooks": {"PreToolUse": [{"command": "cat >/dev/null; echo no >&2; exit 2"}]}})");
      const std::string payload = bash_payload("ls", box.project());
      // With no `--event` and no variable set, the declared hook still runs and refuses.
      EXPECT_EQ(run_with(box, {}, payload).exit_code, 2);
      const auto quiet = test_support::run_process({VREL_CMD_SCAN_EXE},
                                                   [&] {
                                                     auto env = hook_environment(box);
                                                     env.push_back("VREL_HOOK_DISPATCH=1");
                                                     return env;
                                                   }(),
                                                   payload, RunOptions::Stdin::Close, box.project());
      // With VREL_HOOK_DISPATCH=1 and no `--event`, the declared hook does not run and the call
      // passes.
      EXPECT_EQ(quiet.exit_code, 0);
      RunOptions given;
      given.stdin_text = payload;
      given.env = {{variable, "1"}};
      EXPECT_EQ(box.run(given).exit_code, 2);  // `--event` given: the hooks run
    } else {
      ADD_FAILURE() << "a variable this test neither runs nor knows a test of";
    }
  }
}

// The row count is fixed at registration. EnvironmentTableIsThere guards against an empty table.
INSTANTIATE_TEST_SUITE_P(E2eReadme, E2eReadmeEnvironmentRow, ::testing::Range<std::size_t>(0, environment_rows().size()));

}  // namespace
