#include "block_bad_cmd/payload.hpp"

namespace block_bad_cmd {

namespace {

// The member under `first`, else under `second`; first wins whenever it is present.
const Json* member(const Json& object, const char* first, const char* second) {
  if (auto it = object.find(first); it != object.end()) return &*it;
  if (auto it = object.find(second); it != object.end()) return &*it;
  return nullptr;
}

std::string join_array(const Json& array) {
  std::string out;
  bool first = true;
  for (const Json& element : array) {
    if (!first) out += ' ';
    first = false;
    out += element.is_string() ? element.get_ref<const std::string&>() : compact_json(element);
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
