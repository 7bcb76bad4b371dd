#pragma once
// A process id with its start time: together they name one process even after the id is
// reused. Identifies the daemon and the clients in the lease and shutdown requests.

#include <cstdint>
#include <string>

#include "json_record/record.hpp"

namespace process_identity {

struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;  // whole seconds since 1970-01-01 UTC; 0 when unknown

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// {"pid":…,"start_time":…}
[[nodiscard]] json_record::Json to_json(const ProcessIdentity& identity);
[[nodiscard]] std::string diagnostic(const ProcessIdentity& identity);

}  // namespace process_identity
