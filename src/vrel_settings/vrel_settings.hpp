#pragma once
// The user's global settings, `$HOME/.vrel/settings.json` (or the legacy
// `$HOME/.vrel/settings.toml`, converted in memory), read under the advisory lock of
// `$HOME/.vrel/settings.lock` that every reader and writer of them takes. The hook asks
// for one setting: `git.pr_wait_fail_fast`. Nothing is cached and nothing is written
// back; nothing here prints or logs.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "platform/file_lock.hpp"

namespace vrel_settings {

// A JSON object: the top level of settings.json, or the object converted from settings.toml.
using Document = nlohmann::json;

struct SettingsError {
  enum class Kind {
    NoHome,  // HOME unset, empty or relative
    Io,      // an operating-system failure, also failing to take the lock
    Parse,   // a malformed settings.json or settings.toml
  };
  Kind kind = Kind::Io;
  std::string path;     // the file that failed to parse (Parse only)
  std::string message;  // the system's, the reader's or our own error text

  [[nodiscard]] std::string text() const;
};

// Another tool holding the lock longer than this does not stall the call: the read gives
// up with an I/O error (and the caller's default applies).
inline constexpr std::chrono::milliseconds kLockWait{2000};

// Settings files larger than this are not read (an I/O error).
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{16} * 1024 * 1024;

// git.pr_wait_fail_fast of the global settings under `home` (HOME as the caller read it;
// none, empty or relative: the no-home error): the boolean when it is one, true when it is
// absent or of another type. The caller treats every error as true. `json_text` as below.
[[nodiscard]] tl::expected<bool, SettingsError> load_pr_wait_fail_fast_enabled(
    const std::optional<std::string>& home, std::optional<std::string>* json_text = nullptr);
// `json_text`, when given, receives the text of settings.json as it was read under the lock
// (left alone when that file was not read whole), for a caller that reads it as a layer
// of its own too.
[[nodiscard]] tl::expected<bool, SettingsError> load_pr_wait_fail_fast_enabled_at(
    const std::string& home, std::optional<std::string>* json_text = nullptr);

// The lock file opened (when missing, made 0600 with its folders 0700, whatever the
// file-creation mask) and locked; the lock lasts until the returned object goes away.
[[nodiscard]] tl::expected<platform::FileLock, SettingsError> acquire_lock(
    const std::string& lock_path, std::chrono::milliseconds max_wait = kLockWait);

// The path of settings.json under a home folder, as the readers here name it.
[[nodiscard]] std::string json_path(const std::string& home);

// settings.json when it exists, else settings.toml converted, else an empty document.
// `json_text` as for load_pr_wait_fail_fast_enabled_at.
[[nodiscard]] tl::expected<Document, SettingsError> read_settings_or_legacy(
    const std::string& home, std::optional<std::string>* json_text = nullptr);

// The document held by the text of a settings.json (not blank).
[[nodiscard]] tl::expected<Document, SettingsError> parse_json_settings(const std::string& path,
                                                                       std::string_view text);

// The document converted from the text of a settings.toml (not blank): the keys other
// tools still read, everything else dropped.
[[nodiscard]] tl::expected<Document, SettingsError> convert_legacy_toml(const std::string& path,
                                                                       std::string_view text);

namespace vrel_settings_document {

// The object under `key` of `document` (an object), created when missing and put in place
// of a member that is not an object.
Document& object_entry(Document& document, const std::string& key);

}  // namespace vrel_settings_document

}  // namespace vrel_settings
