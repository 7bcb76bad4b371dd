/*
 * Tests vrel_hook_roots: the lexical path helpers; HookRoots::resolve, which merges the project,
 * its child list, neighbouring extern folders and a JSON variable into one ordered list; lookup of
 * the deepest root holding a path; and the paths taken from tool input. Tests that need real
 * folders and links build them in a ScratchDir. resolve_capturing catches whatever resolve prints
 * to standard error, so a test can require either no note or exactly one.
 */
#include "vrel_hook_roots/vrel_hook_roots.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_dir.hpp"

namespace {

using vrel_hook_roots::HookRoot;
using vrel_hook_roots::HookRootKind;
using vrel_hook_roots::HookRoots;
using Json = block_bad_cmd_io::Json;

constexpr auto kParent = HookRootKind::Parent;
constexpr auto kExtern = HookRootKind::Extern;
constexpr auto kChild = HookRootKind::Child;

// Resolves and captures what went to standard error.
HookRoots resolve_capturing(const std::string& project, const std::vector<std::string>& children,
                            const std::optional<std::string>& variable, std::string& note) {
  // The capture brackets only the resolve call. GetCapturedStderr ends it, so nothing printed
  // later is swallowed.
  testing::internal::CaptureStderr();
  HookRoots roots = HookRoots::resolve(project, children, variable);
  note = testing::internal::GetCapturedStderr();
  return roots;
}

TEST(HookRoots, LexicalNormalize) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/./b/../c/", "/a/c"}, {"/a/../../b", "/b"}, {"/..", "/"},   {"../a", "a"},   {"a/../..", ""},
      {"a//b///", "a/b"},       {"//x", "/x"},        {"", ""},       {"/", "/"},      {"./a/.", "a"},
      {"a/b/../../../c", "c"},  {"/a/.../b", "/a/.../b"},
  };
  // The cases expect these behaviours: ".." above "/" stays at "/", leading ".." of a relative
  // path vanishes ("../a" gives "a"), and "a/../.." gives the empty path. Trailing and repeated
  // slashes are dropped, and "..." is an ordinary name.
  for (const auto& c : cases) EXPECT_EQ(vrel_hook_roots::lexical_normalize(c.in), c.out) << c.in;
}

TEST(HookRoots, ResolveRelative) {
  const struct {
    const char* base;
    const char* text;
    const char* out;
  } cases[] = {
      {"/p", "x", "/p/x"},          {"/p", "", "/p"},           {"/p/", ".", "/p"},
      {"/p", "../x", "/x"},         {"/p", "/abs/./y", "/abs/y"}, {"/p", "C:x", "C:x"},
      {"/p", "\\\\srv\\s", "\\\\srv\\s"}, {"/p", "c", "/p/c"},   {"rel", "a/../b", "rel/b"},
      {"/p", "../../..", "/"},
  };
  for (const auto& c : cases) {
    // An absolute text replaces the base, and so do drive-letter and double-backslash forms, which
    // come back as given. Empty text gives the base, and the result is normalized.
    EXPECT_EQ(vrel_hook_roots::resolve_relative(c.base, c.text), c.out) << c.base << " + " << c.text;
  }
}

TEST(HookRoots, ProjectAloneIsTheOnlyRoot) {
  test_support::ScratchDir dir;
  const std::string project = dir.make_dir("proj");
  std::string note;
  // The trailing slash of the project is expected to vanish from the single Parent root.
  const HookRoots roots = resolve_capturing(project + "/", {}, std::nullopt, note);
  EXPECT_EQ(roots.roots(), (std::vector<HookRoot>{{project, kParent}}));
  EXPECT_EQ(note, "");
}

