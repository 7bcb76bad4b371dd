#pragma once
// The three ways the road speaks: a decision on standard output, a note on standard
// error, and the hook log.

#include <string_view>

#include "block_bad_cmd/json.hpp"

namespace block_bad_cmd {

// Prints the compact decision JSON followed by a line feed.
void print_decision(const Json& decision);
// Prints text exactly as given.
void print_raw(std::string_view text);
// Writes the text followed by a line feed to standard error.
void note(std::string_view text);

}  // namespace block_bad_cmd
