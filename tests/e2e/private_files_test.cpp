// What the hook keeps under the home folder, end to end with real folders, modes, owners
// and umasks: what it makes there is private whatever the umask (folders 0700, files 0600)
// while what the user made keeps its mode; the log is written only into a folder of the
// user's own that group and others cannot write to, and only to a regular file of the
// user's own reached without a link, otherwise the call writes no entry and one note; and
// a HOME that is not an absolute path is no home at all.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e_case.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::bash_payload;
using test_support::deny_line;
using test_support::find_denial;
using test_support::refusing;
using test_support::RunOptions;
using test_support::Sandbox;

// A command whose words must never reach a log others can read.
const std::string kSecretCommand = "echo token=tok_private_123";
const std::string kSecret = "tok_private_123";
constexpr uid_t kOtherUser = 65534;

mode_t private_mode_of(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string whole_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string log_folder(const Sandbox& box) { return box.home() + "/.vrel/tools/hooks"; }

// The one note of a call that writes no log.
std::string unwritten_log_note(const std::string& why) { return "[vrel] hook log not written: " + why + "\n"; }

std::string in_quotes(const std::string& path) { return "\"" + path + "\""; }

// `why` with "{dir}" and "{log}" replaced by the quoted log folder and log, and "{user}"
// by this user's id.
std::string filled(std::string why, const Sandbox& box) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", in_quotes(log_folder(box))},
                                   {"{log}", in_quotes(box.log_path())}, {"{user}", std::to_string(::geteuid())}}) {
    if (const auto at = why.find(key); at != std::string::npos) why.replace(at, key.size(), value);
  }
  return why;
}

test_support::HookRun run_command(const Sandbox& box, const std::string& command, std::optional<mode_t> umask = {}) {
  RunOptions options;
  options.stdin_text = bash_payload(command, box.project());
  options.umask = umask;
  return box.run(options);
}

// Under any umask (000 made ~/.vrel world-writable and settings.lock 0666), every folder
// the hook makes under the home folder is 0700 and every file 0600: the log's folders, the
// log, the settings lock, and after a rotation the fresh log and the rotation's lock. The
// usual umask 022 is the harmless twin.
TEST(E2ePrivateFiles, WhatTheHookMakesUnderHomeIsPrivateWhateverTheUmask) {
  for (const mode_t umask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE(umask);
    Sandbox box;
    const auto first = run_command(box, kSecretCommand, umask);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    EXPECT_FALSE(first.log.empty());
    EXPECT_EQ(first.log.back(), "allowed");
    for (const char* folder : {"/.vrel", "/.vrel/tools", "/.vrel/tools/hooks"}) {
      EXPECT_EQ(private_mode_of(box.home() + folder), 0700U) << folder;
    }
    EXPECT_EQ(private_mode_of(box.home() + "/.vrel/settings.lock"), 0600U);
    EXPECT_EQ(private_mode_of(box.log_path()), 0600U);

    fs::resize_file(box.log_path(), 10'485'760);
    const auto rotated = run_command(box, kSecretCommand, umask);
    EXPECT_EQ(rotated.exit_code, 0);
    EXPECT_EQ(rotated.err, "");
    EXPECT_EQ(fs::file_size(box.log_path() + ".1"), 10'485'760U);
    ASSERT_FALSE(rotated.log.empty());
    EXPECT_EQ(rotated.log.back(), "allowed");
    EXPECT_EQ(private_mode_of(box.log_path()), 0600U);
    EXPECT_EQ(private_mode_of(log_folder(box) + "/block-bad-cmd.log.lock"), 0600U);
  }
}

// Folders and files the user made keep the modes the user gave them, even under umask 000.
TEST(E2ePrivateFiles, WhatTheUserMadeKeepsItsMode) {
  Sandbox box;
  const struct {
    const char* path;
    mode_t mode;
    bool folder;
  } made[] = {
      {"/.vrel", 0755, true},
      {"/.vrel/tools", 0711, true},
      {"/.vrel/tools/hooks", 0750, true},
      {"/.vrel/tools/hooks/block-bad-cmd.log", 0640, false},
      {"/.vrel/settings.lock", 0644, false},
  };
  for (const auto& m : made) {
    const std::string path = box.home() + m.path;
    if (m.folder) {
      fs::create_directory(path);
    } else {
      std::ofstream(path, std::ios::binary).flush();
    }
    ASSERT_EQ(::chmod(path.c_str(), m.mode), 0) << m.path;
  }
  const auto run = run_command(box, kSecretCommand, mode_t{0});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), "allowed");
  for (const auto& m : made) EXPECT_EQ(private_mode_of(box.home() + m.path), m.mode) << m.path;
}

