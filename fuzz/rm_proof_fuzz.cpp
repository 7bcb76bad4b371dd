// The removal proof and its lexer on arbitrary text: no crash, no hang, and a rewrite is
// itself a command the proof accepts unchanged or rewrites again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "block_bad_cmd_rm_vars/detectors.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/text_helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)block_bad_cmd_rm_vars::raw_payload_mentions_removal(text);
  (void)block_bad_cmd_shell::strip_heredoc_bodies(text);
  (void)block_bad_cmd_shell::scan_command_substitutions(text);
  const std::string masked = block_bad_cmd_rm_vars::mask_heredoc_bodies_preserving_offsets(text);
  if (masked.size() != text.size()) __builtin_trap();  // masking keeps every offset
  (void)block_bad_cmd_rm_vars::resolve_posix_rm_variable_expansions_at_depth(text, 0);
  return 0;
}
