/*
 * Tests SessionSnapshot and CtrlCProfile: JSON reading, pretty writing, and diagnostic rendering.
 * kMinimal holds just the five keys the reader requires; every other field takes its default.
 * full_snapshot sets every field, using boundary values, for round trips. The reader takes objects
 * with unknown keys or positional arrays, and the writer emits every key in fixed order except
 * ctrl_c, which it leaves out when absent.
 */
#include "daemon/types/session.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vrel_daemon::types {
namespace {

constexpr const char* kMinimal = R"({"id":"s1","kind":"pty","daemon_pid":1,"worker_pid":2,"worker_port":3})";

SessionSnapshot full_snapshot() {
  SessionSnapshot s;
  s.id = "abc";
  s.kind = SessionKind::Pty;
  s.backend = "claude";
  s.launch_mode = "pty";
  s.repo_root = "/r";
  s.command = {"vrel", "run", "x y"};
  s.cwd = "/r/w";
  // The quote exercises escaping in the pretty writer.
  s.name = "n\"ame";
  s.created_at = 100;
  s.detachable = true;
  s.background = true;
  s.attachable = false;
  s.repeat_interval_secs = 60;
  s.repeat_next_run_at = 160;
  s.repeat_running = true;
  s.daemon_pid = 10;
  s.worker_pid = 11;
  // 65535 is the 16-bit maximum for the port; 65536 is refused in a later test.
  s.worker_port = 65535;
  s.root_pid = 12;
  s.daemon_pid_start = 1000;
  s.worker_pid_start = 1001;
  s.root_pid_start = 1002;
  // A negative exit code is kept, unlike pids, which are refused when negative.
  s.exit_code = -1;
  s.exited_at = 200;
  // cli_pid is set to 0 on purpose. A set zero stays distinct from absent and is written, as the
  // CtrlCProfile test shows.
  s.ctrl_c = CtrlCProfile{.cli_pid = 0, .daemon_kill_ms = 5, .fast_path = true};
  return s;
}

TEST(SessionSnapshot, SmallestValidRecordTakesTheDefaults) {
  const auto s = parse_session_snapshot(kMinimal);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->id, "s1");
  EXPECT_EQ(s->kind, SessionKind::Pty);
  EXPECT_TRUE(s->command.empty());
  EXPECT_TRUE(s->attachable);
  EXPECT_FALSE(s->detachable || s->background || s->repeat_running);
  // The three unsigned start times sum to zero only if each one is zero.
  EXPECT_EQ(s->daemon_pid_start + s->worker_pid_start + s->root_pid_start, 0U);
  EXPECT_FALSE(s->backend || s->launch_mode || s->repo_root || s->cwd || s->name || s->created_at ||
               s->repeat_interval_secs || s->repeat_next_run_at || s->root_pid || s->exit_code || s->exited_at ||
               s->ctrl_c);
}

