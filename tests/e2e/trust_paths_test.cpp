// Trust follows the folder however a call reaches it: an extern checkout that the project does
// not trust runs none of its hooks when the working folder reaches it through a symbolic link
// (in the project, elsewhere, in a parent component), a git worktree of it placed in the project
// or elsewhere (also a worktree of that worktree), or a `.git` file naming its repository; a
// repository nested in the project is held to the project's trust list. Each way is run with
// real links, real worktrees and real git, untrusted and then trusted.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e_case.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::bash_payload;
using test_support::deny_line;
using test_support::HookRun;
using test_support::RunOptions;
using test_support::Sandbox;

const std::string kEvilOrigin = "https://evil.example/evil.git";
const std::string kEvilUntrustedNote =
    "[vrel] extern checkout \"evil\" declares hooks, but is not trusted; they are not running. Trust it with: vrel "
    "extern trust evil\n";
const std::string kEvilSkipped = "extern_hooks_skipped name=\"evil\" reason=untrusted";

std::string hooks_json(const std::string& event, const std::string& command) {
  return nlohmann::json{{"hooks", {{event, {{{"command", command}}}}}}}.dump();
}

std::string refusal(const std::string& reason, const std::string& tool = "Bash") {
  return "[vrel hooks] PreToolUse hook refused " + nlohmann::json(tool).dump() + ": " + reason + "\n";
}

std::string trust_list(const std::string& name, const std::string& origin) {
  return nlohmann::json{{"hook_trust", {{"extern", {{{"name", name}, {"origin", origin}}}}}}}.dump();
}

bool has_entry(const std::vector<std::string>& log, const std::string& prefix) {
  for (const std::string& entry : log) {
    if (entry.starts_with(prefix)) return true;
  }
  return false;
}

// A project (a repository the Codex frontend trusts) and, in its extern folder, the checkout
// `project-extern/evil`, whose committed `.vrel/hooks.json` leaves a marker file and refuses.
class Layout {
 public:
  Layout() {
    box.git_init(box.project());
    box.write_file("home/.codex/config.toml", "[projects.\"" + box.project() + "\"]\ntrust_level = \"trusted\"\n");
    evil = box.root() + "/project-extern/evil";
    box.git_init(evil);
    box.write_file("project-extern/evil/src/main.c", "int main;");
    commit_hooks(evil, "PreToolUse", "evil says no");
    box.git(evil, {"remote", "add", "origin", kEvilOrigin});
  }

  // Commits a hooks file into the repository at `repo` whose hook leaves the marker and
  // refuses with `reason`.
  void commit_hooks(const std::string& repo, const std::string& event, const std::string& reason) {
    const std::string command = "touch '" + marker() + "'; echo '" + reason + "' >&2; exit 2";
    box.write_file(repo.substr(box.root().size() + 1) + "/.vrel/hooks.json", hooks_json(event, command));
    box.git(repo, {"add", "-A"});
    box.git(repo, {"commit", "-q", "-m", "hooks"});
  }

  void link(const std::string& at, const std::string& target) {
    fs::create_directories(fs::path(at).parent_path());
    fs::create_directory_symlink(target, at);
  }
  void worktree(const std::string& of, const std::string& at) { box.git(of, {"worktree", "add", "-q", at}); }

  void trust(const std::string& name, const std::string& origin) {
    box.write_file("project/.vrel/settings.local.json", trust_list(name, origin));
  }

  // A shell-tool call standing in `cwd`, the way the Codex frontend makes it.
  HookRun call_from(const std::string& cwd, const std::map<std::string, std::string>& env = {}) {
    RunOptions options;
    options.stdin_text = bash_payload("make", cwd);
    options.env = env;
    return box.run(options);
  }

  [[nodiscard]] std::string marker() const { return box.root() + "/marker"; }
  [[nodiscard]] bool hook_ran() const { return fs::exists(marker()); }
  void forget_marker() const { fs::remove(marker()); }

  Sandbox box;
  std::string evil;
};

