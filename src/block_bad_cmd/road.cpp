#include "block_bad_cmd/road.hpp"

#include <cstdlib>
#include <optional>
#include <utility>

#include "block_bad_cmd/declared_hooks.hpp"
#include "block_bad_cmd/dialect.hpp"
#include "block_bad_cmd/driver.hpp"
#include "block_bad_cmd/guards.hpp"
#include "block_bad_cmd/output.hpp"
#include "block_bad_cmd/payload.hpp"
#include "block_bad_cmd_cd/policy.hpp"
#include "block_bad_cmd_cwd_changed/cwd_changed.hpp"
#include "block_bad_cmd_gate/gate.hpp"
#include "block_bad_cmd_io/io.hpp"
#include "daemon/client.hpp"
#include "daemon/paths.hpp"
#include "platform/clock.hpp"
#include "platform/user.hpp"
#include "repo_vrel_config/config.hpp"
#include "text_util/text_util.hpp"
#include "vrel_hook_roots/vrel_hook_roots.hpp"
#include "vrel_settings/vrel_settings.hpp"
#include "worktrees/worktrees.hpp"

namespace block_bad_cmd {

namespace {

constexpr int kAllow = 0;
constexpr int kBlock = 2;

using text_util::quoted_form;

bool gate_switch_on() {
  const char* value = std::getenv("VREL_CMD_GATE");
  if (value == nullptr || !text_util::is_valid_utf8(value)) return false;
  const std::string_view v = text_util::trim(value);
  return v == "1" || v == "on" || v == "enforce";
}

// "Blocked `tok` (normalized: `prog`) by rule `id` from `file#/bad_commands/N`."
std::string provenance_line(const DenialProvenance& p) {
  std::string line = "Blocked `" + p.matched_token + "` (normalized: `" + p.normalized_program + "`) ";
  line += p.rule_id ? "by rule `" + *p.rule_id + "`" : std::string("by an unnamed rule");
  if (p.source) {
    const std::string pointer = "#/bad_commands/" + std::to_string(p.source_index);
    line += " from `" + (p.source->file ? text_util::to_valid_utf8(*p.source->file) + pointer : pointer) + "`";
  }
  return line + ".";
}

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(text_util::to_valid_utf8(*value)) : Json(nullptr);
}

Json denial_record(const DenialProvenance& p, const HookPayloadView& view) {
  Json record = Json::object();
  record["command"] = view.command;
  record["cwd"] = text_util::to_valid_utf8(view.cwd);
  record["event"] = "bad_cmd_denied";
  record["hook_executable"] = text_util::to_valid_utf8(platform::current_executable_path().value_or(""));
  record["match_mode"] = p.match_mode == repo_vrel_config::MatchMode::Regex ? "regex" : "glob";
  record["matched_token"] = p.matched_token;
  record["normalized_program"] = p.normalized_program;
  record["rule_id"] = optional_text(p.rule_id);
  record["rule_match"] = p.rule_match;
  record["source_file"] = p.source ? optional_text(p.source->file) : Json(nullptr);
  record["source_layer"] = p.source ? optional_text(p.source->layer) : Json(nullptr);
  record["source_pointer"] =
      p.source ? Json("/bad_commands/" + std::to_string(p.source_index)) : Json(nullptr);
  return record;
}

int refuse(const std::string& message, const std::optional<DenialProvenance>& provenance,
           const HookPayloadView& view) {
  std::string full = message;
  if (provenance) full += "\n" + provenance_line(*provenance);
  const std::string line = "[block-bad-cmd hook] refusing to run " + quoted_form(view.tool_name) + ": " + full;
  block_bad_cmd_io::append_log("BLOCKED: " + line);
  if (provenance) block_bad_cmd_io::append_log(compact_json(denial_record(*provenance, view)));
  print_decision(deny_json(full));
  note(line);
  return kBlock;
}

int refuse_unusable_rewrite(const std::string& message, const HookPayloadView& view) {
  print_decision(deny_json(message));
  note("[block-bad-cmd hook] refusing to run " + quoted_form(view.tool_name) + ": " + message);
  return kBlock;
}

void register_git_captures(const CommandEvaluation& evaluation, const std::optional<std::string>& main_repo_root) {
  for (const GitPathCapture& capture : evaluation.git_path_captures) {
    const auto state_dir = vrel_daemon::paths::default_state_dir();
    if (!state_dir) continue;  // no state directory: skipped silently
    vrel_daemon::client::InsertInput input;
    input.kind = capture.kind == "git-worktree-add" ? "worktree" : "sibling-clone";
    input.path = text_util::to_valid_utf8(capture.path);
    if (main_repo_root) input.repo_root = text_util::to_valid_utf8(*main_repo_root);
    input.created_unix = platform::unix_seconds();
    const auto inserted = vrel_daemon::client::gc_client_insert(*state_dir, input);
    const std::string fields = "kind=" + capture.kind + " path=" + text_util::quoted_path_form(capture.path);
    if (inserted) {
      block_bad_cmd_io::append_log("git_path_capture_tracked " + fields);
    } else {
      block_bad_cmd_io::append_log("git_path_capture_daemon_insert_failed " + fields + " error=" + inserted.error().message);
    }
  }
}

int run_cwd_changed() {
  block_bad_cmd_io::StdinRead read = block_bad_cmd_io::read_stdin_bounded();
  for (const std::string& line : read.logs) block_bad_cmd_io::append_log(line);
  return block_bad_cmd_cwd_changed::handle_cwd_changed(read.text, block_bad_cmd_cwd_changed::session_parent_root());
}

}  // namespace