// A log folder that another user owns or that group or others may write to, and a log that
// another user owns, get no entry (so never the command, token included) and one note that
// says where and why; the decision is the same. Their twins, the user's own folder that
// others may only read and the user's own log, get the entry. Giving a folder away needs
// root.
TEST(E2ePrivateFiles, LogOthersCouldReadOrRedirectGetsNoEntry) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const struct {
    const char* name;
    uid_t folder_owner;  // 0: this user
    mode_t folder_mode;
    uid_t log_owner;  // 0: this user
    mode_t log_mode;
    const char* why;  // "{dir}", "{log}" and "{user}" as in `filled`; empty: written
  } cases[] = {
      {"folder_of_another_user", kOtherUser, 0755, kOtherUser, 0666,
       "its folder {dir} is owned by uid 65534, not by this user (uid {user})"},
      {"folder_writable_by_all", 0, 0777, 0, 0600, "its folder {dir} is writable by group or others (mode 0777)"},
      {"folder_writable_by_the_group", 0, 0770, 0, 0600, "its folder {dir} is writable by group or others (mode 0770)"},
      {"log_of_another_user", 0, 0700, kOtherUser, 0666, "{log} is owned by uid 65534, not by this user (uid {user})"},
      {"own_folder_others_may_read", 0, 0755, 0, 0644, ""},
      {"own_log_in_own_folder", 0, 0700, 0, 0600, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const std::string dir = log_folder(box);
    fs::create_directories(dir);
    const std::string before = "[1] pid=1 before\n";
    std::ofstream(box.log_path(), std::ios::binary) << before;
    ASSERT_EQ(::chmod(box.log_path().c_str(), c.log_mode), 0);
    ASSERT_EQ(::chown(box.log_path().c_str(), c.log_owner == 0 ? ::geteuid() : c.log_owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chown(dir.c_str(), c.folder_owner == 0 ? ::geteuid() : c.folder_owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.folder_mode), 0);

    const auto run = run_command(box, kSecretCommand);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    const std::string text = whole_file_text(box.log_path());
    if (std::string(c.why).empty()) {
      EXPECT_EQ(run.err, "");
      EXPECT_NE(text.find(kSecret), std::string::npos) << text;
      EXPECT_EQ(run.log.back(), "allowed");
      continue;
    }
    EXPECT_EQ(run.err, unwritten_log_note(filled(c.why, box)));
    EXPECT_EQ(text, before);
    EXPECT_EQ(private_mode_of(box.log_path()), c.log_mode);
  }
}

// The attack itself: an older hook under umask 000 left ~/.vrel world-writable, and
// another user swapped ~/.vrel/tools for a folder of their own holding a 0666 log. The next
// call's command (its token too) does not reach that log, and a denial stays as it was,
// the note after it. The twin: the same folders as the user's own, private, get the entry.
TEST(E2ePrivateFiles, SwappedToolsFolderOfAnotherUserNeverGetsTheCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  for (const bool swapped : {true, false}) {
    SCOPED_TRACE(swapped ? "swapped" : "own");
    Sandbox box;
    const std::string dir = log_folder(box);
    fs::create_directories(dir);
    std::ofstream(box.log_path(), std::ios::binary).flush();
    ASSERT_EQ(::chmod((box.home() + "/.vrel").c_str(), swapped ? 0777 : 0700), 0);
    for (const std::string& path : {box.home() + "/.vrel/tools", dir, box.log_path()}) {
      ASSERT_EQ(::chown(path.c_str(), swapped ? kOtherUser : ::geteuid(), static_cast<gid_t>(-1)), 0);
      ASSERT_EQ(::chmod(path.c_str(), swapped ? (path == box.log_path() ? 0666 : 0777) : 0700), 0);
    }
    const std::string owned_by_another = "its folder {dir} is owned by uid 65534, not by this user (uid {user})";
    const std::string note = swapped ? unwritten_log_note(filled(owned_by_another, box)) : "";

    const auto allowed = run_command(box, kSecretCommand);
    EXPECT_EQ(allowed.exit_code, 0);
    EXPECT_EQ(allowed.out, "");
    EXPECT_EQ(allowed.err, note);
    const auto denied = run_command(box, "find / -name " + kSecret);
    EXPECT_EQ(denied.exit_code, 2);
    EXPECT_EQ(denied.out, deny_line(find_denial("/")));
    EXPECT_EQ(denied.err, refusing(find_denial("/")) + note);
    EXPECT_EQ(whole_file_text(box.log_path()).find(kSecret) == std::string::npos, swapped);
  }
}

// A call that writes its log more than once (before the declared hook starts, and at its
// end) says once why it writes none. The twin, a private log folder, gets every entry.
TEST(E2ePrivateFiles, OneNoteForACallThatWritesItsLogTwice) {
  for (const mode_t folder_mode : {mode_t{0777}, mode_t{0700}}) {
    SCOPED_TRACE(folder_mode);
    Sandbox box;
    box.git_init(box.project());
    box.write_file("project/.vrel/hooks.json",
                   R"({"hooks":{"PreToolUse":[{"command":"cat >/dev/null; echo fine","matcher":"Bash"}]}})");
    fs::create_directories(log_folder(box));
    ASSERT_EQ(::chmod(log_folder(box).c_str(), folder_mode), 0);
    const auto run = run_command(box, "make");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    if (folder_mode == 0700) {
      EXPECT_EQ(run.err, "");
      ASSERT_FALSE(run.log.empty());
      EXPECT_EQ(run.log.back(), "allowed");
    } else {
      EXPECT_EQ(run.err, unwritten_log_note("its folder " + in_quotes(log_folder(box)) +
                                            " is writable by group or others (mode 0777)"));
      EXPECT_TRUE(run.log.empty());
    }
  }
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