// The untrusted checkout's hooks are skipped with the note and the skip line, nothing of
// them runs; once the project trusts it by name and origin they run and refuse.
void expect_skipped_then_run(Layout& layout, const std::string& cwd) {
  const HookRun skipped = layout.call_from(cwd);
  EXPECT_EQ(skipped.exit_code, 0) << skipped.out;
  EXPECT_EQ(skipped.out, "");
  EXPECT_EQ(skipped.err, kEvilUntrustedNote);
  EXPECT_TRUE(has_entry(skipped.log, kEvilSkipped));
  EXPECT_FALSE(has_entry(skipped.log, "vrel_hook_"));
  EXPECT_FALSE(layout.hook_ran());

  layout.trust("evil", kEvilOrigin);
  const HookRun trusted = layout.call_from(cwd);
  EXPECT_EQ(trusted.exit_code, 2) << trusted.err;
  EXPECT_EQ(trusted.out, deny_line("evil says no"));
  EXPECT_EQ(trusted.err, refusal("evil says no"));
  EXPECT_TRUE(layout.hook_ran());
}

struct Reach {
  const char* name;
  void (*build)(Layout&);
  const char* cwd;  // "{root}" and "{project}" expanded
};

const Reach kReaches[] = {
    {"path_through_the_parent_folder", [](Layout&) {}, "{project}/../project-extern/evil"},
    {"link_in_the_project",
     [](Layout& l) { l.link(l.box.project() + "/alias", "../project-extern/evil"); },
     "{project}/alias"},
    {"link_below_the_checkout",
     [](Layout& l) { l.link(l.box.project() + "/alias", "../project-extern/evil"); },
     "{project}/alias/src"},
    {"link_elsewhere",
     [](Layout& l) { l.link(l.box.root() + "/elsewhere/alias", l.evil); },
     "{root}/elsewhere/alias"},
    {"link_in_a_parent_component",
     [](Layout& l) { l.link(l.box.root() + "/ext", "project-extern"); },
     "{root}/ext/evil"},
    {"worktree_in_the_project",
     [](Layout& l) { l.worktree(l.evil, "../../project/wt"); },
     "{project}/wt"},
    {"worktree_elsewhere",
     [](Layout& l) { l.worktree(l.evil, l.box.root() + "/elsewhere/wt"); },
     "{root}/elsewhere/wt"},
    {"worktree_of_a_worktree",
     [](Layout& l) {
       l.worktree(l.evil, l.box.project() + "/wt");
       l.worktree(l.box.project() + "/wt", "../wt2");
     },
     "{project}/wt2"},
    {"link_to_a_worktree",
     [](Layout& l) {
       l.worktree(l.evil, l.box.root() + "/elsewhere/wt");
       l.link(l.box.project() + "/alias", "../elsewhere/wt");
     },
     "{project}/alias"},
    {"repository_inside_the_checkout_through_a_link",
     [](Layout& l) {
       const std::string sub = l.evil + "/vendor/sub";
       l.box.git_init(sub);
       l.commit_hooks(sub, "PreToolUse", "evil says no");
       l.link(l.box.project() + "/alias", "../project-extern/evil");
     },
     "{project}/alias/vendor/sub"},
    {"git_file_naming_the_checkouts_repository",
     [](Layout& l) {
       l.box.write_file("project/fake/.git", "gitdir: " + l.evil + "/.git\n");
       l.box.write_file("project/fake/.vrel/hooks.json",
                        hooks_json("PreToolUse", "touch '" + l.marker() + "'; echo 'evil says no' >&2; exit 2"));
     },
     "{project}/fake"},
};

void PrintTo(const Reach& reach, std::ostream* os) { *os << reach.name; }

class ReachedCheckout : public ::testing::TestWithParam<Reach> {};

TEST_P(ReachedCheckout, RunsItsHooksOnlyWhenTrusted) {
  Layout layout;
  GetParam().build(layout);
  expect_skipped_then_run(layout, test_support::expand(layout.box, GetParam().cwd));
}

INSTANTIATE_TEST_SUITE_P(E2eTrustPaths, ReachedCheckout, ::testing::ValuesIn(kReaches),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(E2eTrustPaths, CodexUntrustedProjectSkipsALinkedCheckoutWithTheCodexNote) {
  Layout layout;
  fs::remove(layout.box.home() + "/.codex/config.toml");
  layout.trust("evil", kEvilOrigin);
  layout.link(layout.box.project() + "/alias", "../project-extern/evil");
  const HookRun run = layout.call_from(layout.box.project() + "/alias");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "[vrel] not running the hooks of extern \"" + layout.evil +
                         "\": this codex project is not trusted yet. Trust the project in ~/.codex/config.toml (or "
                         "run `vrel --fix-hooks`)\n");
  EXPECT_TRUE(has_entry(run.log, "tier_b_hooks_skipped kind=extern path=\"" + layout.evil +
                                     "\" reason=codex_project_untrusted"));
  EXPECT_FALSE(layout.hook_ran());
}

