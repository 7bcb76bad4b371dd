// Random shell-like texts through every entry point: no crash, and the offset invariants hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "block_bad_cmd/text_helpers.hpp"
#include "block_bad_cmd_rm_vars/detectors.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"

namespace {

using namespace block_bad_cmd_rm_vars;

std::string random_text(std::uint64_t& state, std::size_t length) {
  static const std::string kPieces[] = {
      "rm", " -rf ", "$D", "${D}", "/", "'", "\"", "\\", "\n", ";", "&", "|", "(", ")", "$(", "`", "<<EOF",
      "EOF", "<<-'E'", "E", "#", "~", "{a,b}", "$'\\x2f'", "D=/srv/app", "\t", "\r", "$((1<<2))", "${X:-/}",
      "\xC3\xA4", "=", "sudo ", "env ", "bash -c ", "\\\n", "$IFS", "*", std::string(1, '\0')};
  std::string out;
  while (out.size() < length) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    out += kPieces[(state >> 33) % std::size(kPieces)];
  }
  return out;
}

TEST(RmVarsRobustness, RandomTexts) {
  std::uint64_t state = 42;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(state, 1 + round % 120);
    const std::string masked = mask_heredoc_bodies_preserving_offsets(text);
    ASSERT_EQ(masked.size(), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' || text[i] == '\r') {
        ASSERT_EQ(masked[i], text[i]);
      }
    }
    if (auto statements = split_statements(masked)) {
      for (const Statement& s : *statements) {
        ASSERT_FALSE(s.text.empty());
        ASSERT_EQ(masked.substr(s.start, s.text.size()), s.text);
        if (auto words = lex_words(s.text, s.start)) {
          for (const Word& w : *words) {
            for (const Expansion& e : w.expansions) {
              ASSERT_LE(e.end, text.size());
              ASSERT_EQ(text[e.start], '$');
              ASSERT_EQ(w.text.substr(e.cooked_start, e.cooked_end - e.cooked_start), "${" + e.name + "}");
            }
            (void)operand_hazard_reason(w, {});
          }
        }
      }
    }
    const auto result = resolve_posix_rm_variable_expansions_at_depth(text, 0);
    if (result.kind == RmVariableResolution::Denied) {
      ASSERT_TRUE(result.text.starts_with("Blocked unsafe removal: ")) << text;
      ASSERT_TRUE(result.text.ends_with(". Retry using the validated literal path directly.")) << text;
    }
    (void)block_bad_cmd::strip_heredoc_bodies(text);
    (void)block_bad_cmd::scan_command_substitutions(text);
    (void)looks_like_hazardous_rm(text);
    (void)raw_payload_mentions_removal(text);
  }
}

}  // namespace
