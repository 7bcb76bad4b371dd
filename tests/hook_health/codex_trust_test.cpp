/*
 * Checks how a project path is matched against the trusted projects in a home folder's
 * .codex/config.toml. Project keys are normalized first: drive-letter paths and extended-prefix
 * forms collapse to a lower-case backslash form, while POSIX, UNC and relative paths stay exactly
 * as given. Each config case runs in a fresh scratch home with standard error captured, so an
 * unreadable, oversized or mis-shaped file must quietly mean "not trusted" and never print
 * anything.
 */
#include "hook_health/codex_trust.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.hpp"

namespace {

using hook_health::codex_trust::codex_project_trusted;
using hook_health::codex_trust::is_extended_key_for;
using hook_health::codex_trust::kMaxConfigBytes;
using hook_health::codex_trust::normalize_project_path_key;

// The expected keys show that one leading extended prefix is stripped from a drive path, forward
// slashes become backslashes and the whole key is lower-cased, while a trailing slash and an empty
// path are kept as they are.
TEST(CodexTrust, ProjectKeys) {
  struct Case {
    std::string path;
    std::string key;
  };
  const Case cases[] = {
      {"/Users/me/proj", "/Users/me/proj"},
      {"/Users/me/proj/", "/Users/me/proj/"},
      {"C:/Work/Proj", R"(c:\work\proj)"},
      {R"(\\?\C:\Work\Proj)", R"(c:\work\proj)"},
      {"//?/C:/Work/Proj", R"(c:\work\proj)"},
      {R"(\\?\\\?\X)", R"(\\?\x)"},  // still prefixed after one removal
      {R"(\\?\UNC\Srv\Share)", R"(\\?\UNC\Srv\Share)"},
      {"relative/Path", "relative/Path"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_project_path_key(c.path), c.key) << c.path;
}

// A key counts as the extended form of a project when it is the prefix followed by that project,
// with either slash style after it. For a POSIX project the letter case must still match exactly.
// A bare prefix, or a key with no prefix at all, never counts.
TEST(CodexTrust, ExtendedKeys) {
  EXPECT_TRUE(is_extended_key_for(R"(\\?\C:\Work\Proj)", R"(c:\work\proj)"));
  EXPECT_TRUE(is_extended_key_for(R"(\\?\/Users/me/proj)", "/Users/me/proj"));
  EXPECT_TRUE(is_extended_key_for(R"(\\?\\Users\me\proj)", "/Users/me/proj"));
  EXPECT_FALSE(is_extended_key_for(R"(\\?)", "/"));
  EXPECT_FALSE(is_extended_key_for("/Users/me/proj", "/Users/me/proj"));
  EXPECT_FALSE(is_extended_key_for(R"(\\?\\Users\me\proj)", "/users/me/proj"));
}

// Only a [projects."<path>"] table header counts. Its key must equal the project exactly, with the
// same case and no extra trailing slash, and trust_level must be the string trusted in any letter
// case. An inline projects table or a non-table value gives false.
TEST(CodexTrust, ConfigFile) {
  struct Case {
    const char* name;
    std::string toml;  // empty: no file
    bool trusted;
  };
  const Case cases[] = {
      {"no_file", "", false},
      {"exact_key_any_case_level", "[projects.\"/Users/me/proj\"]\ntrust_level = \"Trusted\"\n", true},
      {"other_case_key", "[projects.\"/users/me/proj\"]\ntrust_level = \"trusted\"\n", false},
      {"trailing_slash_key", "[projects.\"/Users/me/proj/\"]\ntrust_level = \"trusted\"\n", false},
      {"untrusted_level", "[projects.\"/Users/me/proj\"]\ntrust_level = \"untrusted\"\n", false},
      {"level_not_a_string", "[projects.\"/Users/me/proj\"]\ntrust_level = true\n", false},
      {"extended_key", "[projects.'\\\\?\\/Users/me/proj']\ntrust_level = \"trusted\"\n", true},
      {"projects_inline_table", "projects = { \"/Users/me/proj\" = { trust_level = \"trusted\" } }\n", false},
      {"projects_not_a_table", "projects = 3\n", false},
      {"unparsable", "[projects.\"/Users/me/proj\"\ntrust_level = \"trusted\"\n", false},
      {"among_others",
       "model = \"x\"\n[projects.\"/a\"]\ntrust_level = \"trusted\"\n[projects.\"/Users/me/proj\"]\n"
       "trust_level = \"TRUSTED\"\n",
       true},
      // Non-ASCII text where the reader skips blanks is a parse error, never undefined
      // behaviour; inside quoted keys and comments it is ordinary text.
      {"non_ascii_where_blanks_are_skipped", "\u00e9 = 1\n[projects.\"/Users/me/proj\"]\ntrust_level = \"trusted\"\n",
       false},
      {"non_ascii_in_keys_and_comments",
       "# caf\u00e9\n[projects.\"/Users/jos\u00e9\"]\ntrust_level = \"trusted\"\n[projects.\"/Users/me/proj\"]\n"
       "trust_level = \"trusted\" # \u3001\n",
       true},
  };
  for (const Case& c : cases) {
    test_support::ScratchDir home;
    if (!c.toml.empty()) home.write_file(".codex/config.toml", c.toml);
    testing::internal::CaptureStderr();
    EXPECT_EQ(codex_project_trusted("/Users/me/proj", home.path()), c.trusted) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
  }
}

// kMaxConfigBytes is inclusive. Padding the same trusted entry with newlines to exactly that size
// still trusts it, while one byte more trusts nothing and prints nothing.
TEST(CodexTrust, AConfigurationOverTheSizeLimitTrustsNothing) {
  const std::string toml = "[projects.\"/Users/me/proj\"]\ntrust_level = \"trusted\"\n";
  test_support::ScratchDir home;
  home.write_file(".codex/config.toml", toml + std::string(kMaxConfigBytes - toml.size(), '\n'));
  EXPECT_TRUE(codex_project_trusted("/Users/me/proj", home.path()));
  home.write_file(".codex/config.toml", toml + std::string(kMaxConfigBytes + 1 - toml.size(), '\n'));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(codex_project_trusted("/Users/me/proj", home.path()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A drive-letter key written in single quotes is compared after normalization. A forward-slash or
// upper-case extended form of the same path therefore matches, and a different folder does not.
TEST(CodexTrust, DrivePathProjects) {
  test_support::ScratchDir home;
  home.write_file(".codex/config.toml", "[projects.'c:\\work\\proj']\ntrust_level = \"trusted\"\n");
  EXPECT_TRUE(codex_project_trusted("C:/Work/Proj", home.path()));
  EXPECT_TRUE(codex_project_trusted(R"(\\?\C:\WORK\PROJ)", home.path()));
  EXPECT_FALSE(codex_project_trusted("C:/Work/Other", home.path()));
}

}  // namespace
