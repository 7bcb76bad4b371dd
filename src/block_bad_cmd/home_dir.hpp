#pragma once
// The home folder under the name the hook's parts use (the platform layer reads it).

#include "platform/user.hpp"

namespace block_bad_cmd {

using platform::home_dir;

}  // namespace block_bad_cmd
