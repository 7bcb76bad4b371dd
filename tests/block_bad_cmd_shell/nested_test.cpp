/*
 * These tests check how shell command words are read for scripts run by a nested shell, for the
 * single `-c` script of a POSIX shell reached through `find -exec`, `uv run` and `busybox`
 * wrappers, for the tool word that `uv run` starts, and for the nearest folder that holds both
 * Python and Rust manifests. Each table case turns a string into words with `tokenize` and
 * compares the optional result, printing the input when a case fails. The manifest tests build
 * real files in a scratch folder made fresh for each test, and compare the result with canonical
 * paths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "block_bad_cmd_shell/shell.hpp"
#include "support/scratch_dir.hpp"

namespace {

using block_bad_cmd_shell::ShellDialect;
using block_bad_cmd_shell::NestedScript;
using block_bad_cmd_shell::nested_shell_command;
using block_bad_cmd_shell::posix_c_shell_script;
using block_bad_cmd_shell::python_rust_hybrid_root;
using block_bad_cmd_shell::resolve_uv_run_tool;
using block_bad_cmd_shell::tokenize;
using MaybeText = std::optional<std::string>;

// The nested dialect follows the shell that is named, whatever the outer dialect, except for
// `eval`, which keeps the outer one. Flags such as `-C` and the program name `/bin/ZSH` match in
// any case.
TEST(ShellNested, FindsScriptsOfNestedShells) {
  const struct {
    const char* words;
    ShellDialect outer;
    std::optional<NestedScript> expected;
  } cases[] = {
      {"bash -lc 'rm -rf x'", ShellDialect::Posix, NestedScript{"rm -rf x", ShellDialect::Posix}},
      {"bash script.sh arg", ShellDialect::Posix, NestedScript{"arg", ShellDialect::Posix}},
      {"sh --norc -e rm x", ShellDialect::Posix, NestedScript{"-e rm x", ShellDialect::Posix}},
      {"/bin/ZSH -C a b", ShellDialect::Cmd, NestedScript{"a b", ShellDialect::Posix}},
      {"bash -x -c", ShellDialect::Posix, std::nullopt},
      {"bash -e", ShellDialect::Posix, std::nullopt},
      {"bash", ShellDialect::Posix, std::nullopt},
      {"dash -c x", ShellDialect::Posix, std::nullopt},
      {"cmd /C del x", ShellDialect::Posix, NestedScript{"del x", ShellDialect::Cmd}},
      {"cmd.exe /k a", ShellDialect::Posix, NestedScript{"a", ShellDialect::Cmd}},
      {"cmd /R a", ShellDialect::Posix, NestedScript{"a", ShellDialect::Cmd}},
      {"cmd /c", ShellDialect::Posix, std::nullopt},
      {"cmd -c x", ShellDialect::Posix, std::nullopt},
      {"powershell -Command Remove-Item x", ShellDialect::Posix,
       NestedScript{"Remove-Item x", ShellDialect::PowerShell}},
      {"pwsh -NoProfile -c a", ShellDialect::Posix, NestedScript{"a", ShellDialect::PowerShell}},
      {"pwsh /C a", ShellDialect::Posix, NestedScript{"a", ShellDialect::PowerShell}},
      {"pwsh -File a", ShellDialect::Posix, std::nullopt},
      {"eval rm x", ShellDialect::PowerShell, NestedScript{"rm x", ShellDialect::PowerShell}},
      {"eval", ShellDialect::Posix, std::nullopt},
      {"rm -c x", ShellDialect::Posix, std::nullopt},
      {"", ShellDialect::Posix, std::nullopt},
  };
  // `tokenize` removes the quotes, so `'rm -rf x'` arrives as one word.
  for (const auto& c : cases) EXPECT_EQ(nested_shell_command(tokenize(c.words), c.outer), c.expected) << c.words;
}

TEST(ShellPosixC, FindsOneWordScriptThroughWrappers) {
  const struct {
    const char* words;
    MaybeText expected;
  } cases[] = {
      {"find . -exec sh -c 'rm {}' \\;", "rm {}"},
      {"find . -execdir bash -c x +", "x"},
      {"find . -ok sh -c x ;", "x"},
      {"find . -okdir sh -c x", "x"},
      {"find . -exec ;", std::nullopt},
      {"find . -name x", std::nullopt},
      {"uv run --with x busybox sh -c 'ls'", "ls"},
      {"uv run -- sh -c ls", "ls"},
      {"uv run --", std::nullopt},
      {"uv run --python 3.12 -p 3 --frozen --index=x ksh -ec y", "y"},
      {"uv run --script s.py", std::nullopt},
      {"uv run --script=s.py", std::nullopt},
      {"uv run --with", std::nullopt},
      {"uv sh -c x", std::nullopt},
      {"busybox", std::nullopt},
      {"bash script.sh arg", std::nullopt},
      {"bash -c", std::nullopt},
      {"mksh --norc x", "x"},
      {"ash -l -c x", "x"},
      {"dash -c x y", "x"},
      {"fish -c x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(posix_c_shell_script(tokenize(c.words)), c.expected) << c.words;

  std::string seven;
  for (int i = 0; i < 7; ++i) seven += "busybox ";
  // Seven `busybox` prefixes are still seen through, but eight are not, so the unwrapping stops
  // after a fixed number of wrappers.
  EXPECT_EQ(posix_c_shell_script(tokenize(seven + "sh -c x")), MaybeText("x"));
  EXPECT_EQ(posix_c_shell_script(tokenize(seven + "busybox sh -c x")), std::nullopt);
}

TEST(ShellUvRun, ResolvesToolWord) {
  const struct {
    const char* words;
    MaybeText expected;
  } cases[] = {
      {"uv run --with pytest -p 3.12 pytest -q", "pytest"},
      {"uv run --script=s.py", "s.py"},
      {"uv run --script s.py", "s.py"},
      {"uv run --script", std::nullopt},
      {"uv run --frozen", std::nullopt},
      {"uv RUN x", std::nullopt},
      {"uv run", std::nullopt},
      {"/opt/UV.exe run cargo", "cargo"},
      {"uv run -- --weird", "--weird"},
      {"uv run --", std::nullopt},
      {"uv run --python=3.12 FOO=1", "FOO=1"},
      {"uv run -C x -P y -f z -i w -m v -s u -w t tool", "tool"},
      {"uv run --no-sync --index-strategy first cargo", "cargo"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_uv_run_tool(tokenize(c.words)), c.expected) << c.words;
  // A tool word that is present but empty comes back as an empty string, not as `std::nullopt`.
  EXPECT_EQ(resolve_uv_run_tool({"uv", "run", ""}), MaybeText(""));

  // Every listed long option takes the next word as its value.
  for (std::string_view option : block_bad_cmd_shell::kUvRunValueOptions) {
    // `--script` is skipped because its value is itself the result, as the table above shows, not
    // a word to pass over.
    if (option == "--script") continue;
    const std::vector<std::string> words{"uv", "run", std::string(option), "value", "tool"};
    EXPECT_EQ(resolve_uv_run_tool(words), MaybeText("tool")) << option;
  }
  // An option that is not listed is taken to have no value, so the next word, "value", is reported
  // as the tool.
  EXPECT_EQ(resolve_uv_run_tool(tokenize("uv run --unknown value tool")), MaybeText("value"));
}

// Each test gets its own scratch folder, holding an empty `proj/src/deep` tree to search upward
// from.
class ShellHybridRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    std::filesystem::create_directories(root_ / "proj" / "src" / "deep");
  }
  // Writing an empty string through a temporary stream creates the file, or truncates it if it
  // already exists.
  static void touch(const std::filesystem::path& p) { std::ofstream(p) << ""; }
  test_support::ScratchDir scratch_;  // a folder of this test's own, removed after it
  std::filesystem::path root_;
};

TEST_F(ShellHybridRoot, FindsNearestFolderWithBothManifests) {
  const auto proj = root_ / "proj";
  const auto deep = (proj / "src" / "deep").string();
  EXPECT_EQ(python_rust_hybrid_root(deep), std::nullopt);
  touch(proj / "pyproject.toml");
  EXPECT_EQ(python_rust_hybrid_root(deep), std::nullopt);
  // A folder with a manifest's name is not enough; both manifests must be regular files, reached
  // directly or through a link.
  std::filesystem::create_directory(proj / "Cargo.toml");  // a folder does not count
  EXPECT_EQ(python_rust_hybrid_root(deep), std::nullopt);
  // The folder is removed first, because a stream cannot create a file where a folder with that
  // name stands.
  std::filesystem::remove(proj / "Cargo.toml");
  touch(proj / "Cargo.toml");
  const std::string canonical = std::filesystem::canonical(proj).string();
  EXPECT_EQ(python_rust_hybrid_root(deep), canonical);
  // Paths with `..` resolve to the same canonical root. Starting at the root folder itself also
  // finds it.
  EXPECT_EQ(python_rust_hybrid_root((proj / "src" / ".." / "src").string()), canonical);
  EXPECT_EQ(python_rust_hybrid_root(proj.string()), canonical);

  touch(proj / "src" / "pyproject.toml");
  // Once `src` holds both manifests, with `Cargo.toml` as a link to a file, the nearer folder wins
  // over `proj`.
  std::filesystem::create_symlink(proj / "Cargo.toml", proj / "src" / "Cargo.toml");
  EXPECT_EQ(python_rust_hybrid_root(deep), std::filesystem::canonical(proj / "src").string());
}

TEST_F(ShellHybridRoot, NoneWithoutReadableDirectory) {
  // No directory, or one that does not exist, gives no root and does not throw.
  EXPECT_EQ(python_rust_hybrid_root(std::nullopt), std::nullopt);
  EXPECT_EQ(python_rust_hybrid_root((root_ / "missing").string()), std::nullopt);
}

}  // namespace