TEST(SessionSnapshot, RoundTripsThroughItsPrettyText) {
  // The parsed minimal record covers the path where every default is in use.
  for (const SessionSnapshot& s : {full_snapshot(), *parse_session_snapshot(kMinimal)}) {
    const std::string text = to_pretty_json_text(s);
    const auto back = parse_session_snapshot(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    EXPECT_EQ(*back, s);
  }
}

TEST(SessionSnapshot, PrettyTextHasEveryKeyInOrder) {
  SessionSnapshot s = *parse_session_snapshot(kMinimal);
  s.command = {"a"};
  // Two-space indent, with one more level inside arrays. Every field appears even when null,
  // except ctrl_c, which is absent here and so not written.
  EXPECT_EQ(to_pretty_json_text(s),
            "{\n"
            "  \"id\": \"s1\",\n  \"kind\": \"pty\",\n  \"backend\": null,\n  \"launch_mode\": null,\n"
            "  \"repo_root\": null,\n  \"command\": [\n    \"a\"\n  ],\n  \"cwd\": null,\n  \"name\": null,\n"
            "  \"created_at\": null,\n  \"detachable\": false,\n  \"background\": false,\n  \"attachable\": true,\n"
            "  \"repeat_interval_secs\": null,\n  \"repeat_next_run_at\": null,\n  \"repeat_running\": false,\n"
            "  \"daemon_pid\": 1,\n  \"worker_pid\": 2,\n  \"worker_port\": 3,\n  \"root_pid\": null,\n"
            "  \"daemon_pid_start\": 0,\n  \"worker_pid_start\": 0,\n  \"root_pid_start\": 0,\n"
            "  \"exit_code\": null,\n  \"exited_at\": null\n"
            "}");
}

TEST(SessionSnapshot, CtrlCIsLeftOutWhenNoneAndEmptyWhenEmpty) {
  const auto with_null = parse_session_snapshot(
      R"({"id":"s","kind":"subprocess","daemon_pid":1,"worker_pid":2,"worker_port":3,"ctrl_c":null})");
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->ctrl_c);
  // A null ctrl_c reads as absent and is then left out of the output entirely, not written back as
  // null.
  EXPECT_EQ(json_record::dump_compact(to_json(*with_null)).find("ctrl_c"), std::string::npos);

  const auto with_empty = parse_session_snapshot(
      R"({"id":"s","kind":"subprocess","daemon_pid":1,"worker_pid":2,"worker_port":3,"ctrl_c":{}})");
  ASSERT_TRUE(with_empty);
  ASSERT_TRUE(with_empty->ctrl_c);
  const std::string text = to_pretty_json_text(*with_empty);
  // An empty object is a present profile, so it is written as {} in the last position, after
  // exited_at.
  EXPECT_NE(text.find("\"exited_at\": null,\n  \"ctrl_c\": {}\n}"), std::string::npos) << text;
}

TEST(SessionSnapshot, RefusesWhatTheRulesRefuse) {
  const std::string base = R"("kind":"pty","daemon_pid":1,"worker_pid":2)";
  // The cases are refused for, in order: an empty object, a missing port, a port past 16 bits, a
  // negative pid, a pid past 32 bits, a fractional time, a kind in capitals, a null flag, a null
  // command, a non-string command entry, a duplicate id, a null fast_path, a negative cli_pid, an
  // 18-position array, and [1].
  const std::string cases[] = {
      "{}",
      R"({"id":"s","kind":"pty","daemon_pid":1,"worker_pid":2})",
      "{\"id\":\"s\"," + base + ",\"worker_port\":65536}",
      R"({"id":"s","kind":"pty","daemon_pid":-1,"worker_pid":2,"worker_port":3})",
      R"({"id":"s","kind":"pty","daemon_pid":4294967296,"worker_pid":2,"worker_port":3})",
      "{\"id\":\"s\"," + base + ",\"worker_port\":3,\"created_at\":1.5}",
      R"({"id":"s","kind":"PTY","daemon_pid":1,"worker_pid":2,"worker_port":3})",
      "{\"id\":\"s\"," + base + ",\"worker_port\":3,\"detachable\":null}",
      "{\"id\":\"s\"," + base + ",\"worker_port\":3,\"command\":null}",
      "{\"id\":\"s\"," + base + ",\"worker_port\":3,\"command\":[\"a\",1]}",
      "{\"id\":\"s\"," + base + ",\"worker_port\":3,\"id\":\"s\"}",
      "{\"id\":\"s\"," + base + ",\"worker_port\":3,\"ctrl_c\":{\"fast_path\":null}}",
      "{\"id\":\"s\"," + base + ",\"worker_port\":3,\"ctrl_c\":{\"cli_pid\":-1}}",
      "[\"s\",\"pty\",null,null,null,[],null,null,null,false,false,true,null,null,false,1,2,3]",
      "[1]",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_session_snapshot(text)) << text;
}

