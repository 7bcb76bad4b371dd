#pragma once
// The decision value and the notes on standard error under the names the road uses (the io
// module owns them and is the one place that prints a decision).

#include "block_bad_cmd_io/decision.hpp"

namespace block_bad_cmd {

using block_bad_cmd_io::Decision;
using block_bad_cmd_io::note;

}  // namespace block_bad_cmd
