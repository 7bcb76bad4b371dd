/*
 * Reads hook declarations from a project's `.vrel/hooks.json` and from frontend settings files
 * into event maps of `HookEntry`, and lists frontend hook commands. `parse_entry` validates one
 * entry (command, optional matcher, timeout). `parse` and `add_frontend_event` apply it to each
 * element and skip bad elements with a note instead of rejecting the whole file.
 * `from_frontend_settings` reads the frontend files in a fixed order and merges their events,
 * keeping only the first declaration of each command and matcher pair per event. `matches_tool`
 * decides whether an entry applies to a tool name: by plain comparison for a literal list of
 * names, otherwise by an anchored RE2 match.
 */
#include "vrel_hooks/vrel_hooks.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <re2/re2.h>

#include "block_bad_cmd_io/decision.hpp"
#include "block_bad_cmd_io/json.hpp"
#include "platform/files.hpp"
#include "text_util/text_util.hpp"

namespace vrel_hooks {

namespace {

using Json = nlohmann::json;

// `format_of` compares exactly, so only this spelling selects the Codex format.
constexpr std::string_view kCodexHooksFile = ".codex/hooks.json";
// The order matters: when files are merged, a declaration in an earlier file wins over the same
// one in a later file.
constexpr std::string_view kFrontendFiles[] = {".claude/settings.json", ".claude/settings.local.json",
                                               kCodexHooksFile};
// The user's own frontend hook files, under the home folder.
constexpr std::string_view kUserFrontendFiles[] = {".claude/settings.json", kCodexHooksFile};

// Codex hook files also declare events at their top level and keep a "state" table under
// "hooks"; the others declare events under "hooks" alone.
enum class FrontendFormat : unsigned char { Claude, Codex };

FrontendFormat format_of(std::string_view file) {
  return file == kCodexHooksFile ? FrontendFormat::Codex : FrontendFormat::Claude;
}

// Characters a matcher may hold and still be a plain list of names.
bool is_literal_matcher_char(char c) {
  // Excludes every regular-expression metacharacter except '|', so a pattern made only of these
  // characters has no meaning beyond alternation.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == ' ' || c == '|';
}

// Non-strings and blank strings give none, so a matcher of "  " is the same as no matcher.
std::optional<std::string> trimmed_non_blank(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = text_util::trim(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A file's text; none when it cannot be read as text (the reason in `error`).
std::optional<std::string> read_text(const std::string& path, std::string* error) {
  auto bytes = platform::read_file(path, kMaxHookFileBytes);
  if (!bytes) {
    if (error != nullptr) *error = std::move(bytes.error().message);
    return std::nullopt;
  }
  // Text that is not valid UTF-8 is rejected as a whole, not repaired.
  if (!text_util::is_valid_utf8(*bytes)) {
    if (error != nullptr) *error = "stream did not contain valid UTF-8";
    return std::nullopt;
  }
  return std::move(*bytes);
}

// Paths may hold invalid bytes; they are made valid UTF-8 before going into a note.
std::string shown(const std::string& path) { return text_util::to_valid_utf8(path); }

// One handler of a frontend group, with the group's matcher for one without its own.
void add_handler(const Json& handler, std::size_t index, const std::optional<std::string>& group_matcher,
                 std::vector<HookEntry>& into) {
  if (handler.is_object()) {
    const Json* type = member(handler, "type");
    // A handler whose "type" is a string other than "command" is skipped without a note. A missing
    // or non-string type falls through to `parse_entry`.
    if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() != "command") return;
  }
  auto entry = parse_entry(handler);
  if (!entry) {
    block_bad_cmd_io::note("vrel: frontend hook handler[" + std::to_string(index) + "] ignored: " + entry.error());
    return;
  }
  // A handler's own matcher wins. The group matcher applies only when the handler has none, blank
  // included.
  if (!entry->matcher) entry->matcher = group_matcher;
  into.push_back(std::move(*entry));
}

// One element of a frontend event: a group with "hooks", or an entry.
tl::expected<void, std::string> add_element(const Json& element, std::vector<HookEntry>& into) {
  if (!element.is_object()) return tl::unexpected(std::string("entry must be an object"));
  const Json* handlers = member(element, "hooks");
  // An object without "hooks" is read as a flat entry. With "hooks" it is a group: a bad handler
  // gets its own note, and the group as a whole still succeeds.
  if (handlers == nullptr) {
    auto entry = parse_entry(element);
    if (!entry) return tl::unexpected(std::move(entry.error()));
    into.push_back(std::move(*entry));
    return {};
  }
  if (!handlers->is_array()) return tl::unexpected(std::string("`hooks` must be an array"));
  const Json* matcher = member(element, "matcher");
  // A non-string or blank group matcher gives none, so those handlers match every tool unless they
  // carry their own.
  const std::optional<std::string> group_matcher = matcher != nullptr ? trimmed_non_blank(*matcher) : std::nullopt;
  for (std::size_t i = 0; i < handlers->size(); ++i) add_handler((*handlers)[i], i, group_matcher, into);
  return {};
}

// The events of one frontend file, each read into a map of this file alone, in name order.
EventMap read_frontend_file(const Json& top, FrontendFormat format) {
  const bool codex = format == FrontendFormat::Codex;
  std::vector<std::pair<std::string_view, const Json*>> events;
  if (const Json* hooks = member(top, "hooks"); hooks != nullptr && hooks->is_object()) {
    for (const auto& [name, value] : hooks->items()) {
      // In a Codex file the "state" table under "hooks" is not an event; top-level keys other than
      // "hooks" are read as events.
      if (codex && name == "state") continue;
      events.emplace_back(name, &value);
    }
  }
  if (codex) {
    for (const auto& [name, value] : top.items()) {
      if (name != "hooks") events.emplace_back(name, &value);
    }
  }
  // Stable, so an event named both under "hooks" and at the top level is read from "hooks" first;
  // `add_frontend_event` appends, so both sets are kept in that order.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  EventMap file_events;
  for (const auto& [name, value] : events) add_frontend_event(file_events, std::string(name), *value);
  return file_events;
}

// The commands of one frontend file, each once, in the order found.
void collect_file_commands(const std::string& path, std::vector<FrontendCommand>& out) {
  const std::optional<std::string> text = read_text(path, nullptr);
  // Unreadable, unparsable or non-object files contribute nothing and print no note.
  if (!text) return;
  auto parsed = block_bad_cmd_io::parse_json_text(*text);
  if (!parsed || !parsed->is_object()) return;
  std::vector<std::string> seen;
  auto search = [&](const Json& object) {
    for (const auto& [key, groups] : object.items()) {  // keys in sorted order
      if (!groups.is_array()) continue;
      for (const Json& group : groups) {
        if (!group.is_object()) continue;
        const Json* handlers = member(group, "hooks");
        if (handlers == nullptr || !handlers->is_array()) continue;
        for (const Json& handler : *handlers) {
          if (!handler.is_object()) continue;
          const Json* command = member(handler, "command");
          if (command == nullptr || !command->is_string()) continue;
          const std::string_view trimmed = text_util::trim(command->get_ref<const std::string&>());
          // `seen` is per file, so the same command in two files is listed twice, once with each
          // path.
          if (trimmed.empty() || std::find(seen.begin(), seen.end(), trimmed) != seen.end()) continue;
          seen.emplace_back(trimmed);
          out.push_back(FrontendCommand{path, std::string(trimmed)});
        }
      }
    }
  };
  // The "hooks" object is searched first, then the top level. The top-level "hooks" key is itself
  // an object, so the `is_array` test skips it there.
  if (const Json* hooks = member(*parsed, "hooks"); hooks != nullptr && hooks->is_object()) search(*hooks);
  search(*parsed);
}

bool has_entries(const EventMap& events) {
  return std::any_of(events.begin(), events.end(), [](const auto& event) { return !event.second.empty(); });
}

}  // namespace

bool HookEntry::matches_tool(const std::optional<std::string_view>& tool_name) const {
  // With no matcher, a blank one or "*", the entry matches even when there is no tool name; any
  // other matcher needs a name.
  if (!matcher) return true;
  const std::string_view pattern = text_util::trim(*matcher);
  if (pattern.empty() || pattern == "*") return true;
  if (!tool_name) return false;
  // The usual matcher lists tool names ("Edit|Write"). Letters, digits, '_', '-', ':' and
  // blanks stand for themselves in a pattern, so such a matcher is a whole match exactly
  // when one of its alternatives equals the name; the engine is not started for it.
  if (std::all_of(pattern.begin(), pattern.end(), is_literal_matcher_char)) {
    std::string_view rest = pattern;
    for (;;) {
      const std::size_t bar = rest.find('|');
      // Example: "Edit|Write" with name "Write" compares "Edit" (no), drops it, then "Write"
      // (yes). Blanks count, so in "Edit | Write" the alternative "Edit " does not equal "Edit".
      if (rest.substr(0, bar) == *tool_name) return true;
      if (bar == std::string_view::npos) return false;
      rest.remove_prefix(bar + 1);
    }
  }
  std::string anchored;
  anchored.reserve(pattern.size() + 8);
  // The group keeps both anchors over every alternative: "^(?:a|b)$" rather than "^a|b$", which
  // would match any name starting with "a".
  anchored += "^(?:";
  anchored += pattern;
  anchored += ")$";
  re2::RE2::Options options;
  options.set_log_errors(false);  // a pattern the engine refuses falls back to plain comparison
  options.set_encoding(re2::RE2::Options::EncodingUTF8);
  const re2::RE2 compiled(anchored, options);
  if (!compiled.ok()) return pattern == *tool_name;
  return re2::RE2::FullMatch(*tool_name, compiled);
}

std::chrono::seconds HookEntry::wait_timeout() const {
  // Timeouts above `kMaxWaitSecs` are clamped to it.
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(timeout_secs, kMaxWaitSecs)));
}

