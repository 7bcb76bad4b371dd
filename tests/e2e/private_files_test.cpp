// What the hook keeps under the home folder, end to end: a HOME that is not an absolute
// path is no home at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/e2e_case.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::bash_payload;
using test_support::deny_line;
using test_support::refusing;
using test_support::RunOptions;
using test_support::Sandbox;

// A command whose words must never reach a log others can read.
const std::string kSecretCommand = "echo token=tok_private_123";
const std::string kSecret = "tok_private_123";

std::string whole_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// HOME that is not an absolute path counts as unset: the log and the settings lock never
// land in the project (or wherever the hook runs), which git shows clean. The twin, an
// absolute HOME, logs the call under it.
TEST(E2ePrivateFiles, RelativeHomeIsNoHome) {
  const struct {
    const char* home;  // "{home}": the sandbox's own
    bool logged;
  } cases[] = {{".", false}, {"./", false}, {"home", false}, {"../home", false}, {"{home}", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    Sandbox box;
    box.git_init(box.project());
    RunOptions options;
    options.stdin_text = bash_payload(kSecretCommand, box.project());
    options.env = {{"HOME", c.home}};
    const auto run = box.run(options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(box.git(box.project(), {"status", "--porcelain", "--ignored"}), "");
    EXPECT_FALSE(fs::exists(box.project() + "/.vrel"));
    EXPECT_EQ(fs::exists(box.home() + "/.vrel"), c.logged);
    EXPECT_EQ(whole_file_text(box.log_path()).find(kSecret) != std::string::npos, c.logged);
  }
}

// The relaxed `cd` refusal for a target, with the project as the one root.
std::string relaxed_cd_denial(const std::string& target, const std::string& root) {
  return "Blocked `cd " + target + "`: it moves the session cwd outside the registered repos (" + root +
         ") for every later tool call, where repo-relative tooling stops resolving and the session loses its "
         "orientation. Use `(cd DIR && CMD)`, `git -C DIR ...`, or an absolute path instead; a subshell `cd` is "
         "always allowed because it cannot leak. To change the policy set `bash.block_cd` in .vrel/settings.json, or "
         "bypass this one call with VREL_BAD_CMD_OVERRIDE=block-cd:<reason>.";
}

// The `cd` policy takes its home from the same reading: with a relative HOME a change home
// cannot be resolved, as with none, and the relaxed policy lets it pass; with the
// sandbox's HOME (outside the project) the same commands are refused.
TEST(E2ePrivateFiles, RelativeHomeLeavesTheCdPolicyWithoutAHome) {
  const struct {
    const char* command;
    const char* target;  // as the refusal shows it
  } commands[] = {{"cd", "<home>"}, {"cd ~/x", "~/x"}, {"cd $HOME/x", "$HOME/x"}};
  for (const std::optional<std::string>& home : {std::optional<std::string>("."), std::optional<std::string>(),
                                                std::optional<std::string>("{home}")}) {
    for (const auto& c : commands) {
      SCOPED_TRACE(std::string(c.command) + " with HOME=" + home.value_or("(unset)"));
      Sandbox box;
      box.git_init(box.project());
      // Hooks for edits only: the project has hooks, none of them sensitive to the working
      // folder, so the policy is the relaxed one.
      box.write_file("project/.vrel/hooks.json",
                     R"({"hooks":{"PreToolUse":[{"command":"true","matcher":"Edit"}]}})");
      RunOptions options;
      options.stdin_text = bash_payload(c.command, box.project());
      if (home) {
        options.env = {{"HOME", *home}};
      } else {
        options.unset_env = {"HOME"};
      }
      const auto run = box.run(options);
      if (home == "{home}") {
        const std::string denial = relaxed_cd_denial(c.target, box.project());
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, deny_line(denial));
        EXPECT_EQ(run.err, refusing(denial));
      } else {
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
      }
    }
  }
}

}  // namespace
