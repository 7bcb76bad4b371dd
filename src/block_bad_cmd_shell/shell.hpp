#pragma once
// Shell-text toolkit: turns a command string into the pieces the rules compare
// (statements, pipeline groups, words, program names) and sees through nested shells,
// `-c` scripts and `uv run`. Nothing here runs a shell; every function is pure (only
// python_rust_hybrid_root looks at the file system) and none throws. Where a construct
// cannot be seen through the answer is none or an empty list and the caller decides.

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_shell/dialect.hpp"

namespace block_bad_cmd_shell {

// A script found inside a statement and the dialect it is to be read in.
struct NestedScript {
  std::string script;
  ShellDialect dialect = ShellDialect::Posix;

  friend bool operator==(const NestedScript&, const NestedScript&) = default;
};

// The statements of a text: pieces between `&&`, `||`, `|`, `;`, line feeds and carriage
// returns, trimmed, never empty, quotes and escapes kept, comments left out. A single `&`
// does not separate. `for ((...))` heads stay whole.
[[nodiscard]] std::vector<std::string> split_shell_segments(std::string_view text, ShellDialect dialect);

// The same statements, each handed to `visit` as a slice of `text` as soon as it is found,
// in order, without keeping them; `visit` returns false to stop early.
void for_each_shell_segment(std::string_view text, ShellDialect dialect,
                            const std::function<bool(std::string_view)>& visit);

// The pipeline groups of a text: groups end at `&&`, `||`, `;`, line feeds and carriage
// returns; a single `|` separates the stages of one group. Every group holds at least
// one stage; stages are trimmed and non-empty.
[[nodiscard]] std::vector<std::vector<std::string>> split_pipeline_groups(std::string_view text,
                                                                          ShellDialect dialect);

// Words split at Unicode white space outside quotes; quote characters are dropped,
// backslashes kept but for line continuations (a backslash before a line feed), which are
// removed as the shell removes them. Empty words are never produced.
[[nodiscard]] std::vector<std::string> tokenize(std::string_view text);

// tokenize into `words` (emptied first), reusing its storage.
void tokenize_into(std::string_view text, std::vector<std::string>& words);

// NAME=value with NAME an ASCII identifier (value may be empty).
[[nodiscard]] bool is_env_assignment(std::string_view word);

// The words of one statement with the program first: leading "call"/"&" and
// assignments dropped, then env/exec/command seen through. Empty when no program can
// be trusted to be the one that runs.
[[nodiscard]] std::vector<std::string> command_words(std::string_view statement);

// command_words into `words` (emptied first), reusing its storage.
void command_words_into(std::string_view statement, std::vector<std::string>& words);

// The first of command_words(statement) when no env/exec/command leads, read without
// making the words after it: into `words` (emptied first) alone, or nothing when the
// statement has no word but leading "call"/"&" and assignments.
void command_program_word_into(std::string_view statement, std::vector<std::string>& words);

// A word trimmed of white space and quotes, its file stem after the last `/` or `\`,
// ASCII-lowercased; empty when there is no stem.
[[nodiscard]] std::string program_name(std::string_view word);

// Whether program_name(word) == name, mostly without making the name.
[[nodiscard]] bool program_is(std::string_view word, std::string_view name);

// A name of at most 15 bytes packed in two integers, for looking names up in a table
// without making strings: its bytes, zeros after them, and its length in the last byte.
struct PackedName {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  friend constexpr bool operator==(const PackedName&, const PackedName&) = default;

