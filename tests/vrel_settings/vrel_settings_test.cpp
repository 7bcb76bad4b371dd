/*
 * Checks the reader of the per-user settings under <home>/.vrel: the pr_wait_fail_fast switch, the
 * lock file it creates, and the choice between settings.json and a legacy settings.toml. It also
 * checks how that toml converts into a JSON Document. Errors come back as a SettingsError; tests
 * compare its kind (NoHome, Io or Parse), path, message and text(). Callers may pass a string
 * pointer to receive the raw settings.json text.
 */
#include "vrel_settings/vrel_settings.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scoped_umask.hpp"
#include "support/scratch_dir.hpp"

namespace {

using namespace std::chrono_literals;
using vrel_settings::Document;
using vrel_settings::SettingsError;

TEST(PrWaitFailFast, ValuesOfSettingsJson) {
  const struct {
    const char* json;
    // Only a JSON false under a git object turns the switch off. A string, 0, null, a non-object
    // git, no key or a blank file leaves it on. With a repeated key, the last one decides.
    bool enabled;
  } cases[] = {
      {R"({"git":{"pr_wait_fail_fast":false}})", false},
      {R"({"git":{"pr_wait_fail_fast":true}})", true},
      {R"({"git":{"pr_wait_fail_fast":"false"}})", true},
      {R"({"git":{"pr_wait_fail_fast":0}})", true},
      {R"({"git":{"pr_wait_fail_fast":null}})", true},
      {R"({"git":false})", true},
      {R"({"other":1})", true},
      {R"({"git":{"pr_wait_fail_fast":true},"git":{"pr_wait_fail_fast":false}})", false},
      {" \n\t", true},
  };
  for (const auto& c : cases) {
    // A fresh home for every row, so no file leaks into the next case.
    test_support::ScratchDir home;
    home.write_file(".vrel/settings.json", c.json);
    const auto enabled = vrel_settings::load_pr_wait_fail_fast_enabled_at(home.path());
    ASSERT_TRUE(enabled.has_value()) << c.json << ": " << enabled.error().text();
    EXPECT_EQ(*enabled, c.enabled) << c.json;
  }
}

// The road hands the home folder it read: none, empty or relative is the no-home error (the
// road then keeps the wait rules on; a relative one would lock and read in the working
// folder); a home folder is read with settings.json's text handed back.
TEST(PrWaitFailFast, HomeAsTheRoadReadIt) {
  // No value, "", "." and "home" all give NoHome: only an absolute path is taken as a home.
  for (const std::optional<std::string>& home :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("."),
        std::optional<std::string>("home")}) {
    const auto result = vrel_settings::load_pr_wait_fail_fast_enabled(home);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, SettingsError::Kind::NoHome);
    EXPECT_EQ(result.error().text(), "no home folder (HOME is unset, empty or not an absolute path)");
  }
  test_support::ScratchDir home;
  const std::string json = R"({"git":{"pr_wait_fail_fast":false}})";
  home.write_file(".vrel/settings.json", json);
  std::optional<std::string> text;
  // Returns false and copies the file's text through the pointer.
  EXPECT_EQ(vrel_settings::load_pr_wait_fail_fast_enabled(home.path(), &text), false);
  EXPECT_EQ(text, json);
}

TEST(PrWaitFailFast, ErrorsOfTheDocument) {
  test_support::ScratchDir home;
  // An array root is a Parse error carrying the file path.
  const std::string path = home.write_file(".vrel/settings.json", "[]");
  auto result = vrel_settings::load_pr_wait_fail_fast_enabled_at(home.path());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, SettingsError::Kind::Parse);
  EXPECT_EQ(result.error().path, path);
  EXPECT_EQ(result.error().message, "root must be a JSON object");

  home.write_file(".vrel/settings.json", "{\"git\":");
  result = vrel_settings::load_pr_wait_fail_fast_enabled_at(home.path());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, SettingsError::Kind::Parse);

  // An invalid UTF-8 byte counts as Io, not Parse.
  home.write_file(".vrel/settings.json", "{\"a\":\"\xff\"}");
  result = vrel_settings::load_pr_wait_fail_fast_enabled_at(home.path());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, SettingsError::Kind::Io);

  // A folder in place of the file also gives Io.
  std::filesystem::remove(path);
  home.make_dir(".vrel/settings.json");
  result = vrel_settings::load_pr_wait_fail_fast_enabled_at(home.path());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, SettingsError::Kind::Io);
}

