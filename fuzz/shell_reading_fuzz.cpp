// The shell's reading on arbitrary text: it never crashes, every span lies inside the text
// and is ordered, nesting stays under the cap, and the streaming reading hands out the same
// commands as the whole one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "block_bad_cmd_shell/shell_reading.hpp"

namespace {

using block_bad_cmd_shell::ShellCommand;
using block_bad_cmd_shell::ShellWord;

// This aborts instead of using assert, so a broken property is a crash whatever the build's NDEBUG
// setting.
void require(bool holds) {
  if (!holds) std::abort();
}

// A word lies inside the text. Its substitutions start in nondecreasing order, the first at or
// after the word's begin, and each ends within the text.
void check_word(const ShellWord& word, std::size_t size) {
  require(word.begin <= word.end && word.end <= size);
  std::size_t previous = word.begin;
  for (const auto& [start, end] : word.substitutions) {
    require(start <= end && end <= size && previous <= start);
    previous = start;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const block_bad_cmd_shell::ShellReading reading = block_bad_cmd_shell::read_shell(text);
  std::size_t previous = 0;
  // Commands come out ordered by their begin offset, nested ones included, so equal begins are
  // allowed but a later command may never start earlier.
  for (const ShellCommand& command : reading.commands) {
    require(command.begin <= command.end && command.end <= size);
    require(previous <= command.begin);
    previous = command.begin;
    require(command.depth <= block_bad_cmd_shell::kShellReadingMaxDepth);
    // The reading never hands out an empty command: each one holds at least a word, an assignment
    // or a redirection.
    require(!(command.words.empty() && command.assignments.empty() && command.redirections.empty()));
    for (const ShellWord& word : command.assignments) check_word(word, size);
    for (const ShellWord& word : command.words) check_word(word, size);
    for (const auto& redirection : command.redirections) {
      check_word(redirection.target, size);
      require(redirection.body_begin <= redirection.body_end && redirection.body_end <= size);
    }
  }
  std::size_t streamed = 0;
  // The callback returns true to ask for the next command. Each streamed command is matched by
  // position against the whole reading's, on span, word count, session_shell and background.
  const bool complete = block_bad_cmd_shell::for_each_shell_command(text, [&](const ShellCommand& command) {
    require(streamed < reading.commands.size());
    const ShellCommand& whole = reading.commands[streamed++];
    require(command.begin == whole.begin && command.end == whole.end && command.words.size() == whole.words.size());
    require(command.session_shell == whole.session_shell && command.background == whole.background);
    return true;
  });
  // The streaming walk must neither drop nor add commands, and must report the same completeness
  // as the whole reading.
  require(streamed == reading.commands.size() && complete == reading.complete);
  return 0;
}
