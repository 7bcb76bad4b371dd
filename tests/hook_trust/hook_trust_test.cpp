/*
 * Exercises the hook trust store read from .vrel/settings.local.json and the lookup of a
 * checkout's origin remote URL. parse turns JSON text into sorted, deduplicated name/origin
 * entries. It warns on standard error when hook_trust or extern has the wrong type, and silently
 * skips malformed entries. load wraps parse so that a missing, non-UTF-8 or oversized file gives
 * an empty store with no output. origin_of walks from a checkout folder through a .git folder or
 * gitdir file, and a worktree's commondir, to the config that origin_in_config scans.
 * TrustStore::trusts then needs a matching name, plus a matching origin when one is known.
 */
#include "hook_trust/hook_trust.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace {

using hook_trust::TrustEntry;

// One parse case: the input text, the entries expected after parsing and the exact standard error
// text expected.
struct ParseCase {
  const char* name;
  std::string text;
  std::vector<TrustEntry> entries;
  std::string err;  // standard error
};

// The cases show that blank text or a missing key gives an empty store, and each wrongly typed
// level gives one warning. Names and origins are trimmed, duplicates are dropped after trimming
// and extra members are ignored. Entries are sorted by name, then origin, so the three alpha rows
// reduce to two.
TEST(HookTrust, ParseTable) {
  const ParseCase cases[] = {
      {"blank", " \n\t", {}, ""},
      {"no_hook_trust", R"({"bad_commands": []})", {}, ""},
      {"hook_trust_array", R"({"hook_trust": []})", {}, "vrel: ignoring hook_trust: must be an object\n"},
      {"no_extern", R"({"hook_trust": {"other": 1}})", {}, ""},
      {"extern_object", R"({"hook_trust": {"extern": {}}})", {}, "vrel: ignoring hook_trust.extern: must be an array\n"},
      {"entries_trimmed_deduplicated_sorted",
       R"({"hook_trust": {"extern": [
            {"name": " zeta ", "origin": "git@x:z.git"},
            {"name": "alpha", "origin": "https://b"},
            {"name": "alpha ", "origin": " https://b"},
            {"name": "alpha", "origin": "https://a", "extra": true}]}})",
       {{"alpha", "https://a"}, {"alpha", "https://b"}, {"zeta", "git@x:z.git"}},
       ""},
      {"malformed_elements_skipped",
       R"({"hook_trust": {"extern": [
            {"name": "lib", "origin": "  "}, {"name": "lib"}, {"origin": "o"}, "lib", 3,
            {"name": 1, "origin": "o"}, {"name": "", "origin": "o"}, {"name": "ok", "origin": "o"}]}})",
       {{"ok", "o"}},
       ""},
  };
  // Standard error is captured around parse alone, so only its warnings are compared.
  for (const ParseCase& c : cases) {
    testing::internal::CaptureStderr();
    auto store = hook_trust::parse(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store.has_value()) << c.name << ": " << store.error();
    EXPECT_EQ(store->entries, c.entries) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
  }
}

// Unlike the table cases, text that is not JSON, or whose top level is not an object, makes parse
// fail with a message instead of warning and continuing.
TEST(HookTrust, ParseErrors) {
  auto syntax = hook_trust::parse("{oops");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_FALSE(syntax.error().empty());
  auto array = hook_trust::parse("[]");
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error(), "settings.local.json must contain a JSON object");
}

