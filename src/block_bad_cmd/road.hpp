#pragma once
// The executable's entry and the road of one hook event.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "block_bad_cmd/environment.hpp"

namespace block_bad_cmd {

struct HookEventArg {
  std::string event = "PreToolUse";
  bool explicit_event = false;  // true when the name came from the command line
};

// Reads --event=<name> or --event <name> (first non-empty value wins).
[[nodiscard]] HookEventArg parse_event_args(const std::vector<std::string>& args);

// Before anything is allocated, from the arguments after the program name: tells the answer
// to an internal failure which event this run serves (block_bad_cmd_io/failure.hpp).
void prepare_failure_answer(std::span<char* const> args) noexcept;

// The exit status (0 or 2) of one run; `args` are the arguments after the program name.
[[nodiscard]] int run(const std::vector<std::string>& args);

[[nodiscard]] int run_for_event(const HookEventArg& event);

}  // namespace block_bad_cmd
