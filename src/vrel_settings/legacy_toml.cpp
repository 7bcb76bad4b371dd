// The legacy settings.toml, converted in memory into the JSON form of settings.json.
#include "text_util/toml.hpp"

#include <string>

#include "backend/backend.hpp"
#include "vrel_settings/vrel_settings.hpp"

namespace vrel_settings {

namespace {

using vrel_settings_document::object_entry;

// A table written as a section (not `{ ... }` inline).
const toml::table* section(const toml::node* node) {
  // Only a table written as a section is accepted; `shell = { ... }` inline gives null, so every
  // caller using this ignores that key entirely.
  const toml::table* table = node != nullptr ? node->as_table() : nullptr;
  return table != nullptr && !table->is_inline() ? table : nullptr;
}

// A table in either form.
const toml::table* any_table(const toml::node* node) { return node != nullptr ? node->as_table() : nullptr; }

// Null when the key is missing or holds another type: `auto_fix_hooks = "yes"` is dropped, not
// converted.
const toml::value<bool>* boolean(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  return node != nullptr ? node->as_boolean() : nullptr;
}

const toml::value<std::string>* string(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  return node != nullptr ? node->as_string() : nullptr;
}

// Each entry may be a table of either form, but only a scope of "global", "session-only" or
// "session_only" is kept; other entries are skipped.
void convert_launch_setup(const toml::table& launch_setup, Document& document) {
  for (const auto& [name, node] : launch_setup) {
    const toml::table* entry = any_table(&node);
    if (entry == nullptr) continue;
    const toml::value<std::string>* scope = string(*entry, "scope");
    if (scope == nullptr) continue;
    const std::string& text = scope->get();
    // Both spellings of session-only are written with the hyphen, e.g. scope = "session_only"
    // becomes {"scope": "session-only"}.
    const char* written = text == "global" ? "global"
                          : text == "session-only" || text == "session_only" ? "session-only"
                                                                              : nullptr;
    if (written == nullptr) continue;
    // The launch_setup object is created only when an entry is kept, so a section with no valid
    // entries adds no key.
    object_entry(document, "launch_setup")[std::string(name.str())] = Document{{"scope", written}};
  }
}

void convert_shell(const toml::table& shell, Document& document) {
  if (const auto* flag = boolean(shell, "disable_powershell")) {
    object_entry(document, "shell")["disable_powershell"] = flag->get();
  }
  // Per-frontend flags need a `[shell.claude]` or `[shell.codex]` section, not an inline table.
  for (const char* frontend : {"claude", "codex"}) {
    const toml::table* table = section(shell.get(frontend));
    if (table == nullptr) continue;
    if (const auto* flag = boolean(*table, "disable_powershell")) {
      // Sets shell.<frontend> to an object holding only this flag, replacing whatever was under
      // that key.
      object_entry(document, "shell")[frontend] = Document{{"disable_powershell", flag->get()}};
    }
  }
}

}  // namespace

tl::expected<Document, SettingsError> convert_legacy_toml(const std::string& path, std::string_view text) {
  // The path is passed so parse errors name the file.
  toml::parse_result parsed = toml::parse(text, path);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    const toml::source_position at = error.source().begin;
    return tl::unexpected(SettingsError{SettingsError::Kind::Parse, path,
                                        std::string(error.description()) + " at line " + std::to_string(at.line) +
                                            " column " + std::to_string(at.column)});
  }
  const toml::table& root = parsed.table();
  Document document = Document::object();

  if (const toml::table* hook_health = any_table(root.get("hook_health"))) {
    if (const auto* flag = boolean(*hook_health, "auto_fix_hooks")) {
      object_entry(document, "hook_health")["auto_fix_hooks"] = flag->get();
    }
  }
  if (const toml::table* backend_table = any_table(root.get("backend"))) {
    if (const auto* name = string(*backend_table, "default")) {
      // A name that from_settings_str does not accept is dropped. An accepted one is written as
      // settings_name() returns it.
      if (const auto chosen = backend::Backend::from_settings_str(name->get())) {
        object_entry(document, "backend")["default"] = std::string(chosen->settings_name());
      }
    }
  }
  if (const toml::table* launch_setup = section(root.get("launch_setup"))) convert_launch_setup(*launch_setup, document);
  if (const toml::table* optimize = any_table(root.get("optimize"))) {
    if (const toml::table* rust = section(optimize->get("rust"))) {
      // A missing or mistyped field takes its default (true, true, "latest"), so even an empty
      // [optimize.rust] section yields all three keys.
      const auto* use_shims = boolean(*rust, "use_kavna_shims");
      const auto* install = boolean(*rust, "install_kavna");
      const auto* version = string(*rust, "kavna_version");
      object_entry(document, "optimize")["rust"] = Document{
          {"use_kavna_shims", use_shims != nullptr ? use_shims->get() : true},
          {"install_kavna", install != nullptr ? install->get() : true},
          {"kavna_version", version != nullptr ? version->get() : std::string("latest")},
      };
    }
  }
  // Only a [shell] section counts; inline `shell = { ... }` is ignored.
  if (const toml::table* shell = section(root.get("shell"))) convert_shell(*shell, document);
  return document;
}

}  // namespace vrel_settings