// load reads <dir>/.vrel/settings.local.json. A missing file is silent, while a parse failure is
// reported with the file path and then ignored. In both cases load still returns an empty store
// rather than an error.
TEST(HookTrust, LoadNotesAMalformedFileAndIgnoresAMissingOne) {
  test_support::ScratchDir dir;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(hook_trust::load(dir.path()).entries.empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  const std::string path = dir.write_file(".vrel/settings.local.json", "[1]");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(hook_trust::load(dir.path()).entries.empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vrel: failed to parse trust entries in " + path +
                ": settings.local.json must contain a JSON object; ignoring them\n");

  dir.write_file(".vrel/settings.local.json", "\xff\xfe{}");  // not UTF-8: unreadable, silently
  testing::internal::CaptureStderr();
  EXPECT_TRUE(hook_trust::load(dir.path()).entries.empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A well-formed file finally yields its entry, which shows the earlier empty results came from
  // the file contents and not from the folder layout.
  dir.write_file(".vrel/settings.local.json", R"({"hook_trust": {"extern": [{"name": "lib", "origin": "o"}]}})");
  EXPECT_EQ(hook_trust::load(dir.path()).entries, (std::vector<TrustEntry>{{"lib", "o"}}));
}

// A file padded with blanks to `size` bytes after `text`.
std::string padded(const std::string& text, std::size_t size) { return text + std::string(size - text.size(), ' '); }

// kMaxFileBytes bounds both the settings file and a git config, and kMaxGitFileBytes bounds the
// .git pointer file. Each limit is inclusive: a file of exactly the limit is read, and one byte
// over is treated like an unreadable file.
TEST(HookTrust, AFileOverTheSizeLimitIsReadAsUnreadable) {
  test_support::ScratchDir dir;
  const std::string trust = R"({"hook_trust": {"extern": [{"name": "lib", "origin": "o"}]}})";
  dir.write_file(".vrel/settings.local.json", padded(trust, hook_trust::kMaxFileBytes));
  EXPECT_EQ(hook_trust::load(dir.path()).entries, (std::vector<TrustEntry>{{"lib", "o"}}));

  dir.write_file(".vrel/settings.local.json", padded(trust, hook_trust::kMaxFileBytes + 1));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(hook_trust::load(dir.path()).entries.empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "unreadable, so silently";

  // The git configuration and the `.git` file that leads to it.
  const std::string config = "[remote \"origin\"]\n\turl = https://example/lib.git\n";
  dir.write_file("lib/.git/config", padded(config, hook_trust::kMaxFileBytes));
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/lib"), "https://example/lib.git");
  dir.write_file("lib/.git/config", padded(config, hook_trust::kMaxFileBytes + 1));
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/lib"), std::nullopt);

  dir.write_file("store/linked.git/config", config);
  const std::string dot_git = "gitdir: ../store/linked.git\n";
  // The relative gitdir is resolved from the checkout folder, so ../store/linked.git from linked
  // leads to store/linked.git and its config.
  dir.write_file("linked/.git", padded(dot_git, hook_trust::kMaxGitFileBytes));
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/linked"), "https://example/lib.git");
  dir.write_file("linked/.git", padded(dot_git, hook_trust::kMaxGitFileBytes + 1));
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/linked"), std::nullopt);
}

// An entry with an origin is trusted only when the caller's origin matches it. When no origin is
// known, the name alone decides and is compared case-sensitively. An empty store trusts nothing.
TEST(HookTrust, TrustNeedsTheNameAndTheOriginWhenThereIsOne) {
  const hook_trust::TrustStore store{{{"lib", "https://good"}}};
  EXPECT_TRUE(store.trusts("lib", std::string("https://good")));
  EXPECT_FALSE(store.trusts("lib", std::string("https://evil")));
  EXPECT_TRUE(store.trusts("lib", std::nullopt));  // no origin: the name alone decides
  EXPECT_FALSE(store.trusts("Lib", std::nullopt));
  EXPECT_FALSE(hook_trust::TrustStore{}.trusts("lib", std::nullopt));
}

// origin_in_config takes the first url in the [remote "origin"] section. It accepts the dotted
// header form in any letter case, CRLF line ends and a quoted value. Comments, empty values and
// lines without = are passed over, and a url outside that section never counts.
TEST(HookTrust, OriginInConfig) {
  struct Case {
    const char* name;
    std::string config;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"usual", "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://x/y.git\n\tfetch = +refs\n",
       "https://x/y.git"},
      {"dotted_and_any_case", "[REMOTE.Origin]\nURL=git@h:r.git\n", "git@h:r.git"},
      {"crlf_and_quoted_value", "[remote \"origin\"]\r\n  url = \"https://q\"\r\n", "https://q"},
      {"url_before_the_section", "url = https://early\n[remote \"origin\"]\nfetch = x\n", std::nullopt},
      {"only_upstream", "[remote \"upstream\"]\nurl = https://up\n", std::nullopt},
      {"section_closed_by_another", "[remote \"origin\"]\n[branch \"main\"]\nurl = https://no\n", std::nullopt},
      {"comments_and_empty_value_passed_over",
       "[remote \"origin\"]\n# url = https://comment\n; url = https://semi\nurl =\nnovalue\nurl = https://late\n",
       "https://late"},
      {"bare_remote_header", "[remote]\nurl = https://bare\n", std::nullopt},
      {"first_origin_wins", "[remote \"origin\"]\nurl = https://one\nurl = https://two\n", "https://one"},
  };
  for (const Case& c : cases) EXPECT_EQ(hook_trust::origin_in_config(c.config), c.origin) << c.name;
}

// Each resolution step is built in a scratch folder: a .git folder's config, and a .git file whose
// first line is gitdir: followed by a relative or absolute path. Blanks around that path are
// trimmed and later lines are ignored.
TEST(HookTrust, OriginOfFollowsTheGitFolder) {
  test_support::ScratchDir dir;
  const std::string config = "[remote \"origin\"]\n\turl = https://example/lib.git\n";
  // A plain checkout.
  dir.write_file("plain/.git/config", config);
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/plain"), "https://example/lib.git");
  // A `.git` file naming a relative git folder.
  dir.write_file("linked/.git", "gitdir: ../store/linked.git\r\nsecond line\n");
  dir.write_file("store/linked.git/config", config);
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/linked"), "https://example/lib.git");
  // An absolute one.
  dir.write_file("absolute/.git", "gitdir:   " + dir.path() + "/store/linked.git  \n");
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/absolute"), "https://example/lib.git");
  // A worktree's git folder has no config of its own; its common folder's counts.
  dir.write_file("main/.git/config", config);
  // commondir is resolved from the worktree's git folder: main/.git/worktrees/wt plus ../.. gives
  // main/.git, whose config holds the origin.
  dir.write_file("main/.git/worktrees/wt/commondir", "../..\n");
  dir.write_file("wt/.git", "gitdir: " + dir.path() + "/main/.git/worktrees/wt\n");
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/wt"), "https://example/lib.git");
  // No origin.
  dir.write_file("nogit/README", "x");
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/nogit"), std::nullopt);
  // The gitdir: prefix is matched case-sensitively, so an upper-case prefix yields no origin.
  dir.write_file("badfile/.git", "GITDIR: ../store/linked.git\n");
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/badfile"), std::nullopt);
  dir.write_file("noconfig/.git/HEAD", "ref: refs/heads/main\n");
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/noconfig"), std::nullopt);
  dir.write_file("noremote/.git/config", "[core]\n\tbare = false\n");
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/noremote"), std::nullopt);
}

// The same lookup runs against folders made by a real git executable through run_in. The worktree
// command's standard error is discarded to keep the run quiet.
TEST(HookTrust, OriginOfARealCloneAndWorktree) {
  test_support::ScratchDir dir;
  ASSERT_EQ(test_support::run_in(dir.path(),
                                 "git init -q repo && git -C repo remote add origin https://example/repo.git && "
                                 "git -C repo -c user.name=t -c user.email=t@t commit -q --allow-empty -m init && "
                                 "git -C repo worktree add -q ../wt 2>/dev/null"),
            0);
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/repo"), "https://example/repo.git");
  EXPECT_EQ(hook_trust::origin_of(dir.path() + "/wt"), "https://example/repo.git");
}

}  // namespace
