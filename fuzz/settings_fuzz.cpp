// A settings layer from arbitrary bytes: strict decoding, rule parsing, pattern
// compilation and resolution never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "repo_vrel_config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto layer = repo_vrel_config::parse_raw_repo_vrel_config(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!layer) return 0;
  (void)repo_vrel_config::resolve(repo_vrel_config::merge(*layer, *layer));
  return 0;
}
