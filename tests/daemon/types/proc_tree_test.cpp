/*
 * Tests reading, writing and diagnostic rendering of ProcTreeSnapshot. Helpers wrap a rows
 * fragment in an otherwise complete snapshot object, and row_with leaves tier out so each case
 * either supplies it or tests its absence. The reader accepts keyed objects as well as positional
 * arrays, and a tier written either as a string or as a one-key object. A snapshot built in code
 * must survive a write and read unchanged.
 */
#include "daemon/types/proc_tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vrel_daemon::types {
namespace {

constexpr const char* kSummary = R"({"process_count":1,"originator_count":1,"total_cpu_pct":2.5,"total_rss_bytes":10})";

// Gives every required row key except tier. `extra` is spliced in before the closing brace, so it
// must start with a comma or be empty.
std::string row_with(const std::string& extra) {
  return R"({"pid":5,"originator":"vrel","cpu_pct":5,"cpu_ewma_pct":12.5,"rss_bytes":1,"age_secs":2,"command":"sh -c x","depth":0)" +
         extra + "}";
}

std::string snapshot_with_rows(const std::string& rows) {
  return R"({"schema_version":1,"sampled_at_ms":2,"sample_age_ms":3,"sampler_pid":4,"interval_ms":5,"rows":[)" + rows +
         "],\"summary\":" + kSummary + "}";
}

TEST(ProcTreeSnapshot, ReadsRowsWithDefaults) {
  // ppid is given as null and "x" is an unknown key; both are accepted.
  const auto s = parse_proc_tree_snapshot(snapshot_with_rows(row_with(R"(,"tier":"frozen","ppid":null,"x":[1])")));
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->rows.size(), 1U);
  const ProcRow& row = s->rows[0];
  // live and exited_at_ms are missing from the row, so they take their defaults of true and
  // absent.
  EXPECT_TRUE(row.live);
  EXPECT_FALSE(row.ppid);
  EXPECT_FALSE(row.exited_at_ms);
  EXPECT_EQ(row.tier, ProcTier::Frozen);
  // The integer 5 in the text reads as the float 5.0.
  EXPECT_EQ(row.cpu_pct, 5.0F);
  EXPECT_EQ(row.cpu_ewma_pct, 12.5F);
  EXPECT_EQ(s->summary.total_cpu_pct, 2.5F);
  // An empty rows array is a valid snapshot.
  EXPECT_TRUE(parse_proc_tree_snapshot(snapshot_with_rows("")));
}

TEST(ProcTreeSnapshot, RefusesByTheRules) {
  // The cases are refused for, in order: no summary, no tier, a tier in capitals, a duplicate key,
  // a null originator, cpu_pct as a string, a negative depth, rss_bytes one past the 64-bit
  // maximum, live as null, and rows as an object.
  const std::string cases[] = {
      R"({"schema_version":1,"sampled_at_ms":2,"sample_age_ms":3,"sampler_pid":4,"interval_ms":5,"rows":[]})",
      snapshot_with_rows(row_with("")),  // no tier
      snapshot_with_rows(row_with(R"(,"tier":"HOT")")),
      snapshot_with_rows(row_with(R"(,"tier":"hot","originator":null)")),  // also a duplicate
      snapshot_with_rows(R"({"pid":5,"originator":null,"cpu_pct":5,"cpu_ewma_pct":1,"rss_bytes":1,"age_secs":2,"command":"c","depth":0,"tier":"hot"})"),
      snapshot_with_rows(R"({"pid":5,"originator":"o","cpu_pct":"5","cpu_ewma_pct":1,"rss_bytes":1,"age_secs":2,"command":"c","depth":0,"tier":"hot"})"),
      snapshot_with_rows(R"({"pid":5,"originator":"o","cpu_pct":5,"cpu_ewma_pct":1,"rss_bytes":1,"age_secs":2,"command":"c","depth":-1,"tier":"hot"})"),
      snapshot_with_rows(R"({"pid":5,"originator":"o","cpu_pct":5,"cpu_ewma_pct":1,"rss_bytes":18446744073709551616,"age_secs":2,"command":"c","depth":0,"tier":"hot"})"),
      snapshot_with_rows(row_with(R"(,"tier":"hot","live":null)")),
      R"({"schema_version":1,"sampled_at_ms":2,"sample_age_ms":3,"sampler_pid":4,"interval_ms":5,"rows":{},"summary":{}})",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_proc_tree_snapshot(text)) << text;
}

TEST(ProcTreeSnapshot, ArrayFormsAndTierObject) {
  // A row as an array of 13 positions in field order, ending with the tier. The tier is given as
  // the object {"warm":null} instead of a string, and live is left off and defaults to true.
  const std::string row = R"([5,null,"o",null,null,null,1,2,3,4,"c",0,{"warm":null}])";
  // A snapshot as an array: the five header numbers, the rows array, and the summary as four
  // positions (process_count, originator_count, total_cpu_pct, total_rss_bytes).
  const auto s = parse_proc_tree_snapshot("[1,2,3,4,5,[" + row + "],[1,1,0.5,9]]");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->rows.at(0).tier, ProcTier::Warm);
  EXPECT_TRUE(s->rows.at(0).live);
  // The same row without its tier position is refused, as is a summary of only three positions.
  EXPECT_FALSE(parse_proc_tree_snapshot("[1,2,3,4,5,[[5,null,\"o\",null,null,null,1,2,3,4,\"c\",0]],[1,1,0.5,9]]"));
  EXPECT_FALSE(parse_proc_tree_snapshot("[1,2,3,4,5,[],[1,1,0.5]]"));
}

TEST(ProcTreeSnapshot, RoundTripsAndRenders) {
  ProcTreeSnapshot s;
  s.schema_version = 1;
  s.rows.push_back(ProcRow{.pid = 9, .ppid = 1, .originator = "o\"x", .cpu_pct = 0.1F, .tier = ProcTier::Cold, .live = false,
                           .exited_at_ms = 77});
  s.summary.total_cpu_pct = 3;
  const std::string text = json_record::dump_compact(to_json(s));
  const auto back = parse_proc_tree_snapshot(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  // Diagnostics render optional values as Some(...) or None, and floats always with a decimal
  // point (3 becomes 3.0).
  EXPECT_EQ(diagnostic(s.summary), "ProcTreeSummary { process_count: 0, originator_count: 0, total_cpu_pct: 3.0, total_rss_bytes: 0 }");
  EXPECT_NE(diagnostic(s).find("ProcRow { pid: 9, ppid: Some(1), originator: \"o\\\"x\", originator_pid: None"), std::string::npos)
      << diagnostic(s);
  EXPECT_NE(diagnostic(s).find("tier: Cold, live: false, exited_at_ms: Some(77) }"), std::string::npos) << diagnostic(s);
}

}  // namespace
}  // namespace vrel_daemon::types
