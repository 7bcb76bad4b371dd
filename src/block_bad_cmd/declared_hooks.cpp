#include "block_bad_cmd/declared_hooks.hpp"

#include <cstdlib>

namespace block_bad_cmd {

bool serves_declared_hooks(bool explicit_event) {
  return explicit_event || std::getenv("VREL_HOOK_DISPATCH") == nullptr;
}

// PLACEHOLDER: declared hooks are not read yet, so none refuses.
std::optional<DeclaredHookDenial> declared_hook_denial(std::string_view, const HookPayloadView&, std::string_view) {
  return std::nullopt;
}

}  // namespace block_bad_cmd