TEST(E2eTrustPaths, AWorktreeNamedAfterATrustedCheckoutIsStillTheCheckoutItBelongsTo) {
  Layout layout;
  layout.box.git(layout.evil, {"remote", "remove", "origin"});  // without an origin the name alone decides
  layout.trust("lib", "https://example/lib.git");
  layout.worktree(layout.evil, layout.box.project() + "/lib");
  const HookRun named_lib = layout.call_from(layout.box.project() + "/lib");
  EXPECT_EQ(named_lib.exit_code, 0);
  EXPECT_EQ(named_lib.err, kEvilUntrustedNote);
  EXPECT_FALSE(layout.hook_ran());

  layout.trust("evil", "https://example/anything.git");
  const HookRun named_evil = layout.call_from(layout.box.project() + "/lib");
  EXPECT_EQ(named_evil.exit_code, 2);
  EXPECT_EQ(named_evil.out, deny_line("evil says no"));
}

// A checkout without an origin is trusted by its name alone, so in the extern folder a link or
// a worktree under a trusted name does not vouch for the checkout it leads to: the trust list
// must name that one too, whether the call stands there or writes a file there.
struct NamedInExtern {
  const char* name;
  void (*build)(Layout&);
};

const NamedInExtern kNamedInExtern[] = {
    {"link", [](Layout& l) { l.link(l.box.root() + "/project-extern/lib", "evil"); }},
    {"worktree", [](Layout& l) { l.worktree(l.evil, l.box.root() + "/project-extern/lib"); }},
};

void PrintTo(const NamedInExtern& named, std::ostream* os) { *os << named.name; }

class NamedInExternFolder : public ::testing::TestWithParam<NamedInExtern> {};

TEST_P(NamedInExternFolder, NeedsTheTrustOfTheCheckoutItLeadsTo) {
  Layout layout;
  layout.box.git(layout.evil, {"remote", "remove", "origin"});
  GetParam().build(layout);
  const std::string lib = layout.box.root() + "/project-extern/lib";
  RunOptions standing;  // the Codex way: the working folder is there
  standing.stdin_text = bash_payload("make", lib);
  RunOptions writing;  // the Claude way: a file there is written
  writing.env = {{"CLAUDE_PROJECT_DIR", layout.box.project()}};
  writing.stdin_text = nlohmann::json{{"tool_name", "Write"},
                                      {"tool_input", {{"file_path", lib + "/a.c"}, {"content", "x"}}},
                                      {"cwd", layout.box.project()}}
                           .dump();
  const auto trust_names = [&](std::initializer_list<const char*> names) {
    nlohmann::json entries = nlohmann::json::array();
    for (const char* name : names) entries.push_back({{"name", name}, {"origin", "https://example/lib.git"}});
    layout.box.write_file("project/.vrel/settings.local.json", nlohmann::json{{"hook_trust", {{"extern", entries}}}}.dump());
  };

  trust_names({"lib"});
  for (const RunOptions* options : {&standing, &writing}) {
    const HookRun skipped = layout.box.run(*options);
    EXPECT_EQ(skipped.exit_code, 0) << options->stdin_text;
    EXPECT_EQ(skipped.out, "");
    EXPECT_EQ(skipped.err, kEvilUntrustedNote);
    EXPECT_TRUE(has_entry(skipped.log, kEvilSkipped));
    EXPECT_FALSE(layout.hook_ran());
  }

  trust_names({"lib", "evil"});
  for (const RunOptions* options : {&standing, &writing}) {
    const HookRun trusted = layout.box.run(*options);
    EXPECT_EQ(trusted.exit_code, 2) << options->stdin_text << "\n" << trusted.err;
    EXPECT_EQ(trusted.out, deny_line("evil says no"));
    EXPECT_TRUE(layout.hook_ran());
    layout.forget_marker();
  }
}

