#include "vrel_hooks/vrel_hooks.hpp"

namespace vrel_hooks {

// PLACEHOLDER: declared-hook files are not read yet.
bool HookEntry::matches_tool(const std::optional<std::string_view>&) const { return true; }
tl::expected<HookEntry, std::string> parse_entry(const nlohmann::json&) {
  return tl::unexpected(std::string("not built yet"));
}
tl::expected<VrelHooks, std::string> parse(std::string_view) { return VrelHooks{}; }
std::optional<VrelHooks> discover(const std::string&) { return std::nullopt; }
void add_frontend_event(EventMap&, const std::string&, const nlohmann::json&) {}
std::optional<VrelHooks> from_frontend_settings(const std::string&) { return std::nullopt; }

}  // namespace vrel_hooks
