// Random shell-like texts through every entry point: no crash, and the offset invariants hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_rm_vars/detectors.hpp"
#include "block_bad_cmd_rm_vars/rm_vars.hpp"
#include "block_bad_cmd_shell/text_helpers.hpp"
#include "text_util/text_util.hpp"

namespace {

using namespace block_bad_cmd_rm_vars;

// Appends whole pieces until the length is reached, so the result can run past `length` by up to
// one piece. The state is passed by reference, so each call goes on with the same sequence, and a
// fixed seed gives the same texts on every run. The piece is chosen from the high bits of the
// linear congruential step, because its low bits repeat over short periods.
std::string random_text(std::uint64_t& state, std::size_t length) {
  // The NUL piece is built with `std::string(1, '\0')`, because a `"\0"` literal would convert to
  // an empty string.
  static const std::string kPieces[] = {
      "rm", " -rf ", "$D", "${D}", "/", "'", "\"", "\\", "\n", ";", "&", "|", "(", ")", "$(", "`", "<<EOF",
      "EOF", "<<-'E'", "E", "#", "~", "{a,b}", "$'\\x2f'", "D=/srv/app", "\t", "\r", "$((1<<2))", "${X:-/}",
      "\xC3\xA4", "=", "sudo ", "env ", "bash -c ", "\\\n", "$IFS", "*", std::string(1, '\0'),
      "unlink ", "/unlink", "{ ", " }", "<<<", "builtin ", "$HOME", "if ", "fi"};
  std::string out;
  while (out.size() < length) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    out += kPieces[(state >> 33) % std::size(kPieces)];
  }
  return out;
}

TEST(RmVarsRobustness, RandomTexts) {
  std::uint64_t state = 42;
  // Lengths cycle through 1 to 120, so short texts and long ones both come up many times.
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(state, 1 + round % 120);
    const std::string masked = mask_heredoc_bodies_preserving_offsets(text);
    // Masking must keep the length and every line break, so that offsets into `masked` also point
    // into `text`.
    ASSERT_EQ(masked.size(), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' || text[i] == '\r') {
        ASSERT_EQ(masked[i], text[i]);
      }
    }
    if (auto statements = split_statements(masked)) {
      for (const Statement& s : *statements) {
        ASSERT_FALSE(s.text.empty());
        // Each statement is non-empty, and its `start` offset points at its own text inside
        // `masked`.
        ASSERT_EQ(masked.substr(s.start, s.text.size()), s.text);
        // Passing `s.start` makes the expansion offsets absolute in the whole text, which is why
        // they are checked against `text`, not against `s.text`.
        if (auto words = lex_words(s.text, s.start)) {
          for (const Word& w : *words) {
            for (const Expansion& e : w.expansions) {
              ASSERT_LE(e.end, text.size());
              ASSERT_EQ(text[e.start], '$');
              // The cooked span of each expansion holds the braced form, so `$D` and `${D}` both
              // appear there as `${D}`.
              ASSERT_EQ(w.text.substr(e.cooked_start, e.cooked_end - e.cooked_start), "${" + e.name + "}");
            }
            (void)operand_hazard_reason(w, {});
          }
        }
      }
    }
    const auto result = resolve_posix_rm_variable_expansions_at_depth(text, 0);
    // A denial message always has this fixed opening and closing around its reason.
    if (result.kind == RmVariableResolution::Denied) {
      ASSERT_TRUE(result.text.starts_with("Blocked unsafe removal: ")) << text;
      ASSERT_TRUE(result.text.ends_with(". Retry using the validated literal path directly.")) << text;
    }
    (void)block_bad_cmd_shell::strip_heredoc_bodies(text);
    (void)block_bad_cmd_shell::scan_command_substitutions(text);
    (void)looks_like_hazardous_rm(text);
    (void)raw_payload_mentions_removal(text);
  }
}