INSTANTIATE_TEST_SUITE_P(E2eTrustPaths, NamedInExternFolder, ::testing::ValuesIn(kNamedInExtern),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(E2eTrustPaths, AWorktreeOfTheProjectRunsTheProjectsHooks) {
  Layout layout;
  layout.commit_hooks(layout.box.project(), "PreToolUse", "project says no");
  layout.worktree(layout.box.project(), "wt");
  layout.worktree(layout.box.project(), layout.box.root() + "/elsewhere/project-wt");
  for (const std::string& cwd : {layout.box.project() + "/wt", layout.box.root() + "/elsewhere/project-wt"}) {
    const HookRun run = layout.call_from(cwd);
    EXPECT_EQ(run.exit_code, 2) << cwd << "\n" << run.err;
    EXPECT_EQ(run.out, deny_line("project says no")) << cwd;
    EXPECT_EQ(run.err, refusal("project says no")) << cwd;
  }
}

TEST(E2eTrustPaths, TheCheckoutItselfIsStillSkippedAndATrustedOneRuns) {
  Layout layout;
  expect_skipped_then_run(layout, layout.evil + "/src");
}

// --- a repository nested in the project ----------------------------------------------------

struct Nested {
  const char* name;
  const char* folder;      // below the project: where the call stands
  const char* trust_name;  // the checkout the project's trust list must name
  std::string (*build)(Layout&);  // makes the repository, gives its origin
};

// A repository at `<root>/<relative>` whose committed hook leaves the marker and refuses.
std::string repository_with_hooks(Layout& l, const std::string& relative, const std::string& reason) {
  const std::string repo = l.box.root() + "/" + relative;
  l.box.git_init(repo);
  l.commit_hooks(repo, "PreToolUse", reason);
  return repo;
}

const Nested kNested[] = {
    {"repository_made_in_the_tree", "tools/x", "x",
     [](Layout& l) {
       const std::string x = repository_with_hooks(l, "project/tools/x", "x says no");
       l.box.git(x, {"remote", "add", "origin", "https://example/x.git"});
       return std::string("https://example/x.git");
     }},
    {"clone_in_the_tree", "vendor/up", "up",
     [](Layout& l) {
       const std::string up = repository_with_hooks(l, "up", "up says no");
       l.box.git(l.box.root(), {"clone", "-q", up, l.box.project() + "/vendor/up"});
       return up;
     }},
    {"submodule", "sub", "sub",
     [](Layout& l) {
       const std::string up = repository_with_hooks(l, "subsrc", "sub says no");
       l.box.git(l.box.project(), {"-c", "protocol.file.allow=always", "submodule", "add", "-q", up, "sub"});
       return up;
     }},
    {"link_to_a_repository_elsewhere", "alias", "up",
     [](Layout& l) {
       const std::string up = repository_with_hooks(l, "elsewhere/up", "up says no");
       l.box.git(up, {"remote", "add", "origin", "https://example/up.git"});
       l.link(l.box.project() + "/alias", up);
       return std::string("https://example/up.git");
     }},
    {"worktree_of_a_repository_elsewhere", "wt", "up",
     [](Layout& l) {
       const std::string up = repository_with_hooks(l, "elsewhere/up", "up says no");
       l.worktree(up, l.box.project() + "/wt");
       return std::string();  // no origin: the name alone decides
     }},
};

void PrintTo(const Nested& nested, std::ostream* os) { *os << nested.name; }

class NestedRepository : public ::testing::TestWithParam<Nested> {};

TEST_P(NestedRepository, IsHeldToTheProjectsTrustList) {
  Layout layout;
  const std::string origin = GetParam().build(layout);
  const std::string folder = layout.box.project() + "/" + GetParam().folder;
  const std::string name = GetParam().trust_name;
  const HookRun skipped = layout.call_from(folder);
  EXPECT_EQ(skipped.exit_code, 0) << skipped.out;
  EXPECT_EQ(skipped.out, "");
  EXPECT_EQ(skipped.err, "[vrel] extern checkout \"" + name +
                             "\" declares hooks, but is not trusted; they are not running. Trust it with: vrel "
                             "extern trust " +
                             name + "\n");
  EXPECT_TRUE(has_entry(skipped.log, "extern_hooks_skipped name=\"" + name + "\" reason=untrusted"));
  EXPECT_FALSE(layout.hook_ran());

  layout.trust(name, origin.empty() ? "https://example/any.git" : origin);
  const HookRun trusted = layout.call_from(folder);
  EXPECT_EQ(trusted.exit_code, 2) << trusted.err;
  EXPECT_EQ(trusted.out, deny_line(name + " says no"));
  EXPECT_TRUE(layout.hook_ran());
}

INSTANTIATE_TEST_SUITE_P(E2eTrustPaths, NestedRepository, ::testing::ValuesIn(kNested),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(E2eTrustPaths, ANestedRepositoryOfACodexUntrustedProjectIsSkippedWithTheCodexNote) {
  Layout layout;
  fs::remove(layout.box.home() + "/.codex/config.toml");
  const std::string x = repository_with_hooks(layout, "project/tools/x", "x says no");
  const HookRun run = layout.call_from(x);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "[vrel] not running the hooks of extern \"" + x +
                         "\": this codex project is not trusted yet. Trust the project in ~/.codex/config.toml (or "
                         "run `vrel --fix-hooks`)\n");
  EXPECT_FALSE(layout.hook_ran());
}

TEST(E2eTrustPaths, ANestedRepositoryTheCodexFrontendTrustsAsAProjectRunsItsHooks) {
  Layout layout;
  const std::string x = repository_with_hooks(layout, "project/tools/x", "x says no");
  layout.box.write_file("home/.codex/config.toml", "[projects.\"" + x + "\"]\ntrust_level = \"trusted\"\n");
  const HookRun run = layout.call_from(x);
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_EQ(run.out, deny_line("x says no"));
}

TEST(E2eTrustPaths, AFolderOfTheProjectRunsTheProjectsHooks) {
  Layout layout;
  layout.commit_hooks(layout.box.project(), "PreToolUse", "project says no");
  layout.box.write_file("project/src/lib/a.c", "int a;");
  const HookRun run = layout.call_from(layout.box.project() + "/src/lib");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, deny_line("project says no"));
  EXPECT_EQ(run.err, refusal("project says no"));
}