TEST(HookRoots, ResolveOrdersAndMergesAllSources) {
  test_support::ScratchDir dir;
  const std::string s = dir.path();
  const std::string project = dir.make_dir("proj");
  // Every subfolder of the sibling "proj-extern" is expected as an extern root, hidden ones and a
  // linked folder included. The plain file and the dangling link are not. Folders in
  // proj/.extern-repos count as extern too.
  for (const char* name : {"proj-extern/b", "proj-extern/a", "proj-extern/.hidden", "proj/.extern-repos/c",
                           "elsewhere/target"}) {
    dir.make_dir(name);
  }
  dir.write_file("proj-extern/file.txt", "not a folder");
  std::filesystem::create_directory_symlink(s + "/elsewhere/target", s + "/proj-extern/link");
  std::filesystem::create_directory_symlink(s + "/missing", s + "/proj-extern/dangling");

  // Entries with a kind spelled "Child", a numeric path, no path, or no object at all are expected
  // to be dropped silently. An unknown extra key is tolerated. "rel/p" stays relative and is not
  // resolved against the project.
  const std::string variable = R"([{"path":"/v/./w","kind":"child"},{"path":"rel/p","kind":"extern"},)"
                               R"({"path":")" + s + R"(/proj/sub/inner","kind":"parent"},)"
                               R"({"path":"/q","kind":"Child"},{"path":1,"kind":"child"},{"kind":"child"},)"
                               R"("text",{"path":"/extra","kind":"parent","other":true}])";
  std::string note;
  // "sub/inner" also appears in the variable as a parent and is expected once, as a child. "." and
  // "" name the project itself and add nothing. "../x" resolves outside the project.
  const HookRoots roots = resolve_capturing(project, {"sub/inner", ".", "", "../x"}, variable, note);
  // Dropped entries print no note; only an unparsable variable as a whole does.
  EXPECT_EQ(note, "");
  const std::vector<HookRoot> expected = {
      {s + "/proj/.extern-repos/c", kExtern},
      {s + "/proj/sub/inner", kChild},
      {s + "/proj-extern/.hidden", kExtern},
      {s + "/proj-extern/a", kExtern},
      {s + "/proj-extern/b", kExtern},
      {s + "/proj-extern/link", kExtern},
      {s + "/proj", kParent},
      {s + "/x", kChild},
      {"/v/w", kChild},
      {"/extra", kParent},
      {"rel/p", kExtern},
  };
  EXPECT_EQ(roots.roots(), expected);
}

TEST(HookRoots, DepthThenPathOrder) {
  // Deeper roots come before shallower ones, and equal depths sort by path, so "/p/a/b" leads and
  // "/p" comes last.
  const HookRoots roots = HookRoots::resolve("/p", {"z", "a", "a/b"}, std::nullopt);
  EXPECT_EQ(roots.roots(),
            (std::vector<HookRoot>{{"/p/a/b", kChild}, {"/p/a", kChild}, {"/p/z", kChild}, {"/p", kParent}}));
}

TEST(HookRoots, CaseVariantsMergeOnlyAsNeighbours) {
  // "sub" and "SUB" sort next to each other and merge, leaving "/p/SUB", the one that sorts first.
  // In "a", "B", "A", the sorted order A, B, a separates the variants, so all three stay.
  EXPECT_EQ(HookRoots::resolve("/p", {"sub", "SUB"}, std::nullopt).roots(),
            (std::vector<HookRoot>{{"/p/SUB", kChild}, {"/p", kParent}}));
  EXPECT_EQ(HookRoots::resolve("/p", {"a", "B", "A"}, std::nullopt).roots(),
            (std::vector<HookRoot>{{"/p/A", kChild}, {"/p/B", kChild}, {"/p/a", kChild}, {"/p", kParent}}));
}

TEST(HookRoots, UnparsableVariablePrintsOneNote) {
  const struct {
    std::optional<std::string> variable;
    bool noted;
  } cases[] = {
      {std::nullopt, false}, {"", true}, {"[]", false}, {"{}", true}, {"not json", true}, {"[1,", true},
      {"\"[]\"", true},
  };
  for (const auto& c : cases) {
    std::string note;
    const HookRoots roots = resolve_capturing("/p", {"c"}, c.variable, note);
    EXPECT_EQ(note, c.noted ? "vrel: ignoring unparsable VREL_HOOK_ROOTS\n" : "") << c.variable.value_or("<unset>");
    EXPECT_EQ(roots.roots(), (std::vector<HookRoot>{{"/p/c", kChild}, {"/p", kParent}}));
  }
}

