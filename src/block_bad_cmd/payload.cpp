#include "block_bad_cmd/payload.hpp"

#include <array>

#include "text_util/text_util.hpp"

namespace block_bad_cmd {

namespace {

// The member under `first`, else under `second`; first wins whenever it is present.
const Json* member(const Json& object, const char* first, const char* second) {
  if (auto it = object.find(first); it != object.end()) return &*it;
  if (auto it = object.find(second); it != object.end()) return &*it;
  return nullptr;
}

// Bytes an element may hold and still stand as one shell word without quotes.
constexpr std::array<bool, 256> kPlainWordBytes = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./,:=+@%-")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

// One element of a command list as one shell word: as it is when plain; else in single
// quotes, a quote in it written `'\''`; or as `$'…'` when it holds a NUL, which single
// quotes cannot carry.
void append_shell_word(std::string& out, std::string_view element) {
  if (!element.empty() && text_util::all_marked(element, kPlainWordBytes)) {
    out += element;
    return;
  }
  if (element.find('\0') != std::string_view::npos) {
    out += "$'";
    for (const char c : element) {
      if (c == '\0') {
        out += "\\x00";
      } else {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
      }
    }
    out += '\'';
    return;
  }
  out += '\'';
  for (const char c : element) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
}

// A list runs its elements as the words of one command, never through a shell: each
// element stays one word of the joined text (a blank or a `;` in it is no separator).
std::string join_array(const Json& array) {
  std::string out;
  bool first = true;
  for (const Json& element : array) {
    if (!first) out += ' ';
    first = false;
    if (element.is_string()) {
      append_shell_word(out, element.get_ref<const std::string&>());
    } else {
      append_shell_word(out, compact_json(element));
    }
  }
  return out;
}

}  // namespace

std::string command_from_tool_input(const Json& input) {
  if (input.is_string()) return input.get<std::string>();
  if (!input.is_object()) return {};
  const auto command = input.find("command");
  if (command != input.end() && command->is_string()) return command->get<std::string>();
  if (auto script = input.find("script"); script != input.end() && script->is_string()) {
    return script->get<std::string>();
  }
  if (command != input.end() && command->is_array()) return join_array(*command);
  if (auto argv = input.find("argv"); argv != input.end() && argv->is_array()) return join_array(*argv);
  return {};
}

namespace {

// Every field of the view but `tool_input`, whose member (if any) is handed back in `input`.
std::optional<HookPayloadView> view_fields(const Json& value, std::string_view default_cwd, const Json*& input) {
  if (!value.is_object()) return std::nullopt;
  HookPayloadView view;
  if (const Json* name = member(value, "tool_name", "toolName"); name && name->is_string()) {
    view.tool_name = name->get<std::string>();
  }
  input = member(value, "tool_input", "toolInput");
  if (input != nullptr) view.command = command_from_tool_input(*input);
  const Json* cwd = member(value, "cwd", "cwdPath");
  if (cwd && cwd->is_string() && !cwd->get_ref<const std::string&>().empty()) {
    view.cwd = cwd->get<std::string>();
  } else {
    view.cwd = std::string(default_cwd);
  }
  const Json* agent = member(value, "agent_id", "agentId");
  if (agent && agent->is_string() && !agent->get_ref<const std::string&>().empty()) {
    view.agent_id = agent->get<std::string>();
  }
  return view;
}

}  // namespace

std::optional<HookPayloadView> parse_payload_value(const Json& value, std::string_view default_cwd) {
  const Json* input = nullptr;
  std::optional<HookPayloadView> view = view_fields(value, default_cwd, input);
  if (view && input != nullptr) view->tool_input = *input;
  return view;
}

std::optional<HookPayloadView> parse_payload_value(Json&& value, std::string_view default_cwd) {
  const Json* input = nullptr;
  std::optional<HookPayloadView> view = view_fields(value, default_cwd, input);
  // `value` is ours to take apart: its tool input moves into the view instead of being copied.
  if (view && input != nullptr) view->tool_input = std::move(const_cast<Json&>(*input));
  return view;
}

}  // namespace block_bad_cmd
