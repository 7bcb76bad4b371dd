#include "support/pid_namespace.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/sandbox.hpp"

extern char** environ;

namespace test_support {

namespace {

constexpr const char* kMarker = "VREL_TEST_OWN_PID_NAMESPACE";

std::string unshare_program() {
  for (const char* path : {"/usr/bin/unshare", "/bin/unshare"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

std::string self_executable() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

bool in_own_pid_namespace() {
  const char* marker = std::getenv(kMarker);
  // The marker alone is not enough: only the namespace's first process runs the body.
  return marker != nullptr && std::string(marker) == "1" && ::getpid() == 1;
}

void rerun_in_own_pid_namespace() {
  const std::string unshare = unshare_program();
  const std::string self = self_executable();
  if (unshare.empty() || self.empty()) GTEST_SKIP() << "no unshare here";
  // The rerun takes its one test from its command line: GoogleTest's own variables (a
  // filter, shards, an output file) would choose other tests or overwrite this run's report.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind(std::string(kMarker) + "=", 0) != 0 && entry.rfind("GTEST_", 0) != 0) env.push_back(entry);
  }
  const ProcessResult probe =
      run_process({unshare, "-p", "-f", "--mount-proc", "/bin/true"}, env, "", RunOptions::Stdin::Close, "/");
  if (probe.exit_code != 0) GTEST_SKIP() << "cannot make a PID namespace here: " << probe.err;

  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  env.push_back(std::string(kMarker) + "=1");
  const ProcessResult run = run_process({unshare, "-p", "-f", "--mount-proc", "--kill-child", self,
                                         "--gtest_filter=" + filter, "--gtest_also_run_disabled_tests"},
                                        env, "", RunOptions::Stdin::Close, "/");
  EXPECT_EQ(run.exit_code, 0) << "in its own PID namespace, " << filter << " failed:\n" << run.out << run.err;
  // A filter that matched nothing would pass silently.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
}

std::uint32_t dead_pid() {
  auto child = platform::spawn({VREL_TEST_CHILD_EXE, "exit", "0"}, {});
  if (!child) std::abort();
  const auto pid = static_cast<std::uint32_t>(child->pid());
  (void)child->wait(std::chrono::seconds(5));
  return pid;
}

}  // namespace test_support
