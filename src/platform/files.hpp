#pragma once
// Facts about open files.

#include <optional>
#include <string>

namespace platform {

// The canonical absolute path of the file open on `fd` (links resolved), as the system
// keeps it; none where the system cannot say, or for a file removed since it was opened.
[[nodiscard]] std::optional<std::string> path_of_open_file(int fd);

}  // namespace platform
