/*
 * Tests the JSON encoding of GcOp requests and the decoding of GcReply replies. to_json_text
 * writes each operation with the gc_op tag first and then every field, writing null for absent
 * ones. parse_gc_reply accepts a tagged object or a tag-first array, fills defaults for some
 * fields and ignores unknown keys. It refuses duplicates, wrong types and out-of-range numbers
 * with messages that name the problem. diagnostic renders a reply in a debug style the tests use
 * to compare decoded values.
 */
#include "daemon/types/gc.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vrel_daemon::types {
namespace {

TEST(GcOp, EveryOperationWritesTagFirstAndEveryKey) {
  struct Case {
    GcOp op;
    const char* json;
  };
  // After the tag, fields follow each operation's declaration order. An unset kind on List or
  // Purge is written as null, while ListRepoVisits writes the tag alone.
  const Case cases[] = {
      {{GcOp::Watch{"worktree", "/w", std::nullopt}}, R"({"gc_op":"watch","kind":"worktree","watch_dir":"/w","repo_root":null})"},
      {{GcOp::List{}}, R"({"gc_op":"list","kind":null})"},
      {{GcOp::List{"worktree"}}, R"({"gc_op":"list","kind":"worktree"})"},
      {{GcOp::Purge{"7d", std::nullopt, true}}, R"({"gc_op":"purge","duration":"7d","kind":null,"dry_run":true})"},
      {{GcOp::Reconcile{"/r"}}, R"({"gc_op":"reconcile","repo_root":"/r"})"},
      {{GcOp::Insert{"worktree", "/src/app-wt", "/src/app", std::nullopt, std::nullopt, 1700000000}},
       R"({"gc_op":"insert","kind":"worktree","path":"/src/app-wt","repo_root":"/src/app","branch":null,"agent_id":null,"created_unix":1700000000})"},
      {{GcOp::Insert{"sibling-clone", "/src/lib", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
       R"({"gc_op":"insert","kind":"sibling-clone","path":"/src/lib","repo_root":null,"branch":null,"agent_id":null,"created_unix":null})"},
      {{GcOp::Insert{"worktree", "/a", std::nullopt, "b", "c", -5}},
       R"({"gc_op":"insert","kind":"worktree","path":"/a","repo_root":null,"branch":"b","agent_id":"c","created_unix":-5})"},
      {{GcOp::RecordRepoVisit{"/r", "/r/sub", 9}}, R"({"gc_op":"record_repo_visit","repo_root":"/r","cwd":"/r/sub","now_unix":9})"},
      {{GcOp::ListRepoVisits{}}, R"({"gc_op":"list_repo_visits"})"},
      {{GcOp::DeleteById{-1}}, R"({"gc_op":"delete_by_id","id":-1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(c.op), c.json);
}

TEST(GcOp, TextsAreEscaped) {
  const GcOp op{GcOp::Insert{"worktree", "/a\"b\\c\td\x01\x7f\xc3\xa9", std::nullopt, std::nullopt, std::nullopt, 0}};
  EXPECT_EQ(to_json_text(op),
            "{\"gc_op\":\"insert\",\"kind\":\"worktree\",\"path\":\"/a\\\"b\\\\c\\td\\u0001\x7f\xc3\xa9\","
            "\"repo_root\":null,\"branch\":null,\"agent_id\":null,\"created_unix\":0}");
}

// A row with most optional fields set, so round trips and diagnostic cover them.
ListRow sample_row() {
  ListRow row;
  row.id = 7;
  row.kind = "worktree";
  row.path = "/p";
  row.repo_root = "/r";
  row.created_unix = -3;
  row.live_locked = true;
  row.state = "kept";
  row.reason = "live";
  row.reclaimable = false;
  row.evaluated_unix = 11;
  return row;
}

TEST(GcReply, EveryReplyRoundTrips) {
  const GcReply replies[] = {
      {GcReply::WatchOk{}},
      {GcReply::ListOk{}},
      {GcReply::ListOk{{sample_row(), ListRow{.id = 1, .kind = "k", .path = "p"}}}},
      {GcReply::PurgeOk{1, 18446744073709551615ULL}},
      {GcReply::PurgeStarted{2, 3}},
      {GcReply::ReconcileOk{4}},
      {GcReply::InsertOk{true}},
      {GcReply::InsertOk{false}},
      {GcReply::RepoVisitOk{}},
      {GcReply::RepoVisitsOk{{{"/r", -1, 5, "/r/x"}}}},
      {GcReply::Error{"boom \"quoted\""}},
  };
  for (const auto& reply : replies) {
    // Encodes, decodes, compares by diagnostic, then re-encodes to the same text, which also shows
    // that field order is stable.
    const std::string text = json_record::dump_compact(to_json(reply));
    const auto decoded = parse_gc_reply(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_EQ(diagnostic(*decoded), diagnostic(reply)) << text;
    EXPECT_EQ(json_record::dump_compact(to_json(*decoded)), text);
  }
}

struct ReplyCase {
  const char* json;
  const char* diagnostic;  // nullptr: refused
  // Text the error message must contain; an empty fragment matches any error.
  const char* error_fragment = "";
};

TEST(GcReply, DecodesByTheReadingRules) {
  // A missing inserted defaults to false, but an explicit null is refused. Key order and unknown
  // keys, even repeated ones, do not matter, while a repeated known key is refused. Arrays give
  // the tag then fields in order, may leave off a trailing optional field, and refuse extra
  // elements. reconcile_ok reads inserted as an unsigned count, so a boolean, a float or 2^64 is
  // refused.
  const ReplyCase cases[] = {
      {R"({"gc_op":"insert_ok"})", "InsertOk { inserted: false }"},
      {R"({"inserted":true,"gc_op":"insert_ok"})", "InsertOk { inserted: true }"},
      {R"({"gc_op":"insert_ok","inserted":true,"extra":[1,{"a":null}]})", "InsertOk { inserted: true }"},
      {R"({"gc_op":"watch_ok","x":1,"x":[],"y":{"z":false}})", "WatchOk"},
      {R"({"gc_op":"repo_visit_ok","rows":"anything"})", "RepoVisitOk"},
      {R"({"gc_op":"list_ok","rows":[]})", "ListOk { rows: [] }"},
      {R"({"gc_op":"purge_ok","removed":1,"skipped":0})", "PurgeOk { removed: 1, skipped: 0 }"},
      {R"({"gc_op":"error","message":"no"})", "Error { message: \"no\" }"},
      {R"(["insert_ok",true])", "InsertOk { inserted: true }"},
      {R"(["insert_ok"])", "InsertOk { inserted: false }"},
      {R"(["watch_ok"])", "WatchOk"},
      {R"(["purge_started",1,2])", "PurgeStarted { dispatched: 1, skipped: 2 }"},
      {R"({"gc_op":"purge_ok","removed":1})", nullptr, "missing field `skipped`"},
      {R"({"gc_op":"purge_ok","removed":-1,"skipped":0})", nullptr, "-1"},
      {R"({"gc_op":"purge_ok","removed":1,"removed":1,"skipped":0})", nullptr, "duplicate field `removed`"},
      {R"({"gc_op":"reconcile_ok","inserted":true})", nullptr, "boolean"},
      {R"({"gc_op":"reconcile_ok","inserted":1.0})", nullptr, "floating point"},
      {R"({"gc_op":"reconcile_ok","inserted":18446744073709551616})", nullptr, "u64"},
      {R"({"gc_op":"insert_ok","inserted":null})", nullptr, "null"},
      {R"({"gc_op":"bogus"})", nullptr, "`insert_ok`"},
      {R"({"gc_op":"insert_ok","gc_op":"insert_ok"})", nullptr, "duplicate field `gc_op`"},
      {R"({"inserted":true})", nullptr, "missing field `gc_op`"},
      {R"({"gc_op":5})", nullptr, "integer"},
      {R"("insert_ok")", nullptr, "tagged"},
      {R"(["watch_ok",1])", nullptr, "invalid length"},
      {R"(["insert_ok",true,1])", nullptr, "trailing"},
      {R"(["purge_ok",1])", nullptr, "invalid length"},
      {R"({"gc_op":"error"})", nullptr, "missing field `message`"},
      {R"({"gc_op":"list_ok","rows":{}})", nullptr, "sequence"},
      {R"({"gc_op":"insert_ok"} x)", nullptr, "parse error"},
  };
  for (const auto& c : cases) {
    const auto reply = parse_gc_reply(c.json);
    if (c.diagnostic != nullptr) {
      ASSERT_TRUE(reply) << c.json << ": " << reply.error();
      EXPECT_EQ(diagnostic(*reply), c.diagnostic) << c.json;
    } else {
      ASSERT_FALSE(reply) << c.json;
      EXPECT_NE(reply.error().find(c.error_fragment), std::string::npos) << c.json << ": " << reply.error();
    }
  }
}

TEST(GcReply, UnknownNameListsTheNineReplies) {
  // "inserted" resembles insert_ok but is no reply name; the error quotes it and lists all nine
  // accepted names in backticks.
  const auto reply = parse_gc_reply(R"({"gc_op":"inserted"})");
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("\"inserted\""), std::string::npos) << reply.error();
  for (const char* name : {"watch_ok", "list_ok", "purge_ok", "purge_started", "reconcile_ok", "insert_ok",
                           "repo_visit_ok", "repo_visits_ok", "error"}) {
    EXPECT_NE(reply.error().find("`" + std::string(name) + "`"), std::string::npos) << name;
  }
}

TEST(ListRow, DefaultsAndStrictness) {
  // Only id, kind, path, created_unix and live_locked are required; state defaults to
  // "reclaimable", reclaimable to true, and unknown keys are ignored.
  const auto minimal =
      parse_gc_reply(R"({"gc_op":"list_ok","rows":[{"id":1,"kind":"k","path":"p","created_unix":2,"live_locked":false,"other":{}}]})");
  ASSERT_TRUE(minimal) << minimal.error();
  const auto& row = std::get<GcReply::ListOk>(minimal->value).rows.at(0);
  EXPECT_EQ(row.state, "reclaimable");
  EXPECT_EQ(row.state, default_state());
  EXPECT_TRUE(row.reclaimable);
  EXPECT_FALSE(row.repo_root);
  EXPECT_FALSE(row.evaluated_unix);

  // Refused in turn: a float id, a missing live_locked, a null state, a short array row, a
  // negative run_count, and a visit without last_cwd.
  const char* refused[] = {
      R"({"gc_op":"list_ok","rows":[{"id":1.0,"kind":"k","path":"p","created_unix":2,"live_locked":false}]})",
      R"({"gc_op":"list_ok","rows":[{"id":1,"kind":"k","path":"p","created_unix":2}]})",
      R"({"gc_op":"list_ok","rows":[{"id":1,"kind":"k","path":"p","created_unix":2,"live_locked":false,"state":null}]})",
      R"({"gc_op":"list_ok","rows":[[1,"k","p",2,false]]})",  // repo_root, branch, agent_id must be given
      R"({"gc_op":"repo_visits_ok","rows":[{"repo_root":"/r","last_visited_unix":1,"run_count":-1,"last_cwd":"/r"}]})",
      R"({"gc_op":"repo_visits_ok","rows":[{"repo_root":"/r","last_visited_unix":1,"run_count":1}]})",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_gc_reply(text)) << text;

  // An eight-element array row with its three optional texts given as null is accepted, and state
  // still takes its default.
  const auto array = parse_gc_reply(R"({"gc_op":"list_ok","rows":[[1,"k","p",null,null,null,2,true]]})");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(std::get<GcReply::ListOk>(array->value).rows.at(0).state, "reclaimable");
}

TEST(GcReply, DiagnosticShowsRowsInFull) {
  const GcReply reply{GcReply::ListOk{{sample_row()}}};
  // Texts are quoted, optional fields show as Some(...) or None, and fields appear in declaration
  // order.
  EXPECT_EQ(diagnostic(reply),
            "ListOk { rows: [ListRow { id: 7, kind: \"worktree\", path: \"/p\", repo_root: Some(\"/r\"), branch: None, "
            "agent_id: None, created_unix: -3, live_locked: true, state: \"kept\", reason: Some(\"live\"), "
            "reclaimable: false, evaluated_unix: Some(11) }] }");
  EXPECT_EQ(diagnostic(GcReply{GcReply::RepoVisitsOk{{{"/r", 1, 2, "/c"}}}}),
            "RepoVisitsOk { rows: [RepoVisit { repo_root: \"/r\", last_visited_unix: 1, run_count: 2, last_cwd: \"/c\" }] }");
}

}  // namespace
}  // namespace vrel_daemon::types
