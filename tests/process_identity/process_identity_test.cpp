/*
 * Checks the JSON and diagnostic renderings of ProcessIdentity for zero, typical and largest
 * values. Both list pid before start_time, and the largest values print as plain unsigned
 * decimals.
 */
#include "process_identity/process_identity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using process_identity::ProcessIdentity;

TEST(ProcessIdentityRecord, WritesPidThenStartTimeAndRendersBoth) {
  const struct {
    ProcessIdentity identity;
    const char* json;
    const char* diagnostic;
  } cases[] = {
      // An unknown start time is 0 and is written like any other.
      {{}, R"({"pid":0,"start_time":0})", "ProcessIdentity { pid: 0, start_time: 0 }"},
      {{4242, 1700000000}, R"({"pid":4242,"start_time":1700000000})",
       "ProcessIdentity { pid: 4242, start_time: 1700000000 }"},
      {{4294967295U, 18446744073709551615ULL}, R"({"pid":4294967295,"start_time":18446744073709551615})",
       "ProcessIdentity { pid: 4294967295, start_time: 18446744073709551615 }"},
  };
  for (const auto& c : cases) {
    // The compact dump writes no spaces.
    EXPECT_EQ(json_record::dump_compact(process_identity::to_json(c.identity)), c.json);
    EXPECT_EQ(process_identity::diagnostic(c.identity), c.diagnostic);
  }
}

}  // namespace
