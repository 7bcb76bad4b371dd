// Text nested past the depth the hook reads: the rest is not screened, so a removal, a
// truncating write or a `find` that may stand in it is refused, naming the cap; harmless
// text nested as deep still passes. Both ways of nesting: `-c` scripts within `-c` scripts,
// and here-documents fed to shells within here-documents.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "support/e2e_case.hpp"

namespace {

using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;
using test_support::refusing;

const std::string kPastCap =
    "Blocked: the command nests shells, substitutions or here-documents more than 8 levels deep, past what the hook "
    "reads, and the part it cannot read may run a removal, a truncating write or `find`. Run the inner command "
    "directly, or split the command into several calls.";

// `inner` as the script of `levels` shells, each the `-c` script of the one around it.
std::string nested_c_scripts(std::string inner, int levels) {
  for (int k = 0; k < levels; ++k) {
    std::string quoted;
    for (const char c : inner) {
      if (c == '\\' || c == '"' || c == '$' || c == '`') quoted += '\\';
      quoted += c;
    }
    inner = "bash -c \"" + quoted + "\"";
  }
  return inner;
}

// `inner` fed to `levels` shells, each through a here-document of the one around it.
std::string nested_heredocs(const std::string& inner, int levels) {
  std::string text;
  for (int k = 0; k < levels; ++k) text += "bash <<E" + std::to_string(k) + "\n";
  text += inner + "\n";
  for (int k = levels - 1; k >= 0; --k) text += "E" + std::to_string(k) + "\n";
  return text;
}

// A case's name, kept for the whole run (cases hold names as plain texts).
const char* kept(std::string name) {
  static std::deque<std::string> names;
  return names.emplace_back(std::move(name)).c_str();
}

E2eCase denied(std::string name, const std::string& command) {
  return {.name = kept(std::move(name)),
          .payload = bash_payload(command, "{project}"),
          .exit_code = 2,
          .out = deny_line(kPastCap),
          .err = refusing(kPastCap),
          .log = {"nesting_cap_denied cap=8"}};
}

E2eCase passes(std::string name, const std::string& command) {
  return {.name = kept(std::move(name)),
          .payload = bash_payload(command, "{project}"),
          .exit_code = 0,
          .out = "",
          .err = "",
          .log = {"allowed"}};
}

std::vector<E2eCase> cases() {
  std::vector<E2eCase> all;
  for (const int levels : {10, 12}) {
    const std::string deep = std::to_string(levels);
    all.push_back(denied("c_scripts_" + deep + "_removal_denied", nested_c_scripts("rm -rf /usr", levels)));
    all.push_back(denied("c_scripts_" + deep + "_find_denied", nested_c_scripts("find / -delete", levels)));
    all.push_back(denied("c_scripts_" + deep + "_truncation_denied", nested_c_scripts("truncate -s 0 x", levels)));
    all.push_back(passes("c_scripts_" + deep + "_echo_passes", nested_c_scripts("echo formula", levels)));
    all.push_back(denied("heredocs_" + deep + "_removal_denied", nested_heredocs("rm -rf /usr", levels)));
    all.push_back(denied("heredocs_" + deep + "_dd_denied", nested_heredocs("dd if=/dev/zero of=x", levels)));
    all.push_back(passes("heredocs_" + deep + "_echo_passes", nested_heredocs("echo hi", levels)));
  }
  return all;
}

class NestingCap : public ::testing::TestWithParam<E2eCase> {};

TEST_P(NestingCap, Run) { test_support::check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(E2e, NestingCap, ::testing::ValuesIn(cases()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
