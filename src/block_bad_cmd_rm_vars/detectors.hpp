#pragma once

#include <string_view>

namespace block_bad_cmd_rm_vars {

// Whether the raw (possibly unparsable) payload text names a removal.
[[nodiscard]] bool raw_payload_mentions_removal(std::string_view raw);

}  // namespace block_bad_cmd_rm_vars