HookEventArg parse_event_args(const std::vector<std::string>& args) {
  constexpr std::string_view kPrefix = "--event=";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with(kPrefix) && arg.size() > kPrefix.size()) {
      return {arg.substr(kPrefix.size()), true};
    }
    if (arg == "--event" && i + 1 < args.size()) {
      ++i;  // the value is consumed even when empty
      if (!args[i].empty()) return {args[i], true};
    }
  }
  return {};
}

int run(const std::vector<std::string>& args) { return run_for_event(parse_event_args(args)); }

int run_for_event(const HookEventArg& event_arg) {
  const std::string& event = event_arg.event;
  // 1. Event selection.
  if (event == "CwdChanged") return run_cwd_changed();

  // 2. Gate switch.
  const bool gate_on = event == "PreToolUse" && gate_switch_on();

  // 3. Standard input.
  block_bad_cmd_io::StdinRead read = block_bad_cmd_io::read_stdin_bounded();
  for (const std::string& line : read.logs) block_bad_cmd_io::append_log(line);
  block_bad_cmd_io::append_log("raw_stdin_bytes=" + std::to_string(read.text.size()));

  // 4. Empty payload under the gate.
  const bool blank = text_util::is_blank(read.text);
  if (gate_on && blank) {
    block_bad_cmd_gate::gate_deny(
        "the hook received an empty tool-call payload, so the command could not be verified. Retry it.");
    return kBlock;
  }

  // 5. Parse.
  auto parsed = parse_json_text(blank ? std::string_view("{}") : std::string_view(read.text));
  if (!parsed) {
    block_bad_cmd_io::append_log("json_decode_error: " + parsed.error());
    const std::string detail = describe_unverifiable(read.stop_reason, "decode the tool-call payload");
    return refuse_unverifiable_payload(event, gate_on, read.text, detail) ? kBlock : kAllow;
  }

  // 6. Payload view.
  // The working folder stands in for a missing or empty "cwd"; it is asked for only then.
  std::optional<HookPayloadView> maybe_view = parse_payload_value(std::move(*parsed), "");
  if (!maybe_view) {
    block_bad_cmd_io::append_log("unsupported_payload_shape");
    const std::string detail = describe_unverifiable(read.stop_reason, "recognize the tool-call payload shape");
    return refuse_unverifiable_payload(event, gate_on, read.text, detail) ? kBlock : kAllow;
  }
  if (maybe_view->cwd.empty()) maybe_view->cwd = platform::current_dir().value_or(".");
  const HookPayloadView& view = *maybe_view;

  // 7.
  block_bad_cmd_io::append_log("tool_name=" + quoted_form(view.tool_name) + " cwd=" +
                               quoted_form(text_util::to_valid_utf8(view.cwd)) + " command=" + quoted_form(view.command));

  // 8. Recursive-agent guard.
  if (auto reason = recursive_agent_decision(view.tool_name, view.agent_id, recursive_agent_guard_enabled())) {
    block_bad_cmd_io::append_log("RECURSIVE-AGENT-BLOCKED: " + *reason);
    print_decision(deny_json(*reason));
    note("[vrel] " + *reason);
    return kBlock;
  }

  // 9. Missing command.
  const bool gated_tool = block_bad_cmd_gate::gates_tool(view.tool_name);
  const bool blank_command = text_util::is_blank(view.command);
  if (blank_command && gated_tool) {
    const std::string detail = describe_unverifiable(read.stop_reason, "extract a command from the tool-call payload");
    if (refuse_unverifiable_payload(event, gate_on, read.text, detail)) return kBlock;
  }

  // 10. Command gate.
  if (gate_on && (gated_tool || !blank_command)) {
    if (auto message = block_bad_cmd_gate::check_command(view.command, block_bad_cmd_gate::gate_prefix())) {
      block_bad_cmd_gate::gate_deny(*message);
      return kBlock;
    }
  }

  // 11. Settings.
  const repo_vrel_config::RepoVrelConfig config =
      repo_vrel_config::discover_effective_vrel_config(view.cwd).value_or(repo_vrel_config::RepoVrelConfig{});
  const char* uv_all = std::getenv("VREL_UV_RUST_ALLOW_ALL");
  const bool uv_rust_allow_all = uv_all != nullptr && std::string_view(uv_all) == "1";
  std::optional<std::string> main_repo_root;
  const std::string lowered = text_util::ascii_lower(view.command);
  if (lowered.find("clone") != std::string::npos || lowered.find("worktree") != std::string::npos) {
    if (auto root = worktrees::locate_main_repo_root_from(view.cwd)) main_repo_root = std::move(*root);
  }
  const bool pr_wait_fail_fast = vrel_settings::load_pr_wait_fail_fast_enabled().value_or(true);

  // 12. Evaluation.
  const ShellDialect dialect = shell_dialect_for_tool(view.tool_name);
  CommandEvaluation evaluation = evaluate_command_with_policy_dialect_repo_root_and_pr_wait_gate(
      view.command, view.cwd, uv_rust_allow_all, config.bad_commands, config.bad_pipelines, dialect, main_repo_root,
      pr_wait_fail_fast, config.use_kavna, gated_tool);

  // 13.
  for (const std::string& line : evaluation.logs) block_bad_cmd_io::append_log(line);
  for (const std::string& text : evaluation.stderr_notes) note(text);

  // 14./17. Evaluation denial.
  if (evaluation.denial) return refuse(*evaluation.denial, evaluation.provenance, view);

  // 15. Directory-change policy.
  if (auto cd_denial = block_bad_cmd_cd::cd_policy_denial(view.command, dialect, view.cwd, config.block_cd,
                                                          config.hook_root_children, vrel_hook_roots::roots_variable())) {
    return refuse(*cd_denial, std::nullopt, view);
  }

  // 16. Declared hooks.
  if (serves_declared_hooks(event_arg.explicit_event)) {
    if (auto hook = declared_hook_denial(event, view, read.text)) {
      for (const std::string& line : hook->logs) block_bad_cmd_io::append_log(line);
      const std::string line =
          "[vrel hooks] " + event + " hook refused " + quoted_form(view.tool_name) + ": " + hook->reason;
      block_bad_cmd_io::append_log("BLOCKED: " + line);
      if (hook->hook_stdout) {
        print_raw(*hook->hook_stdout);
      } else if (event == "PreToolUse") {
        print_decision(deny_json(hook->reason));
      }
      note(line);
      return kBlock;
    }
  }

  // 18. Rewrite.
  if (evaluation.rewrite) {
    if (!view.tool_input || !view.tool_input->is_object()) {
      return refuse_unusable_rewrite(
          "Blocked unsafe removal: the hook payload did not contain an object-shaped tool_input to rewrite "
          "safely. Retry using a validated literal path directly.",
          view);
    }
    const auto command = view.tool_input->find("command");
    if (command == view.tool_input->end() || !command->is_string()) {
      return refuse_unusable_rewrite(
          "Blocked unsafe removal: tool_input.command was missing or not a string, so the hook could not "
          "rewrite it safely. Retry using a validated literal path directly.",
          view);
    }
    Json updated = *view.tool_input;
    updated["command"] = *evaluation.rewrite;
    if (!rewrite_only_covers_removals(view.command, dialect)) {
      block_bad_cmd_io::append_log("rm_variable_resolution=rewrite_scoped_to_ask (compound has unvetted statements)");
      print_decision(ask_with_updated_input_json(std::move(updated)));
    } else if (!evaluation.rewrite_operands_proven) {
      block_bad_cmd_io::append_log("rm_variable_resolution=rewrite_scoped_to_ask (removal has unproven operands)");
      print_decision(ask_with_updated_input_json(std::move(updated)));
    } else {
      print_decision(allow_with_updated_input_json(std::move(updated)));
    }
  }

  // 19. Git path captures.
  register_git_captures(evaluation, main_repo_root);

  // 20.
  block_bad_cmd_io::append_log("allowed");
  return kAllow;
}

}  // namespace block_bad_cmd
