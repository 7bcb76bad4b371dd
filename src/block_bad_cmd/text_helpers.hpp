#pragma once
// The shell toolkit's here-document, substitution and parenthesis helpers under the names
// the evaluator, the driver and the rules use.

#include "block_bad_cmd_shell/text_helpers.hpp"

namespace block_bad_cmd {

using block_bad_cmd_shell::extract_paren_balanced;
using block_bad_cmd_shell::find_heredoc_delimiter;
using block_bad_cmd_shell::find_heredoc_operator;
using block_bad_cmd_shell::has_heredoc_body;
using block_bad_cmd_shell::HeredocBody;
using block_bad_cmd_shell::HeredocScan;
using block_bad_cmd_shell::mask_heredoc_bodies_and_comments;
using block_bad_cmd_shell::scan_command_substitution_views;
using block_bad_cmd_shell::scan_command_substitutions;
using block_bad_cmd_shell::scan_heredocs;
using block_bad_cmd_shell::strip_heredoc_bodies;

}  // namespace block_bad_cmd