// Only the first `count` entries of `b` are compared, because the buffer of `lex_words_into` can
// keep stale entries past `count` from earlier texts.
bool same_words(const std::vector<Word>& a, const Word* b, std::size_t count) {
  if (a.size() != count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const Word& x = a[i];
    const Word& y = b[i];
    if (x.text != y.text || x.dynamic != y.dynamic || x.unmodelled_parameter != y.unmodelled_parameter ||
        x.brace != y.brace || x.tilde != y.tilde || x.ansi_c != y.ansi_c || x.expansions.size() != y.expansions.size()) {
      return false;
    }
    for (std::size_t k = 0; k < x.expansions.size(); ++k) {
      const Expansion& e = x.expansions[k];
      const Expansion& f = y.expansions[k];
      if (e.name != f.name || e.start != f.start || e.end != f.end || e.cooked_start != f.cooked_start ||
          e.cooked_end != f.cooked_end || e.quoted != f.quoted) {
        return false;
      }
    }
  }
  return true;
}

// The entry points that reuse buffers, take a scan already made or compare letters without
// case give the answers of the plain ones.
TEST(RmVarsRobustness, ReusingEntryPointsAgree) {
  std::uint64_t state = 7;
  // The pool is never cleared between texts, so leftovers from a longer earlier statement must not
  // change the result.
  std::vector<Word> pool;  // shared by every text, as the proof shares it
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(state, 1 + round % 150);
    const block_bad_cmd_shell::HeredocScan scan = block_bad_cmd_shell::scan_heredocs(text);
    const std::string masked = mask_heredoc_bodies_preserving_offsets(text);
    // The overloads that take a heredoc scan already made must give the same answers as the ones
    // that scan for themselves.
    ASSERT_EQ(mask_heredoc_bodies_preserving_offsets(text, scan), masked) << text;
    ASSERT_EQ(resolve_posix_rm_variable_expansions_at_depth(text, 0, scan),
              resolve_posix_rm_variable_expansions_at_depth(text, 0))
        << text;
    // The case-blind detectors, on the text with every other ASCII letter in upper case.
    std::string mixed = text;
    // Only even indexes are upper-cased. For example, "rm" becomes "Rm", so each detector sees
    // mixed case.
    for (std::size_t i = 0; i < mixed.size(); i += 2) {
      if (mixed[i] >= 'a' && mixed[i] <= 'z') mixed[i] = static_cast<char>(mixed[i] - 'a' + 'A');
    }
    const std::string lowered = text_util::ascii_lower(mixed);
    ASSERT_EQ(contains_removal_program_text_any_case(mixed), contains_removal_program_text(lowered)) << mixed;
    // By path: "/rm", "/rmdir" or "/unlink" in the lowered text, before what may end a
    // program word.
    bool by_path = false;
    for (const std::string_view word :
         {std::string_view("/rm"), std::string_view("/rmdir"), std::string_view("/unlink")}) {
      // The search restarts at `pos + 1`, so every hit is found, including "/rm" at the start of
      // "/rmdir".
      for (std::size_t pos = lowered.find(word); pos != std::string::npos; pos = lowered.find(word, pos + 1)) {
        const std::size_t after = pos + word.size();
        // A hit at the very end of the text does not count: some byte must follow it, and that
        // byte must pass `is_word_close`.
        if (after < lowered.size() && is_word_close(lowered[after])) by_path = true;
      }
    }
    ASSERT_EQ(names_removal_program_any_case(mixed, true), contains_removal_program_text(lowered) || by_path) << mixed;
    for (const std::string_view word : {"rm", "eval", "/rmdir"}) {
      // The start offset cycles through 0, 1 and 2, so matches that begin before the start offset
      // are skipped just as `find` skips them.
      ASSERT_EQ(find_any_case(mixed, word, round % 3), lowered.find(word, round % 3)) << mixed;
    }
    if (auto statements = split_statements(masked)) {
      for (const Statement& s : *statements) {
        const auto words = lex_words(s.text, s.start);
        const auto count = lex_words_into(s.text, s.start, pool);
        ASSERT_EQ(words.has_value(), count.has_value()) << s.text;
        if (words) {
          ASSERT_TRUE(same_words(*words, pool.data(), *count)) << s.text;
        }
      }
    }
  }
}

}  // namespace