tl::expected<HookEntry, std::string> parse_entry(const nlohmann::json& value) {
  if (!value.is_object()) return tl::unexpected(std::string("entry must be an object"));
  HookEntry entry;
  const Json* command = member(value, "command");
  std::optional<std::string> text = command != nullptr ? trimmed_non_blank(*command) : std::nullopt;
  if (!text) return tl::unexpected(std::string("entry needs a non-empty string `command`"));
  entry.command = std::move(*text);
  if (const Json* matcher = member(value, "matcher")) entry.matcher = trimmed_non_blank(*matcher);
  const Json* timeout = member(value, "timeout");
  // Absent or null gives the default. Zero, negatives, fractions such as 2.5 and strings such as
  // "30" are rejected.
  if (timeout == nullptr || timeout->is_null()) {
    entry.timeout_secs = kDefaultTimeoutSecs;
  } else if (timeout->is_number_unsigned() && timeout->get<std::uint64_t>() >= 1) {
    entry.timeout_secs = timeout->get<std::uint64_t>();
  } else if (timeout->is_number_integer() && !timeout->is_number_unsigned() && timeout->get<std::int64_t>() >= 1) {
    entry.timeout_secs = static_cast<std::uint64_t>(timeout->get<std::int64_t>());
  } else {
    return tl::unexpected(std::string("`timeout` must be a positive whole number of seconds"));
  }
  return entry;
}

