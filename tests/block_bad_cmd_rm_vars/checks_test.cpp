/*
 * Tests the path checks behind the removal guard. lex_words turns an operand into a Word, and
 * operand_hazard_reason judges that Word against a VarTable of known variable states. When a value
 * can be resolved, its reason can be one of unsafe_delete_base_reason's strings, as the "~",
 * "$'/'" and "$T" cases show. normalized_component_count, expand_braces_recursive and
 * resolve_static_operand are tested as the helpers these verdicts share. Each check returns
 * std::nullopt when it finds nothing to object to.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "block_bad_cmd_rm_vars/rm_vars.hpp"

namespace {

using namespace block_bad_cmd_rm_vars;

TEST(RmVarsChecks, ComponentCount) {
  const struct {
    std::string path;
    std::optional<std::size_t> count;
  } cases[] = {
      {"a/b", 2}, {"a/../b", 1}, {"a/..", 0}, {"..", std::nullopt}, {"x/*", 1}, {"", 0},
      {"./a//b/.", 2}, {"a/[x]/?", 1}, {"a/../..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_component_count(c.path), c.count) << c.path;
}

TEST(RmVarsChecks, DeleteBase) {
  // Shared by the values that reduce to a bare root or start above their base, such as "/", "///",
  // ".", "..//" and "../x".
  const std::string root_or_escape = "its normalized value is a filesystem root or relative escape";
  // Each expected reason names the rule the value breaks. Among these are an empty value, control
  // characters, and a backslash, where the NUL case is built with length 6 so the byte stays in.
  // The rest are root, escape and depth rules for each path style. Required depth differs by
  // style: "/tmp/a", "C:/a/b", "//srv/share/dir" and "/c/Users/me" pass, while each of them with
  // one component fewer fails. Relative values such as "a" pass unless they climb out of the
  // working directory. "C:", "C:x" and "1:/x/y" all get the non-absolute drive reason.
  const struct {
    std::string value;
    std::optional<std::string> reason;
  } cases[] = {
      {"", "its value is empty"},
      {std::string("/a/b\0c", 6), "its value contains control characters"},
      {"/a/b\nc", "its value contains control characters"},
      {"/srv/a\\b", "its POSIX value contains a literal backslash"},
      {"/", root_or_escape},
      {"///", root_or_escape},
      {".", root_or_escape},
      {"..//", root_or_escape},
      {"../x", root_or_escape},
      {"//srv/../..", "its normalized value escapes its UNC root"},
      {"//srv/share", "its normalized value is a UNC root or share root"},
      {"//srv/share/dir", std::nullopt},
      {"/c/../..", "its normalized value escapes the MSYS drive root"},
      {"/c/", "its normalized value is an MSYS drive root or top-level directory"},
      {"/c/Users", "its normalized value is an MSYS drive root or top-level directory"},
      {"/c/Users/me", std::nullopt},
      {"/../x", "its normalized value escapes the filesystem root"},
      {"/tmp", "its normalized value is a filesystem root or top-level directory"},
      {"/tmp/", "its normalized value is a filesystem root or top-level directory"},
      {"/tmp/a", std::nullopt},
      {"/Users/me/p", std::nullopt},
      {"C:", "its Windows drive path is not absolute"},
      {"C:x", "its Windows drive path is not absolute"},
      {"1:/x/y", "its Windows drive path is not absolute"},
      {"C:/", "its normalized value is a drive root or top-level directory"},
      {"C:/a", "its normalized value is a drive root or top-level directory"},
      {"C:/..", "its normalized value escapes the drive root"},
      {"C:/a/b", std::nullopt},
      {"a/../..", "its normalized relative value escapes its working directory"},
      {"build", std::nullopt},
      {"a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unsafe_delete_base_reason(c.value), c.reason) << c.value;
}

TEST(RmVarsChecks, BraceExpansion) {
  using List = std::vector<std::string>;
  // Expansion is a cross product taken left to right, and nested groups flatten into the outer
  // list.
  EXPECT_EQ(expand_braces_recursive("/tmp/{a,b}", 0), (List{"/tmp/a", "/tmp/b"}));
  EXPECT_EQ(expand_braces_recursive("{a,{b,c}}x", 0), (List{"ax", "bx", "cx"}));
  EXPECT_EQ(expand_braces_recursive("{a,b}{c,d}", 0), (List{"ac", "ad", "bc", "bd"}));
  // An empty alternative yields an empty string in the result.
  EXPECT_EQ(expand_braces_recursive("{a,}", 0), (List{"a", ""}));
  // A group with no comma, an unbalanced brace, or no brace at all gives nullopt rather than a
  // one-element list.
  EXPECT_FALSE(expand_braces_recursive("{a}", 0));
  EXPECT_FALSE(expand_braces_recursive("a{b", 0));
  EXPECT_FALSE(expand_braces_recursive("a{", 0));
  EXPECT_FALSE(expand_braces_recursive("plain", 0));
  // The second argument is the nesting depth; starting at 9 yields nothing even for a simple
  // group.
  EXPECT_FALSE(expand_braces_recursive("{a,b}", 9));
  // Twenty groups of two: expansion stops once more than 256 results are held.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "{a,b}";
  // A full expansion would hold 2^20 strings. The bounds only require that it stopped past 256 and
  // before 1024, for example at 512, one doubling past 256.
  const auto many = expand_braces_recursive(twenty, 0);
  ASSERT_TRUE(many);
  EXPECT_GT(many->size(), 256u);
  EXPECT_LT(many->size(), 1024u);
}

// Lexes with base offset 0 and fails the case unless exactly one word came back, since the operand
// checks take a single Word.
Word lex_one(const std::string& text) {
  auto words = lex_words(text, 0);
  EXPECT_TRUE(words && words->size() == 1) << text;
  return words->at(0);
}

TEST(RmVarsChecks, OperandHazards) {
  // Each table gives variables a state: a literal value, unknown, empty, or a value already judged
  // an unsafe deletion base.
  const VarTable empty;
  const VarTable home_me{{"HOME", VarState::literal("/Users/me")}};
  const VarTable home_top{{"HOME", VarState::literal("/Users")}};
  const VarTable home_unknown{{"HOME", VarState::unknown()}};
  const VarTable home_unsafe{{"HOME", VarState::unsafe_base()}};
  const VarTable x_proven{{"X", VarState::literal("/srv/app")}, {"A", VarState::literal("/srv/app")}, {"T", VarState::literal("/tmp")}};
  const VarTable d_unsafe{{"D", VarState::unsafe_base()}};
  const std::string home_root = "a removal operand targets a home-directory root";
  const std::string brace = "a removal operand uses brace expansion that can produce a filesystem root";
  const std::string slash = "a removal operand starts with an unprovable expansion followed by a slash";
  // With no HOME in the table, "~" forms that stop at a home folder are refused and deeper paths
  // pass. With a literal HOME, the value itself is judged, so "/Users" fails as top-level.
  // Unprovable expansions matter only at the start: "$(pwd)/x" and "\"$D/x\"" are refused, while
  // "x$(pwd)" and "\"x$D/y\"" pass, and a lone "$D" passes when D is absent. Here "../x" and an
  // option word like "-rf" draw no reason.
  const struct {
    std::string operand;
    const VarTable* table;
    std::optional<std::string> reason;
  } cases[] = {
      {"~", &empty, home_root},
      {"~/", &empty, home_root},
      {"~/.", &empty, home_root},
      {"~user", &empty, home_root},
      {"~/x", &empty, std::nullopt},
      {"~user/x", &empty, std::nullopt},
      {"~", &home_me, std::nullopt},
      {"~", &home_top, "its normalized value is a filesystem root or top-level directory"},
      {"~/x", &home_unsafe, "a removal operand expands `~` against an unprovable HOME"},
      {"~/x", &home_unknown, "a removal operand expands `~` against an unprovable HOME"},
      {"\"${X%/*}\"", &empty, "a removal operand uses a parameter expansion this guard cannot model"},
      {"$(pwd)/x", &empty, "a removal operand uses an indirect or dynamic path expansion"},
      {"x$(pwd)", &empty, std::nullopt},
      {"\"$D\"", &d_unsafe, "a removal operand uses a variable whose value is an unprovable deletion base"},
      {"/{usr,tmp}/x", &empty, std::nullopt},
      {"/{usr,tmp}", &empty, brace},
      {"{$A,b}", &empty, brace},
      {"a{b", &empty, brace},
      {"$X$IFS/", &x_proven, "its normalized value is a filesystem root or relative escape"},
      {"\"$D/x\"", &empty, slash},
      {"\"$D\"", &empty, std::nullopt},
      {"\"$D$E/x\"", &empty, slash},
      {"\"x$D/y\"", &empty, std::nullopt},
      {"/usr", &empty, "a removal operand is a literal filesystem or drive root"},
      {"C:/", &empty, "a removal operand is a literal filesystem or drive root"},
      {"../x", &empty, std::nullopt},
      {"$'/'", &empty, "its normalized value is a filesystem root or relative escape"},
      {"\"$A/x\"", &x_proven, std::nullopt},
      {"\"$A\"", &x_proven, std::nullopt},
      {"\"$T\"", &x_proven, "its normalized value is a filesystem root or top-level directory"},
      {"-rf", &empty, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(operand_hazard_reason(lex_one(c.operand), *c.table), c.reason) << c.operand;
}

TEST(RmVarsChecks, StaticOperand) {
  const VarTable both{{"A", VarState::literal("/x")}, {"B", VarState::literal("y")}};
  const VarTable b_unknown{{"A", VarState::literal("/x")}, {"B", VarState::unknown()}};
  const VarTable b_empty{{"A", VarState::literal("/x")}, {"B", VarState::empty()}};
  // Literal values are spliced in place of each expansion, quoted or braced, so "$A/$B-$A" becomes
  // "/x/y-/x".
  EXPECT_EQ(resolve_static_operand(lex_one("${A}/${B}"), both), "/x/y");
  EXPECT_EQ(resolve_static_operand(lex_one("\"$A/$B-$A\""), both), "/x/y-/x");
  // A variable that is unknown, empty or absent from the table, or any command substitution,
  // leaves the operand unresolved.
  EXPECT_FALSE(resolve_static_operand(lex_one("${A}/${B}"), b_unknown));
  EXPECT_FALSE(resolve_static_operand(lex_one("${A}/${B}"), b_empty));
  EXPECT_FALSE(resolve_static_operand(lex_one("${A}/${C}"), both));
  EXPECT_FALSE(resolve_static_operand(lex_one("$A/$(x)"), both));
  // Text without expansions resolves to itself.
  EXPECT_EQ(resolve_static_operand(lex_one("plain"), both), "plain");
}

}  // namespace
