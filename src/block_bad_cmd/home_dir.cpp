/*
 * Reads HOME, treating an unset or empty value as no home folder.
 */
#include "block_bad_cmd/home_dir.hpp"

#include <cstdlib>

namespace block_bad_cmd {

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  return std::string(home);
}

}  // namespace block_bad_cmd
