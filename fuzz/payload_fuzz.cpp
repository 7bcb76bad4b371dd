// The payload road up to the view: decoding, bounded JSON parsing, the payload view and
// the decision JSON never crash on any bytes; the JSON reader and the general parser
// read every text alike.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "block_bad_cmd/payload.hpp"
#include "block_bad_cmd_io/io.hpp"
#include "block_bad_cmd_io/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text =
      block_bad_cmd_io::decode_stdin(std::string_view(reinterpret_cast<const char*>(data), size));
  auto parsed = block_bad_cmd::parse_json_text(text);
  // The plain reader and the general parser read every text alike.
  const auto general = block_bad_cmd_io::parse_json_text_by_general_parser(text);
  if (parsed.has_value() != general.has_value()) __builtin_trap();
  if (parsed ? *parsed != *general || parsed->dump() != general->dump() : parsed.error() != general.error()) {
    __builtin_trap();
  }
  if (!parsed) return 0;
  auto view = block_bad_cmd::parse_payload_value(*parsed, "/tmp");
  if (!view) return 0;
  (void)block_bad_cmd::compact_json(block_bad_cmd::deny_json(view->command));
  if (view->tool_input) {
    block_bad_cmd::Json updated = *view->tool_input;
    if (updated.is_object()) updated["command"] = view->command;
    (void)block_bad_cmd::compact_json(block_bad_cmd::allow_with_updated_input_json(updated));
  }
  return 0;
}
