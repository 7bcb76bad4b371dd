#pragma once
// Tests that could signal a process they did not start run as the first process of a PID
// namespace of their own (`unshare -p -f --mount-proc`): whatever goes wrong, no process
// of the machine outside it can be reached.
//
//   TEST(Suite, Name) {
//     VREL_IN_OWN_PID_NAMESPACE();
//     ...   // runs only inside the namespace
//   }

#include <cstdint>

namespace test_support {

// Whether this process is a test run started by `rerun_in_own_pid_namespace`.
[[nodiscard]] bool in_own_pid_namespace();

// Runs the current test again, alone, inside a new PID namespace, and fails this test
// when that run fails. Skips the test when no namespace can be made here.
void rerun_in_own_pid_namespace();

// The id of a process of this test's that has ended and been reaped: no process has it
// until the kernel hands it out again.
[[nodiscard]] std::uint32_t dead_pid();

}  // namespace test_support

#define VREL_IN_OWN_PID_NAMESPACE()                 \
  do {                                              \
    if (!::test_support::in_own_pid_namespace()) {  \
      ::test_support::rerun_in_own_pid_namespace(); \
      return;                                       \
    }                                               \
  } while (false)
