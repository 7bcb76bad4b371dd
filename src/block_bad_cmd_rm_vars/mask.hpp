#pragma once
// Masking shared by its entry point and the proof, which scans a command's here-documents
// once for both the mask and its own look at their bodies.

#include <string>

#include "block_bad_cmd_shell/text_helpers.hpp"

namespace block_bad_cmd_rm_vars {

// Blanks, byte for byte, the here-document bodies (terminator lines included) and the
// comments that `scan` found in `text`; line breaks stay.
void blank_heredocs_and_comments(std::string& text, const block_bad_cmd_shell::HeredocScan& scan);

}  // namespace block_bad_cmd_rm_vars
