/*
 * Reads RepoVisit rows through json_record::parse_with with read_repo_visit, from a keyed object
 * or a four-element array. The cases pin the integer widths at their ends, the rule that every
 * field is present and exactly typed, and the error text of the first fault. diagnostic renders a
 * row with each field named and texts escaped.
 */
#include "gc/registry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using gc::registry::RepoVisit;

// Parse failures come back as the error text in the Result, which the refusal cases compare whole.
json_record::Result<RepoVisit> read_visit(const std::string& text) {
  return json_record::parse_with(text, gc::registry::read_repo_visit);
}

// Timestamps span the full signed 64-bit range and counts the full unsigned range; unknown keys
// are skipped even with nested values, and empty strings are accepted.
TEST(RepoVisitRow, ReadsEitherFormToTheWidthsEnds) {
  const struct {
    const char* json;
    RepoVisit visit;
  } cases[] = {
      {R"({"repo_root":"/r","last_visited_unix":1700000000,"run_count":3,"last_cwd":"/r/sub"})",
       {"/r", 1700000000, 3, "/r/sub"}},
      // Any order; keys that are not fields are skipped whatever they hold.
      {R"({"last_cwd":"/c","run_count":0,"later":{"a":[null]},"repo_root":"/r","last_visited_unix":-1})",
       {"/r", -1, 0, "/c"}},
      {R"({"repo_root":"","last_visited_unix":-9223372036854775808,"run_count":18446744073709551615,"last_cwd":""})",
       {"", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), ""}},
      {R"({"repo_root":"/r","last_visited_unix":9223372036854775807,"run_count":1,"last_cwd":"/r"})",
       {"/r", std::numeric_limits<std::int64_t>::max(), 1, "/r"}},
      {R"(["/r",5,6,"/r/x"])", {"/r", 5, 6, "/r/x"}},
  };
  for (const auto& c : cases) {
    const auto visit = read_visit(c.json);
    ASSERT_TRUE(visit) << c.json << ": " << visit.error();
    EXPECT_EQ(*visit, c.visit) << c.json;
  }
}

// Every field is required and typed exactly; the first fault is the error.
TEST(RepoVisitRow, RefusesMalformedRows) {
  // One past u64 max is reported as a floating point, while one past i64 max stays an integer;
  // `1e3` is refused as a float type even though its value is whole.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"last_visited_unix":1,"run_count":1,"last_cwd":"/c"})", "missing field `repo_root`"},
      {R"({"repo_root":"/r","run_count":1,"last_cwd":"/c"})", "missing field `last_visited_unix`"},
      {R"({"repo_root":"/r","last_visited_unix":1,"last_cwd":"/c"})", "missing field `run_count`"},
      {R"({"repo_root":"/r","last_visited_unix":1,"run_count":1})", "missing field `last_cwd`"},
      {R"({"repo_root":"/r","last_visited_unix":1,"run_count":-1,"last_cwd":"/c"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"repo_root":"/r","last_visited_unix":1,"run_count":18446744073709551616,"last_cwd":"/c"})",
       "invalid value: floating point `18446744073709551616`, expected u64"},
      {R"({"repo_root":"/r","last_visited_unix":9223372036854775808,"run_count":1,"last_cwd":"/c"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"repo_root":"/r","last_visited_unix":1e3,"run_count":1,"last_cwd":"/c"})",
       "invalid type: floating point `1e3`, expected i64"},
      {R"({"repo_root":"/r","last_visited_unix":"1","run_count":1,"last_cwd":"/c"})",
       "invalid type: string \"1\", expected i64"},
      {R"({"repo_root":null,"last_visited_unix":1,"run_count":1,"last_cwd":"/c"})",
       "invalid type: null, expected a string"},
      {R"({"repo_root":"/r","repo_root":"/r","last_visited_unix":1,"run_count":1,"last_cwd":"/c"})",
       "duplicate field `repo_root`"},
      {R"(["/r",1,1])", "invalid length 3, expected struct RepoVisit with 4 elements"},
      {R"(["/r",1,1,"/c",null])", "trailing values: 5 given, struct RepoVisit has 4 fields"},
      {R"("/r")", "invalid type: string \"/r\", expected struct RepoVisit"},
  };
  // The array form must have exactly four elements: three is a length error, five a
  // trailing-values error.
  for (const auto& c : cases) {
    const auto visit = read_visit(c.json);
    ASSERT_FALSE(visit) << c.json;
    EXPECT_EQ(visit.error(), c.error) << c.json;
  }
}

TEST(RepoVisitRow, DiagnosticShowsEveryFieldWithTextsEscaped) {
  EXPECT_EQ(gc::registry::diagnostic(RepoVisit{"/r \"q\"", -7, 18446744073709551615ULL, "a\\b\n\x01"}),
            "RepoVisit { repo_root: \"/r \\\"q\\\"\", last_visited_unix: -7, run_count: 18446744073709551615, "
            "last_cwd: \"a\\\\b\\n\\u{1}\" }");
}

}  // namespace
