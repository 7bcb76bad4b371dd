/*
 * Tests the text-level detectors that look for removals without fully parsing a command. They find
 * rm, rmdir and unlink named as programs, find an expansion followed by a slash, and spot removals
 * in Python scripts and raw JSON payloads. find_any_case is the case-blind search.
 * looks_like_hazardous_rm applies these checks to raw text and hazardous_cooked_words to words
 * already split, combining a removal with a variable path prefix.
 */
#include "block_bad_cmd_rm_vars/detectors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace block_bad_cmd_rm_vars;

TEST(RmVarsDetectors, RemovalProgramText) {
  const struct {
    std::string text;
    bool found;
  } cases[] = {
      {"rm", false},         {"rm ", true},          {"x&&rm -r y", true}, {"rmdir", false},
      {"rmdir a", true},     {"rm -rf x", true},     {"(rm x)", true},     {"a;rm x", true},
      {"sudo rmdir d", true}, {"rmx", false},        {"firm x", false},    {"/bin/rm x", false},
      {"`rm`", true},        {"{ rm x; }", true},    {"rm\tx", true},      {"echo term", false},
      {"unlink x", true},    {"a|unlink x", true},   {"unlink", false},    {"unlinked x", false},
      {"/bin/unlink x", false},
  };
  // A name counts only when something follows it and it starts the text or comes after a
  // separator, bracket, brace or backquote. Inside a longer word ("firm", "rmx", "unlinked") or
  // after a path ("/bin/rm") it is not found here.
  for (const auto& c : cases) EXPECT_EQ(contains_removal_program_text(c.text), c.found) << c.text;
}

// The case-blind reading, which the proof uses, by path too.
TEST(RmVarsDetectors, RemovalProgramNamedAnyCase) {
  const struct {
    std::string text;
    bool as_word;
    bool by_path;
  } cases[] = {
      {"UnLink x", true, true},      {"/usr/bin/unlink x", false, true}, {"xunlink x", false, false},
      {"unlink", false, false},      {"(unlink x)", true, true},         {"RMDIR x", true, true},
      {"/bin/rm\tx", false, true},   {"echo link x", false, false},      {"unlink\"", true, true},
  };
  // The second argument also accepts the name as the last part of a path. Either way case is
  // ignored, and a quote right after the name still ends it.
  for (const auto& c : cases) {
    EXPECT_EQ(names_removal_program_any_case(c.text, false), c.as_word) << c.text;
    EXPECT_EQ(names_removal_program_any_case(c.text, true), c.by_path) << c.text;
  }
}

TEST(RmVarsDetectors, PathVariablePrefix) {
  // Found means an expansion stands directly before a slash, outside single quotes and unescaped.
  // The expansion may be a name, a special parameter, a braced form or a command substitution.
  // Quotes closing in between ("\"$D\"/x") and a line continuation do not break the match. An
  // expansion with no slash after it, or an unclosed brace, is not found.
  const struct {
    std::string text;
    bool found;
  } cases[] = {
      {"rm -rf $D/x", true},  {"\"$D\"/x", true},  {"${D}/x", true},   {"$(pwd)/x", true},
      {"$1/x", true},         {"$@/x", true},      {"'$D/x'", false},  {"\\$D/x", false},
      {"$D", false},          {"$D.x", false},     {"$_/x", true},     {"${D:-a}/x", true},
      {"$D'\"'/x", true},     {"'a'$D/x", true},   {"$D\\\n/x", true}, {"${unclosed/x", false},
      // An apostrophe inside double quotes or an escaped one in `$'…'` opens nothing.
      {"echo \"it's\"; rm -rf $D/x", true},
      {"rm -rf $'\\'' $D/x", true},
      {"echo \"'\" '$D/x'", false},
      {"$'$D/x'", false},
      // `$_x` is the variable `_x`.
      {"$_x/y", true},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_path_variable_prefix(c.text), c.found) << c.text;
}

