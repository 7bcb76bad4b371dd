/*
 * Table-driven checks of the path_norm functions: lexical normalization with and without keeping
 * leading '..' steps, resolution of a path against a base, conversion of Windows spellings to
 * forward slashes, case-folded keys with a prefix test on them, and extraction of a file stem.
 * Each row pairs an input with the exact expected string, and the input is streamed into the
 * failure message so a failing row names itself.
 */
#include "path_norm/path_norm.hpp"

#include <gtest/gtest.h>

namespace {

// normalize keeps a '..' that has nothing to cancel, even after the root. In "/x/../../y" the
// first '..' cancels x and the second is kept, giving "/../y". A path that cancels out entirely
// gives the empty string, not ".".
TEST(PathNorm, Normalize) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a/./b/../c", "a/c"}, {"/x/../../y", "/../y"}, {"../a", "../a"}, {"a/..", ""},
      {"a//b/", "a/b"},      {"/", "/"},              {"", ""},         {"./a", "a"},
      {"/a/b/../../..", "/.."}, {"../../a/../b", "../../b"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_norm::normalize(c.in), c.out) << c.in;
}

// Here a '..' with nothing to cancel is dropped instead. "a/../../b" cancels a, drops the second
// '..' and leaves "b". At the root "/.." leaves "/", while a relative ".." leaves "".
TEST(PathNorm, NormalizeDroppingLeadingParents) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"../a", "a"},         {"/x/../../y", "/y"}, {"a/../../b", "b"},   {"a/b/../../..", ""},
      {"/a/b/../c/./d", "/a/c/d"}, {"//a//..//b//", "/b"}, {"..", ""}, {"/..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_norm::normalize_dropping_leading_parents(c.in), c.out) << c.in;
}

// A path already written in normal form comes back as it is; one that only looks it does not.
TEST(PathNorm, NormalFormKeptAndNearMissesFolded) {
  // Names that merely begin or end with dots, like ".a" or "...", are ordinary components and are
  // kept as they are; only exact "." and ".." are folded.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b", "/a/b"}, {"a", "a"},     {".a/..b/...", ".a/..b/..."}, {"/", "/"},  {"", ""},
      {".", ""},        {"/a/", "/a"},  {"a/.", "a"},                 {"a/..", ""}, {"//a", "/a"},
      {"/a//b", "/a/b"}, {"/..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_norm::lexically_normalize(c.in), c.out) << c.in;
}

// A relative path is joined onto the base and the result normalized, so "../x" against "/w/repo"
// gives "/w/x". An absolute path replaces the base, an empty one yields the base itself, and a
// relative base stays relative.
TEST(PathNorm, ResolveAgainst) {
  const struct {
    const char* base;
    const char* path;
    const char* out;
  } cases[] = {
      {"/w/repo", "sub", "/w/repo/sub"},   {"/w/repo/", "sub", "/w/repo/sub"}, {"/w/repo", "../x", "/w/x"},
      {"/w/repo", "/tmp/", "/tmp"},        {"/w/repo", "", "/w/repo"},        {"/w//repo", "sub", "/w/repo/sub"},
      {"/w/repo", "./sub/.", "/w/repo/sub"}, {"rel", "sub", "rel/sub"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_norm::resolve_against(c.base, c.path), c.out) << c.base << " " << c.path;
}

// Extended-length prefixes are stripped: the UNC form becomes a leading "//" and the drive form
// loses its prefix. Each backslash becomes '/', a trailing one included, and a lone 0xFF byte
// comes out as the three bytes EF BF BD.
TEST(PathNorm, DisplaySlash) {
  EXPECT_EQ(path_norm::display_slash("\\\\?\\UNC\\srv\\share\\dir"), "//srv/share/dir");
  EXPECT_EQ(path_norm::display_slash("\\\\?\\C:\\Users\\x"), "C:/Users/x");
  EXPECT_EQ(path_norm::display_slash("C:\\a\\b"), "C:/a/b");
  EXPECT_EQ(path_norm::display_slash("a\\"), "a/");
  EXPECT_EQ(path_norm::display_slash("a\xff"), "a\xEF\xBF\xBD");
}

// Keys are normalized and lowercased, so differently cased spellings of one path meet at one key.
// The two-byte non-ASCII sequence is left as it is, and Windows spellings go through the slash
// conversion before folding.
TEST(PathNorm, NormalizeForKey) {
  EXPECT_EQ(path_norm::normalize_for_key("/Users/Me/Repo/./src"), "/users/me/repo/src");
  EXPECT_EQ(path_norm::normalize_for_key("/users/me/repo/src"), "/users/me/repo/src");
  EXPECT_EQ(path_norm::normalize_for_key("/\xC3\x84"), "/\xC3\x84");
  EXPECT_EQ(path_norm::normalize_for_key("/W/Repo/Sub"), "/w/repo/sub");
  EXPECT_EQ(path_norm::normalize_for_key("/w//Repo/"), "/w/repo");
  EXPECT_EQ(path_norm::normalize_for_key("C:\\Repo\\Sub"), "c:/repo/sub");
  EXPECT_EQ(path_norm::normalize_for_key("\\\\?\\C:\\X"), "c:/x");
  EXPECT_EQ(path_norm::normalize_for_key("/a\xff"), "/a\xEF\xBF\xBD");
}

// key_within compares whole components: "/ab" is not within "/a" although it starts with it. A key
// is within itself, and every absolute key is within "/".
TEST(PathNorm, KeyWithin) {
  EXPECT_TRUE(path_norm::key_within("/a/b", "/a"));
  EXPECT_TRUE(path_norm::key_within("/a", "/a"));
  EXPECT_FALSE(path_norm::key_within("/ab", "/a"));
  EXPECT_TRUE(path_norm::key_within("/a", "/"));
}

// The stem drops the extension, so "python3.11" gives "python3". A leading dot as in ".bashrc"
// keeps the whole name, and a trailing separator is ignored. A last component of "." or "..", or
// none at all, gives no stem.
TEST(PathNorm, FileStemAnySeparator) {
  const struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"/usr/bin/python3.11", "python3"}, {"C:\\Tools\\Git.EXE", "Git"}, {".bashrc", ".bashrc"},
      {"make.", "make"},                  {"dir/", "dir"},               {"..", std::nullopt},
      {"", std::nullopt},                 {"a/.", std::nullopt},         {"///", std::nullopt},
      {"tool.v2", "tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_norm::file_stem_any_separator(c.in), c.out) << c.in;
}

}  // namespace