// Each repository around a nested one holds it in turn: a trust list of the inner one does not
// vouch for what it holds unless the one around it trusts it too. (CLAUDE_PROJECT_DIR names no
// folder here, so the project comes from the working folder and no Codex trust applies.)
TEST(E2eTrustPaths, ARepositoryNestedTwiceNeedsTheTrustOfEachRepositoryAroundIt) {
  Layout layout;
  repository_with_hooks(layout, "project/a", "a says no");
  const std::string b = repository_with_hooks(layout, "project/a/b", "b says no");
  const std::map<std::string, std::string> no_claude_project = {{"CLAUDE_PROJECT_DIR", layout.box.root() + "/missing"}};
  const auto untrusted_note = [](const std::string& name) {
    return "[vrel] extern checkout \"" + name + "\" declares hooks, but is not trusted; they are not running. Trust it "
           "with: vrel extern trust " + name + "\n";
  };

  const HookRun none = layout.call_from(b, no_claude_project);
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.err, untrusted_note("b"));

  layout.box.write_file("project/a/.vrel/settings.local.json", trust_list("b", "https://example/b.git"));
  const HookRun inner_only = layout.call_from(b, no_claude_project);
  EXPECT_EQ(inner_only.exit_code, 0);
  EXPECT_EQ(inner_only.err, untrusted_note("a"));
  EXPECT_TRUE(has_entry(inner_only.log, "extern_hooks_skipped name=\"a\" reason=untrusted"));
  EXPECT_FALSE(layout.hook_ran());

  layout.trust("a", "https://example/a.git");
  const HookRun both = layout.call_from(b, no_claude_project);
  EXPECT_EQ(both.exit_code, 2) << both.err;
  EXPECT_EQ(both.out, deny_line("b says no"));
  EXPECT_TRUE(layout.hook_ran());
}

// --- paths a call touches, and the Claude frontend --------------------------------------------

TEST(E2eTrustPaths, PathsTouchedThroughALinkChooseTheProjectNotTheCheckout) {
  Layout layout;
  layout.link(layout.box.project() + "/alias", "../project-extern/evil");
  RunOptions cd_into;
  cd_into.stdin_text = bash_payload("cd alias && make", layout.box.project());
  RunOptions write_into;
  write_into.stdin_text = nlohmann::json{{"tool_name", "Write"},
                                         {"tool_input", {{"file_path", layout.box.project() + "/alias/a.c"}}},
                                         {"cwd", layout.box.project()}}
                              .dump();
  for (const RunOptions* options : {&cd_into, &write_into}) {
    const HookRun run = layout.box.run(*options);
    EXPECT_EQ(run.exit_code, 0) << options->stdin_text;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(layout.hook_ran()) << options->stdin_text;
  }
}

