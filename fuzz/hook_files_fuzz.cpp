// Declared-hook files and the legacy settings from arbitrary bytes: `hooks.json` parsing,
// frontend events, tool matching and the TOML conversion never crash. (The readers note
// what they skip on standard error.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "block_bad_cmd/payload.hpp"
#include "vrel_hooks/vrel_hooks.hpp"
#include "vrel_settings/vrel_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto hooks = vrel_hooks::parse(text)) {
    for (const auto& [event, entries] : hooks->events) {
      for (const auto& entry : entries) (void)entry.matches_tool(event);
    }
  }
  if (auto value = block_bad_cmd::parse_json_text(text)) {
    vrel_hooks::EventMap events;
    vrel_hooks::add_frontend_event(events, "PreToolUse", *value);
    for (const auto& entry : events["PreToolUse"]) (void)entry.matches_tool("Bash");
  }
  (void)vrel_settings::convert_legacy_toml("/h/.vrel/settings.toml", text);
  return 0;
}
