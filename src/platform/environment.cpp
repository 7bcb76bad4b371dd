/*
 * Looks up one environment variable with getenv, giving none when it is unset.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace platform {

std::optional<std::string_view> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace platform