  // The bytes of a name: the name from the start, its length in the last one.
  using Bytes = std::array<char, 16>;
  static constexpr std::size_t kMaxSize = 15;
  [[nodiscard]] static constexpr PackedName of(const Bytes& bytes) { return std::bit_cast<PackedName>(bytes); }
  [[nodiscard]] constexpr std::size_t size() const {
    return static_cast<unsigned char>(std::bit_cast<Bytes>(*this)[kMaxSize]);
  }
  // The name itself, read where this packed name holds it (its bytes come first).
  [[nodiscard]] std::string_view text() const { return {reinterpret_cast<const char*>(this), size()}; }
};

// `name` packed; none when it is longer than 15 bytes.
[[nodiscard]] constexpr std::optional<PackedName> pack_name(std::string_view name) {
  if (name.size() > PackedName::kMaxSize) return std::nullopt;
  PackedName::Bytes bytes{};
  for (std::size_t i = 0; i < name.size(); ++i) bytes[i] = name[i];
  bytes[PackedName::kMaxSize] = static_cast<char>(name.size());
  return PackedName::of(bytes);
}

// program_name(word) packed, mostly without making the name; none when the name is longer
// than 15 bytes.
[[nodiscard]] std::optional<PackedName> packed_program_name(std::string_view word);

// The script of `sh|zsh|bash ... c-option script...`, `cmd /c ...`,
// `pwsh|powershell -c|/c|-command ...` or `eval ...` (read in `dialect`), or none.
[[nodiscard]] std::optional<NestedScript> nested_shell_command(const std::vector<std::string>& words,
                                                               ShellDialect dialect);

// The one-word script of a POSIX shell's `-c` option, seen through `uv run`, `busybox`
// and `find -exec`; to be read as Posix. None when there is none.
[[nodiscard]] std::optional<std::string> posix_c_shell_script(const std::vector<std::string>& words);

// The scripts a POSIX shell runs as the shell itself reads its options, where that reading
// finds another script than the two readers above: `-c` stands only in a cluster of
// single letters (`-c`, `-ec`), never in a long option (`--norc`); `--rcfile`,
// `--init-file`, `-o` and `-O` take the next word; a `--` ends the options; the script is
// the first word after them. Callers judge these besides the others.
[[nodiscard]] std::optional<std::string> posix_c_shell_script_as_shell_reads(const std::vector<std::string>& words);
[[nodiscard]] std::optional<NestedScript> nested_shell_command_as_shell_reads(const std::vector<std::string>& words);

// The long options of `uv run` that take the next word as their value.
inline constexpr std::array<std::string_view, 45> kUvRunValueOptions = {
    "--allow-insecure-host",
    "--cache-dir",
    "--color",
    "--config-setting",
    "--config-settings-package",
    "--config-file",
    "--default-index",
    "--directory",
    "--env-file",
    "--exclude-newer-package",
    "--exclude-newer",
    "--extra",
    "--extra-index-url",
    "--find-links",
    "--fork-strategy",
    "--group",
    "--gui-script",
    "--index",
    "--index-url",
    "--index-strategy",
    "--keyring-provider",
    "--link-mode",
    "--module",
    "--no-binary-package",
    "--no-build-isolation-package",
    "--no-build-package",
    "--no-editable-package",
    "--no-extra",
    "--no-group",
    "--no-sources-package",
    "--only-group",
    "--package",
    "--prerelease",
    "--project",
    "--python",
    "--python-platform",
    "--refresh-package",
    "--reinstall-package",
    "--resolution",
    "--script",
    "--upgrade-group",
    "--upgrade-package",
    "--with",
    "--with-editable",
    "--with-requirements",
};

// The short options of `uv run` that take the next word as their value.
inline constexpr std::array<std::string_view, 8> kUvRunValueShortOptions = {"-C", "-P", "-f", "-i",
                                                                           "-m", "-p", "-s", "-w"};

// Whether `word` is an option of `uv run` that takes the next word as its value.
[[nodiscard]] bool is_uv_run_value_option(std::string_view word);

// The tool word of `uv run [options] tool ...` (as written), or none.
[[nodiscard]] std::optional<std::string> resolve_uv_run_tool(const std::vector<std::string>& words);

// The nearest of the canonical `dir` and its ancestors holding both a regular
// pyproject.toml and a regular Cargo.toml (links followed); none without `dir`, when it
// cannot be canonicalized, or when no such folder exists.
[[nodiscard]] std::optional<std::string> python_rust_hybrid_root(const std::optional<std::string>& dir);

}  // namespace block_bad_cmd_shell
