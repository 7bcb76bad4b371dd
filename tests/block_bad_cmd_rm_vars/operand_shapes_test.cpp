// Operand shapes the brace and tilde steps once misjudged: a `{}` the shell never expands,
// and brace alternatives that land on the home folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "block_bad_cmd_rm_vars/rm_vars.hpp"

namespace {

using namespace block_bad_cmd_rm_vars;

Word lex_one(const std::string& text) {
  auto words = lex_words(text, 0);
  EXPECT_TRUE(words && words->size() == 1) << text;
  return words && !words->empty() ? words->front() : Word{};
}

TEST(RmVarsOperandShapes, BracesAndTildes) {
  const VarTable empty;
  const VarTable home_me{{"HOME", VarState::literal("/Users/me")}};
  const VarTable home_top{{"HOME", VarState::literal("/Users")}};
  const VarTable home_unknown{{"HOME", VarState::unknown()}};
  const std::string home_root = "a removal operand targets a home-directory root";
  const std::string brace = "a removal operand uses brace expansion that can produce a filesystem root";
  const struct {
    std::string operand;
    const VarTable* table;
    std::optional<std::string> reason;
  } cases[] = {
      // `{}` names itself.
      {"{}", &empty, std::nullopt},
      {"./{}.bak", &empty, std::nullopt},
      {"{}{}", &empty, std::nullopt},
      {"$D{}", &empty, std::nullopt},
      {"$D/{}", &empty, "a removal operand uses an indirect or dynamic path expansion"},
      // Every other brace stays judged as before.
      {"{}/{usr,tmp}", &empty, brace},
      {"{a..z}", &empty, brace},
      {"{a}", &empty, brace},
      {"{}}", &empty, brace},
      {"{{}", &empty, brace},
      {"{},{}", &empty, std::nullopt},
      // Alternatives that begin with `~` take the tilde step.
      {"~/{,.ssh}", &empty, home_root},
      {"~/{.,x}", &empty, home_root},
      {"{~,/tmp/x}", &empty, home_root},
      {"~root{,/x}", &empty, home_root},
      {"~/{a,b}", &empty, std::nullopt},
      {"x{~,y}", &empty, std::nullopt},
      {"~/{,x}", &home_me, std::nullopt},
      {"~/{,x}", &home_top, "its normalized value is a filesystem root or top-level directory"},
      {"{~,x}", &home_unknown, "a removal operand expands `~` against an unprovable HOME"},
      // A brace refusal of the rule before it keeps its reason.
      {"{~,/}", &empty, brace},
  };
  for (const auto& c : cases) EXPECT_EQ(operand_hazard_reason(lex_one(c.operand), *c.table), c.reason) << c.operand;
}

}  // namespace
