/*
 * Reads the user's global settings and answers one question, git.pr_wait_fail_fast.
 * load_pr_wait_fail_fast_enabled checks the home folder, then the _at form takes the settings lock
 * and calls read_settings_or_legacy while holding it. That reader tries settings.json first, falls
 * back to converting settings.toml, and otherwise yields an empty object. read_text turns a
 * missing file into an empty optional, and any other read failure or invalid UTF-8 into an Io
 * error. Every failure comes back as a SettingsError, whose text() builds the message.
 */
#include "vrel_settings/vrel_settings.hpp"

#include <optional>
#include <utility>

#include "block_bad_cmd_io/json.hpp"
#include "platform/files.hpp"
#include "platform/user.hpp"
#include "text_util/text_util.hpp"

namespace vrel_settings {

namespace {

// Io errors carry no path, so text() shows the message alone.
SettingsError io_error(std::string message) { return SettingsError{SettingsError::Kind::Io, {}, std::move(message)}; }

// A settings file's text: none when the file does not exist.
tl::expected<std::optional<std::string>, SettingsError> read_text(const std::string& path) {
  auto bytes = platform::read_file(path, kMaxSettingsFileBytes);
  if (!bytes) {
    // A missing file is not an error, so read_settings_or_legacy can fall through to
    // settings.toml.
    if (bytes.error().not_found()) return std::optional<std::string>();
    return tl::unexpected(io_error(std::move(bytes.error().message)));
  }
  // Bad encoding counts as an Io error rather than Parse, so its message has no file path in front
  // of it.
  if (!text_util::is_valid_utf8(*bytes)) return tl::unexpected(io_error("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

std::string SettingsError::text() const {
  switch (kind) {
    case Kind::NoHome:
      return "no home folder (HOME is unset, empty or not an absolute path)";
    case Kind::Io:
      return message;
    // For example "/h/.vrel/settings.json: root must be a JSON object".
    case Kind::Parse:
      return path + ": " + message;
  }
  // Reached only when kind holds a value outside the enum.
  return message;
}

tl::expected<bool, SettingsError> load_pr_wait_fail_fast_enabled(const std::optional<std::string>& home,
                                                                  std::optional<std::string>* json_text) {
  // Checked before any file is touched: a home that is absent, or one that is_home_path rejects,
  // gives NoHome without taking the lock.
  if (!home || !platform::is_home_path(*home)) {
    return tl::unexpected(SettingsError{SettingsError::Kind::NoHome, {}, {}});
  }
  return load_pr_wait_fail_fast_enabled_at(*home, json_text);
}

tl::expected<bool, SettingsError> load_pr_wait_fail_fast_enabled_at(const std::string& home,
                                                                  std::optional<std::string>* json_text) {
  // The lock is held for the whole read, so a writer that takes the same lock cannot change the
  // files halfway through.
  auto lock = acquire_lock(home + "/.vrel/settings.lock");
  if (!lock) return tl::unexpected(std::move(lock.error()));
  auto document = read_settings_or_legacy(home, json_text);
  if (!document) return tl::unexpected(std::move(document.error()));
  const auto git = document->find("git");
  // A missing or non-object "git" means the default, true.
  if (git == document->end() || !git->is_object()) return true;
  const auto flag = git->find("pr_wait_fail_fast");
  // Only a real boolean counts: "pr_wait_fail_fast": "false", a string, still gives true.
  if (flag == git->end() || !flag->is_boolean()) return true;
  return flag->get<bool>();
}  // the lock is released here, on every path

tl::expected<platform::FileLock, SettingsError> acquire_lock(const std::string& lock_path,
                                                            std::chrono::milliseconds max_wait) {
  auto lock = platform::FileLock::acquire(lock_path, max_wait);
  if (lock) return std::move(*lock);
  platform::LockError& error = lock.error();
  // Failures to create the folder or open the file pass their message on unchanged. Failures to
  // lock, or a timeout, are prefixed below with "lock <path>: ".
  switch (error.kind) {
    case platform::LockErrorKind::CreateFolder:
    case platform::LockErrorKind::Open:
      return tl::unexpected(io_error(std::move(error.message)));
    case platform::LockErrorKind::Lock:
    case platform::LockErrorKind::TimedOut:
      break;
  }
  return tl::unexpected(io_error("lock " + lock_path + ": " + error.message));
}

std::string json_path(const std::string& home) { return home + "/.vrel/settings.json"; }

tl::expected<Document, SettingsError> read_settings_or_legacy(const std::string& home,
                                                              std::optional<std::string>* json_text_out) {
  const std::string settings_json = json_path(home);
  auto json_text = read_text(settings_json);
  if (!json_text) return tl::unexpected(std::move(json_text.error()));
  if (*json_text) {
    // Set before the blank check and the parse, so the caller gets the text even when parsing then
    // fails.
    if (json_text_out != nullptr) *json_text_out = **json_text;
    // A blank settings.json still wins: settings.toml is not read.
    if (text_util::is_blank(**json_text)) return Document::object();
    return parse_json_settings(settings_json, **json_text);
  }
  const std::string toml_path = home + "/.vrel/settings.toml";
  auto toml_text = read_text(toml_path);
  if (!toml_text) return tl::unexpected(std::move(toml_text.error()));
  // A missing or blank settings.toml gives an empty object, not an error.
  if (!*toml_text || text_util::is_blank(**toml_text)) return Document::object();
  return convert_legacy_toml(toml_path, **toml_text);
}

tl::expected<Document, SettingsError> parse_json_settings(const std::string& path, std::string_view text) {
  auto parsed = block_bad_cmd_io::parse_json_text(text);
  if (!parsed) return tl::unexpected(SettingsError{SettingsError::Kind::Parse, path, std::move(parsed.error())});
  // Valid JSON that is not an object, such as "[]", is still rejected.
  if (!parsed->is_object()) {
    return tl::unexpected(SettingsError{SettingsError::Kind::Parse, path, "root must be a JSON object"});
  }
  return std::move(*parsed);
}

namespace vrel_settings_document {

Document& object_entry(Document& document, const std::string& key) {
  // operator[] adds a null member when the key is missing. A member of another type, such as
  // "shell": true, is replaced by an empty object.
  Document& entry = document[key];
  if (!entry.is_object()) entry = Document::object();
  return entry;
}

}  // namespace vrel_settings_document

}  // namespace vrel_settings