TEST(HookRoots, ContainingPicksTheDeepestRoot) {
  const HookRoots roots = HookRoots::resolve("/p", {"a/b"}, std::nullopt);
  const struct {
    const char* path;
    const char* root;  // nullptr: none
  } cases[] = {
      {"/p/a/b/c", "/p/a/b"}, {"/p/a/b", "/p/a/b"}, {"/p/a/b/", "/p/a/b"}, {"/p/a/bc", "/p"},
      {"/P/A/B/x", "/p/a/b"}, {"/p/a/b/../x", "/p"},  {"/P", "/p"},          {"/q", nullptr},
      {"/pa", nullptr},       {"p/a/b", nullptr},
  };
  for (const auto& c : cases) {
    const HookRoot* found = roots.containing(c.path);
    if (c.root == nullptr) {
      EXPECT_EQ(found, nullptr) << c.path;
    } else {
      ASSERT_NE(found, nullptr) << c.path;
      EXPECT_EQ(found->path, c.root) << c.path;
    }
  }
  const HookRoots with_fs_root = HookRoots::resolve("/p", {}, R"([{"path":"/","kind":"parent"}])");
  ASSERT_NE(with_fs_root.containing("/anything/at/all"), nullptr);
  EXPECT_EQ(with_fs_root.containing("/anything/at/all")->path, "/");
  // "/" holds everything, but the deeper "/p" still wins for paths below it.
  EXPECT_EQ(with_fs_root.containing("/p/x")->path, "/p");
  // An empty relative root (".") names no folder above anything absolute.
  const HookRoots with_empty = HookRoots::resolve("/p", {}, R"([{"path":".","kind":"child"}])");
  ASSERT_EQ(with_empty.size(), 2u);
  EXPECT_EQ(with_empty.containing("/q"), nullptr);
  // Only the empty path itself falls under the empty root.
  ASSERT_NE(with_empty.containing(""), nullptr);
  EXPECT_EQ(with_empty.containing("")->path, "");
}

TEST(HookRoots, KindNames) {
  EXPECT_EQ(vrel_hook_roots::kind_name(kParent), "parent");
  EXPECT_EQ(vrel_hook_roots::kind_name(kExtern), "extern");
  EXPECT_EQ(vrel_hook_roots::kind_name(kChild), "child");
}

TEST(HookRoots, ToolInputPaths) {
  const struct {
    std::optional<Json> input;
    std::vector<std::string> paths;
  } cases[] = {
      {std::nullopt, {}},
      {Json("x.txt"), {}},
      {Json::array({"x"}), {}},
      {Json{{"file_path", " \t "}}, {}},
      {Json{{"file_path", "x.txt"}}, {"/w/x.txt"}},
      {Json{{"path", " ../y "}, {"notebook_path", "/abs/./n.ipynb"}, {"file_path", 3}},
       {"/abs/n.ipynb", "/y"}},
      {Json{{"path", "d"}, {"file_path", "/f"}, {"notebook_path", nullptr}}, {"/f", "/w/d"}},
  };
  for (const auto& c : cases) {
    // Only an object is read. String values of path, file_path and notebook_path are trimmed,
    // blank or non-string ones are skipped, and relative ones resolve against "/w" ("../y" gives
    // "/y").
    EXPECT_EQ(vrel_hook_roots::tool_input_paths(c.input, "/w"), c.paths) << (c.input ? c.input->dump() : "none");
  }
}

TEST(HookRoots, ContainmentPaths) {
  using V = std::vector<std::string>;
  // Tool paths win when there are any. Otherwise the cd targets are used. With neither, the
  // normalized working directory is the only path.
  EXPECT_EQ(vrel_hook_roots::containment_paths(V{"/t"}, V{"/cd"}, "/w"), V{"/t"});
  EXPECT_EQ(vrel_hook_roots::containment_paths(V{}, V{"/cd", "/cd2"}, "/w"), (V{"/cd", "/cd2"}));
  EXPECT_EQ(vrel_hook_roots::containment_paths(V{}, V{}, "/w/./x/"), V{"/w/x"});
}

}  // namespace
