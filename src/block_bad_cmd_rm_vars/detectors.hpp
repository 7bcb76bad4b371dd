#pragma once
// Coarse text-level detectors of removals whose target hangs on a path variable, used
// where the removal proof cannot read a command exactly and for unverifiable payloads.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace block_bad_cmd_rm_vars {

// Whether "rm", "rmdir" or "unlink" stands in `lowered` (ASCII-lowercased) as a word.
[[nodiscard]] bool contains_removal_program_text(std::string_view lowered);
// The same answer for any `text`, its letters compared without case (no lowercased copy).
[[nodiscard]] bool contains_removal_program_text_any_case(std::string_view text);
// As contains_removal_program_text_any_case; with `by_path` "rm", "rmdir" or "unlink" also
// counts as the last part of a path (`/bin/rm`).
[[nodiscard]] bool names_removal_program_any_case(std::string_view text, bool by_path);
// The first offset at or after `from` where `lowered_word` (lowercase) stands in `text`,
// ASCII letters compared without case; npos when it does not.
[[nodiscard]] std::size_t find_any_case(std::string_view text, std::string_view lowered_word, std::size_t from);
// Whether `c` may follow a removal program word.
[[nodiscard]] bool is_word_close(char c);
// Whether an expansion in `text` is directly followed by `/`.
[[nodiscard]] bool contains_path_variable_prefix(std::string_view text);
// The expansions directly followed by `/` in a here-document or here-string body, read as
// the outer shell expands it: quotes hide none of them (they are the body's text), only a
// backslash before the `$` does.
[[nodiscard]] std::vector<std::string_view> path_variable_prefixes_in_body(std::string_view body);
// Whether a script Python reads names a removal: `rmtree` or `removedirs` (any case, as in
// `shutil.rmtree`), or a removal program it runs ("rm", "rmdir" or "unlink" as a word or by
// its path).
[[nodiscard]] bool python_script_names_removal(std::string_view script);
// Whether `text` names a removal program (as a word or by its path, letters compared
// without case) and a path variable prefix or an eval with `$`: the test where a command
// cannot be read exactly.
[[nodiscard]] bool looks_like_hazardous_rm(std::string_view text);
// Whether the joined words name a removal and hold both `$` and `/`.
[[nodiscard]] bool hazardous_cooked_words(const std::vector<std::string>& words);
// Whether the raw (possibly unparsable) payload text names a removal.
[[nodiscard]] bool raw_payload_mentions_removal(std::string_view raw);

}  // namespace block_bad_cmd_rm_vars
