/*
 * Checks the extern-root helpers on paths and on a scratch tree. sibling_for derives the `-extern`
 * folder beside a repository, known_roots lists it before the `.extern-repos` folder inside, and
 * is_within_any tests a path against such roots. enclosing_checkout starts from a folder and finds
 * the checkout and the repository it belongs to.
 */
#include "extern_root/extern_root.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace {

// The last component gets `-extern` beside it after `.`, doubled and trailing slashes fold:
// `/src//app/.` gives `/src/app-extern`; a path with no last name (`/`, empty, `.`, `/src/..`)
// gives none, and a relative prefix such as `./` is kept.
TEST(ExternRoot, SiblingFor) {
  const struct {
    const char* repo;
    const char* sibling;  // nullptr: none
  } cases[] = {
      {"/src/app", "/src/app-extern"},
      {"/src/app/", "/src/app-extern"},
      {"/src//app/.", "/src/app-extern"},
      {"/app", "/app-extern"},
      {"/", nullptr},
      {"", nullptr},
      {"/src/..", nullptr},
      {".", nullptr},
      {"app", "app-extern"},
      {"./app", "./app-extern"},
      {"/src/\xff", nullptr},
      {"/src/\xC3\xA9t\xC3\xA9", "/src/\xC3\xA9t\xC3\xA9-extern"},
  };
  for (const auto& c : cases) {
    const auto got = extern_root::sibling_for(c.repo);
    if (c.sibling == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.repo << " -> " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("<none>"), c.sibling) << c.repo;
    }
  }
}

// The sibling is normalized, but the inner root is the given path with `.extern-repos` added,
// keeping `/src/./app/`; `/` has no sibling, so only its inner root is listed.
TEST(ExternRoot, KnownRootsListSiblingFirst) {
  EXPECT_EQ(extern_root::known_roots("/src/app"),
            (std::vector<std::string>{"/src/app-extern", "/src/app/.extern-repos"}));
  EXPECT_EQ(extern_root::known_roots("/"), (std::vector<std::string>{"/.extern-repos"}));
  // The repository path is used as given.
  EXPECT_EQ(extern_root::known_roots("/src/./app/"),
            (std::vector<std::string>{"/src/app-extern", "/src/./app/.extern-repos"}));
}

// Containment folds `..` before comparing, ignores letter case, matches whole components only
// (`app-extern2` is outside), refuses relative paths, is false for no roots and true for any
// absolute path under `/`.
TEST(ExternRoot, IsWithinAny) {
  const std::vector<std::string> roots = {"/src/app-extern", "/src/app/.extern-repos"};
  const struct {
    const char* path;
    bool within;
  } cases[] = {
      {"/src/app-extern", true},
      {"/src/app-extern/", true},
      {"/src/app-extern/lib", true},
      {"/SRC/App-Extern/lib", true},
      {"/src/app-extern2", false},
      {"/src/app-extern/../app", false},
      {"/src/app/.extern-repos/x/y", true},
      {"/src/app/x/../.extern-repos/y", true},
      {"/src/app", false},
      {"relative/path", false},
  };
  for (const auto& c : cases) EXPECT_EQ(extern_root::is_within_any(c.path, roots), c.within) << c.path;
  EXPECT_FALSE(extern_root::is_within_any("/src/app-extern", {}));
  EXPECT_TRUE(extern_root::is_within_any("/anything/at/all", {"/"}));
}

// The extern checkout around a folder, as its path is written.
TEST(ExternRoot, EnclosingCheckout) {
  test_support::ScratchDir dir;
  const std::string root = dir.path();
  dir.make_dir("app/.git");
  dir.make_dir("app-extern/lib/src");
  dir.make_dir("app/.extern-repos/tool/.git");
  dir.make_dir("plain-extern/lib");  // "plain" is no repository
  dir.make_dir("app/sub");
  // `app/alias` links into a real checkout, yet the case table expects no result for it.
  ASSERT_EQ(::symlink((root + "/app-extern/lib").c_str(), (root + "/app/alias").c_str()), 0);

  // `app` is a repository because it has `.git`; `plain` has none, so its `-extern` tree yields
  // nothing; the bare sibling root `app-extern` and `app/sub` inside the repository are not
  // checkouts either.
  const struct {
    const char* folder;
    const char* repo;  // nullptr: none
    const char* checkout;
  } cases[] = {
      {"app-extern/lib", "app", "app-extern/lib"},
      {"app-extern/lib/src", "app", "app-extern/lib"},
      {"app/.extern-repos/tool", "app", "app/.extern-repos/tool"},
      {"app/sub/../../app-extern/lib", "app", "app-extern/lib"},  // "." and ".." folded
      {"app-extern", nullptr, nullptr},
      {"plain-extern/lib", nullptr, nullptr},
      {"app/sub", nullptr, nullptr},
      {"app/alias", nullptr, nullptr},  // links are not followed
  };
  // A checkout is the first folder below an extern root, so `app-extern/lib/src` reports
  // `app-extern/lib`.
  for (const auto& c : cases) {
    const auto found = extern_root::enclosing_checkout(root + "/" + c.folder);
    if (c.repo == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.folder << " -> " << (found ? found->checkout : "");
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.folder;
    EXPECT_EQ(found->repo, root + "/" + c.repo) << c.folder;
    EXPECT_EQ(found->checkout, root + "/" + c.checkout) << c.folder;
  }
}

}  // namespace