// In a body the outer shell expands, quotes are the body's text: they hide no expansion.
TEST(RmVarsDetectors, PathVariablePrefixesInBody) {
  // Each case lists the expansion texts expected, in order and as written, including any operator
  // such as ":-/a". A backslash before "$" still hides an expansion, and "$D" followed by a quote
  // or a dot is not listed.
  const struct {
    std::string body;
    std::vector<std::string_view> found;
  } cases[] = {
      {"shutil.rmtree('$D/x')", {"$D"}},
      {"shutil.rmtree(\"${D}\"/x)", {"${D}"}},
      {"a = f\"$(pwd)/x\"; b = '$1/y'; c = \"${X:-/a}/z\"", {"$(pwd)", "$1", "${X:-/a}"}},
      {"print({'a': 1}); d = \"$D\"; e = $D.x", {}},
      {"\\$D/x", {}},
      {"it's $D/x", {"$D"}},
      {"${unclosed/x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(path_variable_prefixes_in_body(c.body), c.found) << c.body;
}

// Python removes through `rmtree`, `removedirs` or a removal program it runs; braces,
// groups and other calls name no removal.
TEST(RmVarsDetectors, PythonScriptNamesRemoval) {
  // Matching ignores case, and removal programs count when named inside strings, even by path.
  // os.remove and words that merely contain "rm", such as confirm, do not count.
  const struct {
    std::string script;
    bool found;
  } cases[] = {
      {"import shutil\nshutil.rmtree(p)", true},
      {"SHUTIL.RMTREE(p)", true},
      {"os.removedirs(p)", true},
      {"os.system(\"rm -rf x\")", true},
      {"subprocess.run(['/bin/rm', '-r', p])", true},
      {"subprocess.run(['rmdir', p])", true},
      {"print({'a': 1})", false},
      {"json.dumps({'a': 1}); sorted({3, 1, 2}); config.update({'b': 2})", false},
      {"os.remove(p); confirm(x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(python_script_names_removal(c.script), c.found) << c.script;
}

TEST(RmVarsDetectors, HazardousRemovalText) {
  // Case is ignored for the program and its options.
  EXPECT_TRUE(looks_like_hazardous_rm("RM -RF $HOME/x"));
  // A variable operand with no slash after it is not enough on its own, but eval before rm is.
  EXPECT_FALSE(looks_like_hazardous_rm("rm -rf $X"));
  EXPECT_TRUE(looks_like_hazardous_rm("eval rm $CMD"));
  EXPECT_FALSE(looks_like_hazardous_rm("ls $HOME/x"));
  // A removal named by its path runs all the same.
  EXPECT_TRUE(looks_like_hazardous_rm("/bin/RM -rf $D/x"));
  EXPECT_TRUE(looks_like_hazardous_rm("x=1; /usr/bin/rmdir $D/x"));
  EXPECT_FALSE(looks_like_hazardous_rm("/bin/rmx $D/x"));
}

TEST(RmVarsDetectors, HazardousCookedWords) {
  using List = std::vector<std::string>;
  // The script behind "bash -c" is read for a removal with a slashed expansion, and so is a first
  // word that names the program by path.
  EXPECT_TRUE(hazardous_cooked_words(List{"bash", "-c", "rm -rf ${X}/y"}));
  EXPECT_FALSE(hazardous_cooked_words(List{"bash", "-c", "rm -rf y"}));
  EXPECT_FALSE(hazardous_cooked_words(List{"bash", "-c", "echo ${X}/y"}));
  EXPECT_TRUE(hazardous_cooked_words(List{"bash", "-c", "unlink ${X}/y"}));
  EXPECT_TRUE(hazardous_cooked_words(List{"/usr/bin/unlink", "${X}/y"}));
  // Found by the lexer although the plain text test misses it.
  EXPECT_TRUE(hazardous_cooked_words(List{"/bin/rm", "${X}/y"}));
  // A word that does not lex, such as an unclosed quote, yields false, and so does an empty list.
  EXPECT_FALSE(hazardous_cooked_words(List{"'unclosed", "${X}/y"}));
  EXPECT_FALSE(hazardous_cooked_words(List{}));
}

TEST(RmVarsDetectors, RawPayload) {
  // The payload is read as JSON text, so escape sequences, a line feed escape before the name,
  // quotes or a backslash inside the name, and an ".exe" suffix do not hide a removal. A preceding
  // letter, even one beyond ASCII, makes the name part of a longer word. A Python call is not
  // counted here, and an empty payload is false.
  const struct {
    std::string payload;
    bool found;
  } cases[] = {
      {R"({"tool_input":{"command":"rm -rf x"}})", true},
      {R"({"command":"\u0072\u006d -rf x"})", true},
      {R"({"command":"/bin/rm x"})", true},
      {R"({"command":"rm.exe x"})", true},
      {R"({"command":"RMDIR x"})", true},
      {R"({"command":"r\"m\" x"})", true},
      {R"({"command":"r\\m x"})", true},
      {R"({"command":"echo\nrm x"})", true},
      {R"({"command":"git status"})", false},
      {R"({"command":"python -c 'shutil.rmtree(x)'"})", false},
      {R"({"command":"\u00e9rm x"})", false},
      {R"({"command":"form x"})", false},
      {R"({"command":"unlink x"})", true},
      {R"({"command":"/usr/bin/unlink x"})", true},
      {R"({"command":"un\"link\" x"})", true},
      {R"({"command":"unlinked x"})", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_payload_mentions_removal(c.payload), c.found) << c.payload;
}

TEST(RmVarsDetectors, LargeTexts) {
  // A mebibyte (1 << 20 = 1048576 bytes) alternating "$" and "{", then 300000 unclosed "$("
  // openings: neither holds a completed expansion before a slash.
  std::string braces(1 << 20, '$');
  for (std::size_t i = 1; i < braces.size(); i += 2) braces[i] = '{';
  EXPECT_FALSE(contains_path_variable_prefix(braces));
  std::string parens;
  for (int i = 0; i < 300000; ++i) parens += "$(";
  EXPECT_FALSE(contains_path_variable_prefix(parens));
  // Closing the innermost substitution and putting a slash after it makes the same text count.
  EXPECT_TRUE(contains_path_variable_prefix(parens + "x)/"));
  // The removal sits after a mebibyte of plain letters, so the scan has to reach the end.
  std::string payload(1 << 20, 'x');
  payload += " rm x";
  EXPECT_TRUE(raw_payload_mentions_removal(payload));
}

// Short texts are read byte by byte, long ones by searching for either spelling of the
// first letter; both must find the first place the word stands in any case.
TEST(RmVarsDetectors, FindAnyCaseInShortAndLongTexts) {
  // Worked case: with the 70-byte pad, the "S" at 70 is followed by "a", so the first match, "sH",
  // starts at 141, which is 2*70+1. Only the text's case is ignored, not the word's, so "Sh" never
  // matches "SH". A start past the last possible match yields npos.
  const std::string pad(70, 'a');
  const struct {
    std::string text;
    std::string_view word;
    std::size_t from;
    std::size_t found;
  } cases[] = {
      {"bash -c x", "sh", 0, 2},
      {"BASH", "sh", 0, 2},
      {"bash", "sh", 3, std::string_view::npos},
      {"ab", "abc", 0, std::string_view::npos},
      {pad + "S" + pad + "sH", "sh", 0, 2 * pad.size() + 1},
      {pad + "Sh" + pad + "sh", "sh", pad.size() + 1, 2 * pad.size() + 2},
      {pad + "ssssSSSSsH", "sh", 0, pad.size() + 8},
      {pad + "EvAl" + pad, "eval", 0, pad.size()},
      {pad + "x/RMDIR", "/rmdir", 0, pad.size() + 1},
      {pad + pad, "sh", 0, std::string_view::npos},
      {pad + "sh", "sh", 2 * pad.size(), std::string_view::npos},
      {pad + "SH", "Sh", 0, std::string_view::npos},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_any_case(c.text, c.word, c.from), c.found) << c.text << " " << c.word << " " << c.from;
  }
}

}  // namespace
