// Evaluation time against command length for hostile shapes, 1 KiB to 1 MiB. Each shape
// repeats a unit until the command reaches the requested size; time should grow about
// linearly with the size.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "block_bad_cmd/driver.hpp"
#include "block_bad_cmd_shell/shell_reading.hpp"
#include "platform/memory.hpp"

namespace {

// An empty rule list, so no configured command rule adds to what each evaluation costs.
const std::vector<repo_vrel_config::BadCommandRule> kNoCommands;
// An empty pipeline-rule list, for the same reason.
const std::vector<repo_vrel_config::BadPipelineRule> kNoPipelines;

// Appends whole units only while the head, the units and the tail still fit in `size`, so the
// result never runs past `size` unless the head and tail alone do. For example, 1024 with "ls a;"
// gives 204 units, 1020 characters; 1024 with "echo " and "a" gives exactly 1024.
std::string repeat_to(std::size_t size, const std::string& head, const std::string& unit, const std::string& tail = "") {
  std::string out = head;
  while (out.size() + unit.size() + tail.size() <= size) out += unit;
  return out + tail;
}

// Nesting shapes open and close around the middle.
std::string nest_to(std::size_t size, const std::string& open, const std::string& middle, const std::string& close) {
  // `size` must be at least the middle's length, or the subtraction wraps around. For parentheses
  // at 1024 the depth is (1024 - 2) / 2 = 511, exactly 1024 characters; for "$(echo " and ")" it
  // is 1023 / 8 = 127, which makes 1017 characters.
  const std::size_t depth = (size - middle.size()) / (open.size() + close.size());
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += middle;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

using Shape = std::function<std::string(std::size_t)>;

// The command is built once, outside the timed loop, so only the evaluation is timed. The
// bytes-processed rate stays flat across sizes exactly when time grows linearly.
void evaluate(benchmark::State& state, const Shape& shape) {
  const std::string command = shape(static_cast<std::size_t>(state.range(0)));
  const block_bad_cmd::EvaluationContext context{
      .cwd = std::string("/tmp"), .main_repo_root = std::nullopt, .bad_commands = kNoCommands, .bad_pipelines = kNoPipelines};
  for (auto _ : state) {
    auto evaluation = block_bad_cmd::evaluate_command_with_policy_dialect_repo_root_and_pr_wait_gate(
        command, context, block_bad_cmd::ShellDialect::Posix, true);
    benchmark::DoNotOptimize(evaluation);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(command.size()));
}

const Shape kLongWord = [](std::size_t n) { return repeat_to(n, "echo ", "a"); };
const Shape kStatements = [](std::size_t n) { return repeat_to(n, "", "ls a;"); };
const Shape kRemovals = [](std::size_t n) { return repeat_to(n, "D=/srv/app/build; ", "rm -rf \"$D/out\"; "); };
// Five characters are kept back for "echo ". At 1024 the depth is (1019 - 1) / 4 = 254, which
// makes 1022 characters.
const Shape kNestedQuotes = [](std::size_t n) { return "echo " + nest_to(n - 5, "\"'", "x", "'\""); };
const Shape kNestedSubstitutions = [](std::size_t n) { return nest_to(n, "$(echo ", "x", ")"); };
const Shape kNestedParens = [](std::size_t n) { return nest_to(n, "(", "ls", ")"); };
const Shape kHeredocOperators = [](std::size_t n) { return repeat_to(n, "", "cat <<E\n"); };
const Shape kHeredocBodies = [](std::size_t n) { return repeat_to(n, "", "bash <<E\nrm -rf $X/a\nE\n"); };
const Shape kExpandedHeredocBodies = [](std::size_t n) { return repeat_to(n, "D=/srv/app; ", "bash <<E\necho $D\nE\n"); };
const Shape kTruncatingWrites = [](std::size_t n) { return repeat_to(n, "D=/srv/app; ", "echo x > \"$D/f\"; "); };
// Every operator on the first line, every terminator after it.
const Shape kHeredocsOnOneLine = [](std::size_t n) {
  // Each heredoc costs 9 characters for "bash <<E " and 2 for its "E\n" terminator. At 1024 that
  // gives 93 heredocs, and 93 × 11 plus the newline is exactly 1024.
  const std::size_t count = n / 11;
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "bash <<E ";
  out += '\n';
  for (std::size_t i = 0; i < count; ++i) out += "E\n";
  return out;
};
const Shape kUnbalancedSubstitutions = [](std::size_t n) { return repeat_to(n, "echo ", "$("); };
const Shape kBraceGroups = [](std::size_t n) { return repeat_to(n, "", "{ ls a; } > out; "); };
const Shape kHereStrings = [](std::size_t n) { return repeat_to(n, "D=/srv/app; ", "bash <<< \"echo $D\"; "); };
const Shape kWrappedShellScripts = [](std::size_t n) {
  return repeat_to(n, "", "sudo bash -c 'D=/srv/app; echo x > \"$D/f\"'; ");
};
const Shape kSubstitutionWrites = [](std::size_t n) {
  return repeat_to(n, "D=/srv/app; ", "echo \"$(echo x > \"$D/f\")\"; ");
};

// The shell's reading alone, every command visited: the floor under each evaluation.
void read_as_shell(benchmark::State& state, const Shape& shape) {
  const std::string command = shape(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t commands = 0;
    // The callback returns true for every command, so the walk is never cut short and every
    // command is counted.
    const bool complete = block_bad_cmd_shell::for_each_shell_command(
        command, [&](const block_bad_cmd_shell::ShellCommand&) { return ++commands != 0; });
    benchmark::DoNotOptimize(complete);
    benchmark::DoNotOptimize(commands);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(command.size()));
}

// Each shape gets an evaluation bench at 11 doubling sizes from 1 KiB to 1 MiB, and a
// shell_reading bench at 1 MiB only. Each lambda holds its own copy of the shape.
void register_shape(const char* name, const Shape& shape) {
  benchmark::RegisterBenchmark(name, [shape](benchmark::State& state) { evaluate(state, shape); })
      ->RangeMultiplier(2)
      ->Range(1 << 10, 1 << 20)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((std::string("shell_reading/") + name).c_str(),
                               [shape](benchmark::State& state) { read_as_shell(state, shape); })
      ->Arg(1 << 20)
      ->Unit(benchmark::kMillisecond);
}

// The lambda runs once, during static initialization, and the int exists only to make it run. The
// allocator is tuned before any benchmark builds its command.
const int kRegistered = [] {
  platform::tune_allocator();  // as the hook does
  register_shape("long_word", kLongWord);
  register_shape("statements", kStatements);
  register_shape("proven_removals", kRemovals);
  register_shape("nested_quotes", kNestedQuotes);
  register_shape("nested_substitutions", kNestedSubstitutions);
  register_shape("nested_parentheses", kNestedParens);
  register_shape("heredoc_operators", kHeredocOperators);
  register_shape("heredoc_bodies", kHeredocBodies);
  register_shape("expanded_heredoc_bodies", kExpandedHeredocBodies);
  register_shape("truncating_writes", kTruncatingWrites);
  register_shape("unbalanced_substitutions", kUnbalancedSubstitutions);
  register_shape("heredocs_on_one_line", kHeredocsOnOneLine);
  register_shape("brace_groups", kBraceGroups);
  register_shape("here_strings", kHereStrings);
  register_shape("wrapped_shell_scripts", kWrappedShellScripts);
  register_shape("substitution_writes", kSubstitutionWrites);
  return 0;
}();

}  // namespace