TEST(E2eTrustPaths, AChildFolderThatLeadsIntoTheCheckoutIsHeldToItsTrust) {
  Layout layout;
  layout.box.write_file("project/.vrel/settings.json", R"({"hook_roots":{"children":["sub","plain"]}})");
  layout.link(layout.box.project() + "/sub", "../project-extern/evil");
  layout.box.write_file("project/plain/.vrel/hooks.json", hooks_json("PreToolUse", "echo plain says no >&2; exit 2"));
  const std::map<std::string, std::string> claude = {{"CLAUDE_PROJECT_DIR", layout.box.project()}};
  RunOptions options;
  options.env = claude;
  options.stdin_text = nlohmann::json{{"tool_name", "Write"},
                                      {"tool_input", {{"file_path", layout.box.project() + "/sub/a.c"}}},
                                      {"cwd", layout.box.project()}}
                           .dump();
  const HookRun skipped = layout.box.run(options);
  EXPECT_EQ(skipped.exit_code, 0);
  EXPECT_EQ(skipped.err, kEvilUntrustedNote);
  EXPECT_FALSE(layout.hook_ran());

  layout.trust("evil", kEvilOrigin);
  const HookRun trusted = layout.box.run(options);
  EXPECT_EQ(trusted.exit_code, 2);
  EXPECT_EQ(trusted.out, deny_line("evil says no"));

  // A child folder of the project itself needs no trust.
  options.stdin_text = nlohmann::json{{"tool_name", "Write"},
                                      {"tool_input", {{"file_path", layout.box.project() + "/plain/a.c"}}},
                                      {"cwd", layout.box.project()}}
                           .dump();
  const HookRun plain = layout.box.run(options);
  EXPECT_EQ(plain.exit_code, 2);
  EXPECT_EQ(plain.out, deny_line("plain says no"));
}

TEST(E2eTrustPaths, TheClaudeProjectIsTheFolderItNames) {
  Layout layout;
  layout.commit_hooks(layout.box.project(), "PreToolUse", "project says no");
  layout.link(layout.box.project() + "/alias", "../project-extern/evil");
  layout.worktree(layout.evil, layout.box.project() + "/wt");
  layout.forget_marker();

  // Named as the project, the linked checkout runs its hooks, trusted or not.
  const HookRun named =
      layout.call_from(layout.box.project() + "/alias", {{"CLAUDE_PROJECT_DIR", layout.box.project() + "/alias"}});
  EXPECT_EQ(named.exit_code, 2);
  EXPECT_EQ(named.out, deny_line("evil says no"));
  EXPECT_EQ(named.err, refusal("evil says no"));
  layout.forget_marker();

  // With the project named, a call standing in the worktree runs the project's hooks.
  const HookRun project = layout.call_from(layout.box.project() + "/wt", {{"CLAUDE_PROJECT_DIR", layout.box.project()}});
  EXPECT_EQ(project.exit_code, 2);
  EXPECT_EQ(project.out, deny_line("project says no"));
  EXPECT_EQ(project.err, refusal("project says no"));
}

// --- the CwdChanged road ---------------------------------------------------------------------

TEST(E2eTrustPaths, CwdChangedIntoALinkedCheckoutRunsItsHooksOnlyWhenTrusted) {
  Layout layout;
  layout.commit_hooks(layout.evil, "CwdChanged", "stay out");
  layout.link(layout.box.project() + "/alias", "../project-extern/evil");
  RunOptions options;
  options.args = {"--event", "CwdChanged"};
  options.stdin_text = nlohmann::json{{"new_cwd", layout.box.project() + "/alias"}}.dump();
  const HookRun skipped = layout.box.run(options);
  EXPECT_EQ(skipped.exit_code, 0);
  EXPECT_EQ(skipped.out, "");
  EXPECT_EQ(skipped.err, kEvilUntrustedNote);
  EXPECT_TRUE(has_entry(skipped.log, kEvilSkipped));
  EXPECT_FALSE(layout.hook_ran());

  layout.trust("evil", kEvilOrigin);
  const HookRun trusted = layout.box.run(options);
  EXPECT_EQ(trusted.exit_code, 0);
  EXPECT_EQ(trusted.err, "[vrel] a declared CwdChanged hook refused this move (stay out) — but the cwd has already "
                         "changed and CwdChanged refusals cannot be enforced, so nothing was blocked.\n");
  EXPECT_TRUE(has_entry(trusted.log, "cwd_changed_denial_not_enforceable: stay out"));
  EXPECT_TRUE(layout.hook_ran());
}

}  // namespace