TEST(SessionSnapshot, AcceptsWhatTheRulesAccept) {
  const std::string base = R"("kind":"pty","daemon_pid":1,"worker_pid":2,"worker_port":3)";
  // Also accepted: an empty id, kind written as the one-key object {"pty":null}, and unknown keys
  // with nested values.
  const std::string cases[] = {
      "{\"id\":\"\"," + base + "}",
      "{\"id\":\"s\"," + base + ",\"exit_code\":-1}",
      "{\"id\":\"s\"," + base + ",\"name\":null}",
      "{\"id\":\"s\"," + base + ",\"unknown\":[1,{\"a\":[]}],\"also\":{}}",
      "{\"id\":\"s\",\"kind\":{\"pty\":null},\"daemon_pid\":1,\"worker_pid\":2,\"worker_port\":3}",
      "[\"s\",\"pty\",null,null,null,[],null,null,null,false,false,true,null,null,false,1,2,3,null]",
      "[\"s\",\"pty\",null,null,null,[],null,null,null,false,false,true,null,null,false,1,2,3,null,4,5,6,-1,7,{}]",
  };
  for (const auto& text : cases) EXPECT_TRUE(parse_session_snapshot(text)) << text;
  const auto array = parse_session_snapshot(cases[5]);
  EXPECT_TRUE(array->attachable);
  EXPECT_EQ(array->worker_port, 3);
}

TEST(SessionSnapshot, UnknownKeysAreDroppedOnRewrite) {
  const auto s = parse_session_snapshot(
      R"({"id":"s","kind":"pty","daemon_pid":1,"worker_pid":2,"worker_port":3,"extra":[1,2]})");
  ASSERT_TRUE(s);
  const std::string text = to_pretty_json_text(*s);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("\"attachable\": true"), std::string::npos);
  EXPECT_NE(text.find("\"name\": null"), std::string::npos);
}

TEST(CtrlCProfile, WritesOnlyWhatIsSet) {
  EXPECT_EQ(json_record::dump_compact(to_json(CtrlCProfile{})), "{}");
  // fast_path false is not written while cli_pid 0 is, so the flag counts as unset when false.
  EXPECT_EQ(json_record::dump_compact(to_json(CtrlCProfile{.cli_pid = 0, .fast_path = false})), R"({"cli_pid":0})");
  // Positional values follow the key order shown in the expected text.
  const CtrlCProfile full{1, 2, 3, 4, 5, 6, 7, 8, 9, true};
  const std::string text = json_record::dump_compact(to_json(full));
  EXPECT_EQ(text,
            R"({"cli_pid":1,"cli_observed_at_ms":2,"cli_handoff_at_ms":3,"cli_return_ready_at_ms":4,"cli_handoff_ms":5,)"
            R"("daemon_received_at_ms":6,"daemon_kill_started_at_ms":7,"daemon_kill_finished_at_ms":8,"daemon_kill_ms":9,)"
            R"("fast_path":true})");
  EXPECT_EQ(*read_ctrl_c_profile(*json_record::parse(text)), full);
  // Null values read as absent, giving a profile equal to the empty one.
  const auto nulls = read_ctrl_c_profile(*json_record::parse(R"({"cli_pid":null,"daemon_kill_ms":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, CtrlCProfile{});
  // A profile can also be read as an array of ten positions; an eleventh position is refused.
  EXPECT_TRUE(read_ctrl_c_profile(*json_record::parse("[1,2,3,4,5,6,7,8,9,true]")));
  EXPECT_FALSE(read_ctrl_c_profile(*json_record::parse("[1,2,3,4,5,6,7,8,9,true,1]")));
}

TEST(SessionSnapshot, DiagnosticNamesEveryField) {
  const auto s = parse_session_snapshot(kMinimal);
  // The diagnostic names ctrl_c as None even though the pretty JSON leaves that key out.
  EXPECT_EQ(diagnostic(*s),
            "SessionSnapshot { id: \"s1\", kind: Pty, backend: None, launch_mode: None, repo_root: None, command: [], "
            "cwd: None, name: None, created_at: None, detachable: false, background: false, attachable: true, "
            "repeat_interval_secs: None, repeat_next_run_at: None, repeat_running: false, daemon_pid: 1, worker_pid: 2, "
            "worker_port: 3, root_pid: None, daemon_pid_start: 0, worker_pid_start: 0, root_pid_start: 0, "
            "exit_code: None, exited_at: None, ctrl_c: None }");
}

}  // namespace
}  // namespace vrel_daemon::types