tl::expected<VrelHooks, std::string> parse(std::string_view text) {
  const std::string_view trimmed = text_util::trim(text);
  // Empty or white-space-only text declares nothing and is not an error; so does a missing or
  // non-object "hooks".
  if (trimmed.empty()) return VrelHooks{};
  auto parsed = block_bad_cmd_io::parse_json_text(trimmed);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  if (!parsed->is_object()) return tl::unexpected(std::string("hooks.json must contain a JSON object"));
  VrelHooks hooks;
  const Json* events = member(*parsed, "hooks");
  if (events == nullptr || !events->is_object()) return hooks;
  for (const auto& [name, value] : events->items()) {
    if (!value.is_array()) {
      block_bad_cmd_io::note("vrel: hooks.json event " + text_util::quoted_form(name) + " must be an array; ignoring it");
      continue;
    }
    // The list is created before its entries are checked, so an event whose entries all fail stays
    // as an empty list; `has_entries` then treats it as nothing declared.
    std::vector<HookEntry>& list = hooks.events[name];
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto entry = parse_entry(value[i]);
      if (!entry) {
        block_bad_cmd_io::note("vrel: hooks.json " + name + "[" + std::to_string(i) + "] ignored: " + entry.error());
        continue;
      }
      list.push_back(std::move(*entry));
    }
  }
  return hooks;
}