// Made private whatever the mask: under umask 000 anyone could otherwise hold the lock, or
// swap what ~/.vrel holds.
TEST(PrWaitFailFast, NothingThereCreatesTheLockAndItsFolder) {
  test_support::ScratchDir home;
  {
    // With umask 0, the modes checked below come only from what the loader requests. The folder
    // must be 0700, and the lock an empty regular file at 0600.
    const test_support::ScopedUmask umask(0);
    EXPECT_EQ(vrel_settings::load_pr_wait_fail_fast_enabled_at(home.path()), true);
  }
  struct stat info {};
  ASSERT_EQ(::stat((home.path() + "/.vrel").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700U);
  ASSERT_EQ(::stat((home.path() + "/.vrel/settings.lock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  EXPECT_EQ(info.st_size, 0);
}

TEST(PrWaitFailFast, HeldLockGivesAnIoError) {
  test_support::ScratchDir home;
  // held stays alive to the end of the test, so the lock is taken while the second attempt waits
  // 20 ms.
  auto held = vrel_settings::acquire_lock(home.path() + "/.vrel/settings.lock");
  ASSERT_TRUE(held.has_value());
  const auto second = vrel_settings::acquire_lock(home.path() + "/.vrel/settings.lock", 20ms);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, SettingsError::Kind::Io);
  // The message starts with "lock <path>: ".
  EXPECT_TRUE(second.error().message.starts_with("lock " + home.path() + "/.vrel/settings.lock: ")) << second.error().message;
}

TEST(ReadSettingsOrLegacy, JsonWinsOverToml) {
  test_support::ScratchDir home;
  home.write_file(".vrel/settings.toml", "[backend]\ndefault = \"codex\"\n");
  // With only the toml, it is converted. settings.json wins once it exists, even when empty, and
  // an empty file reads as an empty object.
  EXPECT_EQ(vrel_settings::read_settings_or_legacy(home.path()).value(), Document::parse(R"({"backend":{"default":"codex"}})"));
  home.write_file(".vrel/settings.json", R"({"x":1})");
  EXPECT_EQ(vrel_settings::read_settings_or_legacy(home.path()).value(), Document::parse(R"({"x":1})"));
  home.write_file(".vrel/settings.json", "");
  EXPECT_EQ(vrel_settings::read_settings_or_legacy(home.path()).value(), Document::object());
}

// The text of settings.json goes to a caller that asks for it, whatever it holds; a
// legacy file or an unreadable one gives none.
TEST(ReadSettingsOrLegacy, HandsOverTheJsonText) {
  test_support::ScratchDir home;
  std::optional<std::string> text;
  home.write_file(".vrel/settings.toml", "[backend]\ndefault = \"codex\"\n");
  // The legacy file leaves text unset.
  ASSERT_TRUE(vrel_settings::read_settings_or_legacy(home.path(), &text).has_value());
  EXPECT_FALSE(text.has_value());
  home.write_file(".vrel/settings.json", "{\"git\": [");
  // Malformed JSON still hands over its text, though loading fails.
  EXPECT_FALSE(vrel_settings::load_pr_wait_fail_fast_enabled_at(home.path(), &text).has_value());
  EXPECT_EQ(text, std::optional<std::string>("{\"git\": ["));
  // Reset so the next check shows whether the unreadable file set text.
  text.reset();
  home.write_file(".vrel/settings.json", "\xff");
  EXPECT_FALSE(vrel_settings::read_settings_or_legacy(home.path(), &text).has_value());
  EXPECT_FALSE(text.has_value());
  home.write_file(".vrel/settings.json", R"({"git":{"pr_wait_fail_fast":false}})");
  EXPECT_EQ(vrel_settings::load_pr_wait_fail_fast_enabled_at(home.path(), &text), false);
  EXPECT_EQ(text, std::optional<std::string>(R"({"git":{"pr_wait_fail_fast":false}})"));
}

TEST(ReadSettingsOrLegacy, NothingGivesAnEmptyDocument) {
  test_support::ScratchDir home;
  // With no file, or a blank toml, the result is an empty object. A broken toml is a Parse error
  // naming the toml path.
  EXPECT_EQ(vrel_settings::read_settings_or_legacy(home.path()).value(), Document::object());
  home.write_file(".vrel/settings.toml", "  \n");
  EXPECT_EQ(vrel_settings::read_settings_or_legacy(home.path()).value(), Document::object());
  const std::string toml = home.write_file(".vrel/settings.toml", "a = [");
  const auto broken = vrel_settings::read_settings_or_legacy(home.path());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, SettingsError::Kind::Parse);
  EXPECT_EQ(broken.error().path, toml);
  EXPECT_FALSE(broken.error().message.empty());
}

TEST(ConvertLegacyToml, TheRowsOfTheConversion) {
  const struct {
    const char* toml;
    const char* json;
  } cases[] = {
      {"[backend]\ndefault = \"DeepSeek\"\n", R"({"backend":{"default":"dsh"}})"},
      {"backend = { default = \"CLAUDE\" }\n", R"({"backend":{"default":"claude"}})"},
      {"[backend]\ndefault = \"gpt\"\n", R"({})"},
      {"[backend]\ndefault = 3\n", R"({})"},
      {"[hook_health]\nauto_fix_hooks = false\nother = 1\n", R"({"hook_health":{"auto_fix_hooks":false}})"},
      {"hook_health = { auto_fix_hooks = true }\n", R"({"hook_health":{"auto_fix_hooks":true}})"},
      {"[hook_health]\nauto_fix_hooks = \"yes\"\n", R"({})"},
      {"[launch_setup.x]\nscope = \"session_only\"\nextra = 1\n[launch_setup.y]\nscope = \"global\"\n"
       "[launch_setup.z]\nscope = \"Global\"\n[launch_setup.w]\nscope = \"session-only\"\n",
       R"({"launch_setup":{"x":{"scope":"session-only"},"y":{"scope":"global"},"w":{"scope":"session-only"}}})"},
      {"launch_setup = { x = { scope = \"global\" } }\n", R"({})"},
      {"[launch_setup]\nx = { scope = \"global\" }\ny = 3\n", R"({"launch_setup":{"x":{"scope":"global"}}})"},
      {"[optimize.rust]\n",
       R"({"optimize":{"rust":{"use_kavna_shims":true,"install_kavna":true,"kavna_version":"latest"}}})"},
      {"[optimize.rust]\nuse_kavna_shims = false\ninstall_kavna = \"no\"\nkavna_version = \"1.2\"\n",
       R"({"optimize":{"rust":{"use_kavna_shims":false,"install_kavna":true,"kavna_version":"1.2"}}})"},
      {"[optimize]\nrust = { use_kavna_shims = false }\n", R"({})"},
      {"[shell]\ndisable_powershell = true\n[shell.claude]\ndisable_powershell = false\nx = 1\n"
       "[shell.codex]\nother = 1\n",
       R"({"shell":{"disable_powershell":true,"claude":{"disable_powershell":false}}})"},
      {"shell = { disable_powershell = true }\n", R"({})"},
      {"[shell.codex]\ndisable_powershell = true\n", R"({"shell":{"codex":{"disable_powershell":true}}})"},
      {"[git]\npr_wait_fail_fast = false\nunknown = 1\n", R"({})"},
  };
  for (const auto& c : cases) {
    const auto converted = vrel_settings::convert_legacy_toml("/h/.vrel/settings.toml", c.toml);
    ASSERT_TRUE(converted.has_value()) << c.toml << ": " << converted.error().text();
    EXPECT_EQ(*converted, Document::parse(c.json)) << c.toml;
  }
}

TEST(ConvertLegacyToml, NonAsciiTextWhereTheReaderLooksForBlanks) {
  // Characters outside what the TOML reader's white-space test expects where it skips blanks.
  const auto bad_key = vrel_settings::convert_legacy_toml("/h/s.toml", "\u00e9 = 1\n");
  ASSERT_FALSE(bad_key.has_value());
  EXPECT_EQ(bad_key.error().kind, SettingsError::Kind::Parse);
  // Non-ASCII text in a comment and in a multi-line string is accepted; the unknown note key is
  // then dropped.
  const auto fine = vrel_settings::convert_legacy_toml(
      "/h/s.toml", "# caf\u00e9 \u3001\n[backend]\ndefault = \"codex\"\nnote = \"\"\"a \\\n   \u0483\u00e9 \u3041\"\"\"\n");
  ASSERT_TRUE(fine.has_value()) << fine.error().text();
  EXPECT_EQ(*fine, Document::parse(R"({"backend":{"default":"codex"}})"));
}

TEST(ConvertLegacyToml, LegacyFileNeverSwitchesTheWaitRulesOff) {
  test_support::ScratchDir home;
  home.write_file(".vrel/settings.toml", "[git]\npr_wait_fail_fast = false\n");
  // The converted toml carries no git setting, so the switch stays on.
  EXPECT_EQ(vrel_settings::load_pr_wait_fail_fast_enabled_at(home.path()), true);
}

TEST(ObjectEntry, CreatesOrReplaces) {
  // object_entry replaces the number under a with an empty object. It keeps b's existing members
  // and creates n empty.
  Document document = Document::parse(R"({"a":1,"b":{"c":2}})");
  vrel_settings::vrel_settings_document::object_entry(document, "a")["x"] = true;
  vrel_settings::vrel_settings_document::object_entry(document, "b")["y"] = false;
  vrel_settings::vrel_settings_document::object_entry(document, "n");
  EXPECT_EQ(document, Document::parse(R"({"a":{"x":true},"b":{"c":2,"y":false},"n":{}})"));
}

}  // namespace
