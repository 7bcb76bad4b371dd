#pragma once
// Points the hook log at a home folder for one scope (as the road does with the HOME it
// read) and leaves it pointing nowhere after.

#include <optional>
#include <string>

#include "block_bad_cmd_io/io.hpp"

namespace test_support {

class ScopedLogHome {
 public:
  explicit ScopedLogHome(std::string home) { block_bad_cmd_io::set_log_home(std::move(home)); }
  ~ScopedLogHome() { block_bad_cmd_io::set_log_home(std::nullopt); }
  ScopedLogHome(const ScopedLogHome&) = delete;
  ScopedLogHome& operator=(const ScopedLogHome&) = delete;
};

}  // namespace test_support