std::optional<VrelHooks> discover(const std::string& root) {
  const std::string path = root + "/.vrel/hooks.json";
  std::string error;
  const std::optional<std::string> text = read_text(path, &error);
  if (!text) {
    // Only a regular file that cannot be read is worth a note; what is missing, or not a
    // file, declares nothing. (Asked only now: the usual file opens at once.)
    if (platform::is_regular_file(path)) {
      block_bad_cmd_io::note("vrel: failed to read " + shown(path) + ": " + error + "; ignoring");
    }
    return std::nullopt;
  }
  auto hooks = parse(*text);
  if (!hooks) {
    block_bad_cmd_io::note("vrel: failed to parse " + shown(path) + ": " + hooks.error() + "; ignoring");
    return std::nullopt;
  }
  // A file whose events are all empty counts as absent, so the caller may fall back to other
  // sources.
  if (!has_entries(hooks->events)) return std::nullopt;
  hooks->source = path;
  return std::move(*hooks);
}

void add_frontend_event(EventMap& events, const std::string& event, const nlohmann::json& value) {
  // A single object is read as one group at index 0, so an element error is reported as "[0]".
  if (!value.is_array() && !value.is_object()) {
    block_bad_cmd_io::note("vrel: frontend hook event " + text_util::quoted_form(event) +
                        " must be an array or a group object; ignoring it");
    return;
  }
  std::vector<HookEntry> read;
  auto add = [&](const Json& element, std::size_t index) {
    if (auto added = add_element(element, read); !added) {
      block_bad_cmd_io::note("vrel: frontend hook " + event + "[" + std::to_string(index) + "] ignored: " + added.error());
    }
  };
  if (value.is_object()) {
    add(value, 0);
  } else {
    for (std::size_t i = 0; i < value.size(); ++i) add(value[i], i);
  }
  // The event's list is created even when nothing was read, and new entries go after those already
  // there.
  std::vector<HookEntry>& list = events[event];
  for (HookEntry& entry : read) list.push_back(std::move(entry));
}

std::optional<VrelHooks> from_frontend_settings(const std::string& root) {
  EventMap merged;
  // The (command, matcher) pairs already declared per event: the first declaration wins.
  std::map<std::string, std::set<std::pair<std::string, std::optional<std::string>>>> declared;
  for (const std::string_view file : kFrontendFiles) {
    const std::string path = root + "/" + std::string(file);
    const std::optional<std::string> text = read_text(path, nullptr);
    // A missing, unreadable or blank file is skipped silently; only one that fails to parse as an
    // object gets a note.
    if (!text || text_util::is_blank(*text)) continue;
    auto parsed = block_bad_cmd_io::parse_json_text(*text);
    if (!parsed || !parsed->is_object()) {
      const std::string error = parsed ? std::string("frontend settings must contain a JSON object") : parsed.error();
      block_bad_cmd_io::note("vrel: failed to parse " + shown(path) + ": " + error + "; ignoring");
      continue;
    }
    const EventMap file_events = read_frontend_file(*parsed, format_of(file));
    for (const auto& [event, entries] : file_events) {
      std::vector<HookEntry>& list = merged[event];
      auto& seen = declared[event];
      for (const HookEntry& entry : entries) {
        // The set key includes the matcher, so the same command under two different matchers is
        // kept twice; no matcher is distinct from every string.
        if (seen.emplace(entry.command, entry.matcher).second) list.push_back(entry);
      }
    }
  }
  if (!has_entries(merged)) return std::nullopt;
  return VrelHooks{root, std::move(merged)};
}

std::vector<FrontendCommand> frontend_hook_commands(const std::string& project,
                                                   const std::optional<std::string>& home) {
  std::vector<FrontendCommand> commands;
  // Project files come first, then the user's files under `home` when it is given. Duplicates are
  // removed only within each file.
  for (const std::string_view file : kFrontendFiles) collect_file_commands(project + "/" + std::string(file), commands);
  if (home) {
    for (const std::string_view file : kUserFrontendFiles) {
      collect_file_commands(*home + "/" + std::string(file), commands);
    }
  }
  return commands;
}

}  // namespace vrel_hooks
