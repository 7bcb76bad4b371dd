/*
 * Gives the here-document, substitution and parenthesis helpers bodies that find nothing: scans
 * come back empty, lookups return no value, and stripping hands the text back unchanged.
 */
#include "block_bad_cmd/text_helpers.hpp"

namespace block_bad_cmd {

// PLACEHOLDER until the helpers land.
HeredocScan scan_heredocs(std::string_view) { return {}; }
std::string strip_heredoc_bodies(std::string_view text) { return std::string(text); }
std::optional<HeredocOperator> find_heredoc_operator(std::string_view) { return std::nullopt; }
std::optional<std::string> find_heredoc_delimiter(std::string_view) { return std::nullopt; }
std::vector<std::string> scan_command_substitutions(std::string_view) { return {}; }
std::optional<ParenBalanced> extract_paren_balanced(std::string_view, std::size_t) { return std::nullopt; }

}  // namespace block_bad_cmd
