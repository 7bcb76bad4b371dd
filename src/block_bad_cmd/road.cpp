#include "block_bad_cmd/road.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "block_bad_cmd/declared_hooks.hpp"
#include "block_bad_cmd/driver.hpp"
#include "block_bad_cmd/environment.hpp"
#include "block_bad_cmd/evaluation.hpp"
#include "block_bad_cmd/guards.hpp"
#include "block_bad_cmd/payload.hpp"
#include "block_bad_cmd/shell_reading_rules.hpp"
#include "block_bad_cmd/unreadable_wrappers.hpp"
#include "block_bad_cmd_cd/policy.hpp"
#include "block_bad_cmd_cwd_changed/cwd_changed.hpp"
#include "block_bad_cmd_gate/gate.hpp"
#include "block_bad_cmd_io/decision.hpp"
#include "block_bad_cmd_io/failure.hpp"
#include "block_bad_cmd_io/io.hpp"
#include "block_bad_cmd_rm_vars/detectors.hpp"
#include "daemon/client.hpp"
#include "daemon/paths.hpp"
#include "platform/clock.hpp"
#include "platform/user.hpp"
#include "repo_vrel_config/config.hpp"
#include "text_util/text_util.hpp"
#include "vrel_settings/vrel_settings.hpp"
#include "worktrees/worktrees.hpp"

namespace block_bad_cmd {

namespace {

using block_bad_cmd_io::append_log;
using block_bad_cmd_io::Decision;
using text_util::quoted_form;

// What the road decided, and for a call it examined and lets go on, what it still does
// once the decision is written.
struct Screening {
  Decision decision;
  bool examined = false;  // the call was evaluated and goes on
  std::vector<GitPathCapture> git_path_captures;
  std::optional<std::string> main_repo_root;
  std::optional<std::string> daemon_state_dir;  // VREL_DAEMON_STATE_DIR, as the road read it
  std::optional<std::string> home;              // HOME, as the road read it
};

Screening ends_with(Decision decision) {
  Screening screening;
  screening.decision = std::move(decision);
  return screening;
}

// The settings and facts the evaluation of one call reads.
struct CallSettings {
  repo_vrel_config::RepoVrelConfig config;
  std::vector<std::string> config_notes;  // what reading the settings printed
  std::optional<std::string> main_repo_root;
  bool pr_wait_fail_fast = true;
};

// ---- denials -------------------------------------------------------------------------------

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

std::string refusing_line(const HookPayloadView& view, std::string_view message) {
  return "[block-bad-cmd hook] refusing to run " + quoted_form(view.tool_name) + ": " + std::string(message);
}

// A denial by the evaluation or the cd policy: logged (with the denial record of a
// configured rule), then printed and noted.
Decision refuse(const std::string& message, const std::optional<DenialProvenance>& provenance,
                const HookPayloadView& view) {
  std::string full = message;
  if (provenance) full += "\n" + provenance_line(*provenance);
  std::string line = refusing_line(view, full);
  append_log("BLOCKED: " + line);
  if (provenance) append_log(compact_json(denial_record(*provenance, view)));
  return Decision::deny(std::move(full), std::move(line));
}

// ---- the steps of the road -----------------------------------------------------------------

block_bad_cmd_io::StdinRead read_payload(const HookEnvironment& env) {
  block_bad_cmd_io::StdinRead read = block_bad_cmd_io::read_stdin_bounded(env.stdin_limits);
  for (const std::string& line : read.logs) append_log(line);
  return read;
}

// The payload as a view, or the end of the road for one that cannot be verified.
std::variant<HookPayloadView, Decision> parse_payload(const std::string& event, bool gate_on,
                                                      const block_bad_cmd_io::StdinRead& read, bool blank) {
  auto parsed = parse_json_text(blank ? std::string_view("{}") : std::string_view(read.text));
  if (!parsed) {
    append_log("json_decode_error: " + parsed.error());
    const std::string detail = describe_unverifiable(read.stop_reason, "decode the tool-call payload");
    return refuse_unverifiable_payload(
               {.event = event, .gate_on = gate_on, .raw_text = read.text, .detail = detail})
        .value_or(Decision::allow());
  }
  // The working folder stands in for a missing or empty "cwd"; it is asked for only then.
  std::optional<HookPayloadView> view = parse_payload_value(std::move(*parsed), "");
  if (!view) {
    append_log("unsupported_payload_shape");
    const std::string detail = describe_unverifiable(read.stop_reason, "recognize the tool-call payload shape");
    return refuse_unverifiable_payload(
               {.event = event, .gate_on = gate_on, .raw_text = read.text, .detail = detail})
        .value_or(Decision::allow());
  }
  if (view->cwd.empty()) view->cwd = platform::current_dir().value_or(".");
  return std::move(*view);
}

void log_call(const HookPayloadView& view) {
  append_log("tool_name=" + quoted_form(view.tool_name) + " cwd=" + quoted_form(text_util::to_valid_utf8(view.cwd)) +
             " command=" + quoted_form(view.command));
}

std::optional<Decision> recursive_agent_guard(const HookPayloadView& view, const HookEnvironment& env) {
  auto reason = recursive_agent_decision(view.tool_name, view.agent_id, env.recursive_agent_guard);
  if (!reason) return std::nullopt;
  append_log("RECURSIVE-AGENT-BLOCKED: " + *reason);
  std::string line = "[vrel] " + *reason;
  return Decision::deny(std::move(*reason), std::move(line));
}

std::optional<Decision> command_gate(const HookPayloadView& view, bool gated_tool, const HookEnvironment& env) {
  if (!gated_tool && text_util::is_blank(view.command)) return std::nullopt;
  auto message = block_bad_cmd_gate::check_command(view.command, env.gate_prefix);
  if (!message) return std::nullopt;
  return block_bad_cmd_gate::gate_deny(*message);
}

CallSettings gather_settings(const HookPayloadView& view, const HookEnvironment& env) {
  CallSettings settings;
  // Without a home folder there are no global settings: the switch keeps its default. The
  // user's settings.json is both the global settings and the rules' user layer: it is read
  // once, under the settings lock.
  std::optional<std::string> user_text;
  settings.pr_wait_fail_fast = vrel_settings::load_pr_wait_fail_fast_enabled(env.home, &user_text).value_or(true);
  std::optional<repo_vrel_config::ReadSettingsFile> user_file;
  if (user_text) user_file = repo_vrel_config::ReadSettingsFile{vrel_settings::json_path(*env.home), std::move(*user_text)};
  {
    block_bad_cmd_io::NoteRecorder notes;
    settings.config = repo_vrel_config::discover_effective_vrel_config(view.cwd, env.home, user_file ? &*user_file : nullptr)
                          .value_or(repo_vrel_config::RepoVrelConfig{});
    settings.config_notes = notes.take();
  }
  if (may_name_checkout(view.command)) {
    if (auto root = worktrees::locate_main_repo_root_from(view.cwd)) settings.main_repo_root = std::move(*root);
  }
  return settings;
}

// (`session_cd`: the call's scan of the same command, handed the evaluation's shell reading.)
CommandEvaluation evaluate(const HookPayloadView& view, const CallSettings& settings, const HookEnvironment& env,
                           ShellDialect dialect, bool gated_tool, block_bad_cmd_cd::SessionCdScan& session_cd) {
  const EvaluationContext context{.cwd = view.cwd,
                                  .main_repo_root = settings.main_repo_root,
                                  .bad_commands = settings.config.bad_commands,
                                  .bad_pipelines = settings.config.bad_pipelines,
                                  .uv_rust_allow_all = env.uv_rust_allow_all,
                                  .pr_wait_fail_fast = settings.pr_wait_fail_fast,
                                  .use_kavna = settings.config.use_kavna,
                                  .gate_prefix = env.gate_prefix,
                                  .override_request = env.override_request};
  ShellReadingTap tap{.take = [&](const block_bad_cmd_shell::ShellCommand& command) {
    session_cd.take_shell_command(command);
  }};
  CommandEvaluation evaluation =
      evaluate_command_with_policy_dialect_repo_root_and_pr_wait_gate(view.command, context, dialect, gated_tool, &tap);
  // The evaluation's reading stands for the scan's own only when it covered the whole command.
  session_cd.end_shell_reading(view.command, dialect, tap.read && tap.complete);
  for (const std::string& record : evaluation.override_records) append_log(record);
  for (const std::string& line : evaluation.logs) append_log(line);
  for (const std::string& text : evaluation.stderr_notes) block_bad_cmd_io::note(text);
  return evaluation;
}

std::optional<Decision> cd_policy(const HookPayloadView& view, const CallSettings& settings, const HookEnvironment& env,
                                  ShellDialect dialect, block_bad_cmd_cd::SessionCdScan& session_cd) {
  const block_bad_cmd_cd::CdPolicyOutcome outcome =
      block_bad_cmd_cd::cd_policy_denial({.command = view.command,
                                          .dialect = dialect,
                                          .cwd = view.cwd,
                                          .block_cd = settings.config.block_cd,
                                          .hook_root_children = settings.config.hook_root_children,
                                          .hook_roots_env = env.hook_roots,
                                          .home = env.home,
                                          .override_request = env.override_request,
                                          .session_cd = &session_cd});
  for (const std::string& line : outcome.logs) append_log(line);
  if (!outcome.denial) return std::nullopt;
  return refuse(*outcome.denial, std::nullopt, view);
}

std::optional<Decision> declared_hooks(const HookEventArg& event_arg, const HookPayloadView& view,
                                       std::string_view stdin_text, const CallSettings& settings,
                                       const HookEnvironment& env, block_bad_cmd_cd::SessionCdScan& session_cd) {
  if (!serves_declared_hooks(event_arg.explicit_event, env)) return std::nullopt;
  const CwdSettings cwd_settings{settings.config, settings.config_notes};
  auto hook = declared_hook_denial(event_arg.event, view, stdin_text, env, &cwd_settings, &session_cd);
  if (!hook) return std::nullopt;
  for (const std::string& line : hook->logs) append_log(line);
  const std::string refused = "[vrel hooks] " + event_arg.event + " hook refused " + quoted_form(view.tool_name) + ": ";
  // The hook's words are kept on one line in the log; the note shows them as they are.
  append_log("BLOCKED: " + refused + text_util::one_line(hook->reason));
  std::string line = refused + hook->reason;
  Decision decision = Decision::deny(std::move(hook->reason), std::move(line));
  // The hook's own output goes to the frontend as it is; without any, only a "PreToolUse"
  // refusal is answered with the deny decision.
  if (hook->hook_stdout) {
    decision.raw_output = std::move(*hook->hook_stdout);
  } else if (event_arg.event != "PreToolUse") {
    decision.raw_output.emplace();
  }
  return decision;
}

// The removal rewrite as the frontend receives it: the tool input with the new command,
// allowed when only removals run and every removal operand was proven, else asked for;
// refused when the tool input cannot carry it.
Decision rewrite(const HookPayloadView& view, const std::string& rewritten, bool operands_proven,
                 ShellDialect dialect) {
  std::optional<std::string> unusable;
  if (!view.tool_input || !view.tool_input->is_object()) {
    unusable =
        "Blocked unsafe removal: the hook payload did not contain an object-shaped tool_input to rewrite safely. "
        "Retry using a validated literal path directly.";
  } else if (const auto command = view.tool_input->find("command");
             command == view.tool_input->end() || !command->is_string()) {
    unusable =
        "Blocked unsafe removal: tool_input.command was missing or not a string, so the hook could not rewrite it "
        "safely. Retry using a validated literal path directly.";
  }
  if (unusable) {
    std::string line = refusing_line(view, *unusable);
    return Decision::deny(std::move(*unusable), std::move(line));
  }
  Json updated = *view.tool_input;
  updated["command"] = rewritten;
  if (!rewrite_only_covers_removals(view.command, dialect)) {
    append_log("rm_variable_resolution=rewrite_scoped_to_ask (compound has unvetted statements)");
    return Decision::rewrite(std::move(updated), Decision::Rewrite::Ask);
  }
  if (!operands_proven) {
    append_log("rm_variable_resolution=rewrite_scoped_to_ask (removal has unproven operands)");
    return Decision::rewrite(std::move(updated), Decision::Rewrite::Ask);
  }
  return Decision::rewrite(std::move(updated), Decision::Rewrite::Allow);
}

// All the daemon work of one call (bring-up, broker hello and requests of every capture)
// ends within this time: the frontend waits for the hook to exit.
constexpr std::chrono::seconds kDaemonBudget{10};

void register_git_captures(const std::vector<GitPathCapture>& captures,
                           const std::optional<std::string>& main_repo_root,
                           const std::optional<std::string>& state_dir_variable,
                           const std::optional<std::string>& home) {
  vrel_daemon::client::ClientSettings settings;
  settings.log = [](const std::string& entry) { append_log(entry); };
  std::optional<std::string> not_tried;  // once set, why the remaining captures are not tried
  for (const GitPathCapture& capture : captures) {
    const auto state_dir = vrel_daemon::paths::default_state_dir(state_dir_variable, home);
    if (!state_dir) continue;  // no state directory: skipped silently
    const std::string fields = "kind=" + capture.kind + " path=" + text_util::quoted_path_form(capture.path);
    // The budget starts with the first capture that goes to the daemon.
    if (!settings.deadline) settings.deadline = platform::SteadyClock::now() + kDaemonBudget;
    if (!not_tried && platform::SteadyClock::now() >= *settings.deadline) {
      not_tried = "not tried: this call's 10 s for the daemon have run out";
    }
    if (not_tried) {
      append_log("git_path_capture_daemon_insert_failed " + fields + " error=" + *not_tried);
      continue;
    }
    vrel_daemon::client::InsertInput input;
    input.kind = capture.kind == "git-worktree-add" ? "worktree" : "sibling-clone";
    input.path = text_util::to_valid_utf8(capture.path);
    if (main_repo_root) input.repo_root = text_util::to_valid_utf8(*main_repo_root);
    input.created_unix = platform::unix_seconds();
    const auto inserted = vrel_daemon::client::gc_client_insert(*state_dir, input, settings);
    if (inserted) {
      append_log("git_path_capture_tracked " + fields);
    } else {
      // The message may carry the daemon's own words: kept on one line.
      append_log("git_path_capture_daemon_insert_failed " + fields +
                 " error=" + text_util::one_line(inserted.error().message));
      // A daemon that did not answer in time will not answer the next one either.
      if (inserted.error().kind == platform::IoErrorKind::TimedOut) {
        not_tried = "not tried: the daemon did not answer an earlier registration of this call";
      }
    }
  }
}

// Every step of a tool call up to its decision (`payload`: where the read is kept).
Screening screen_tool_call(const HookEventArg& event_arg, const HookEnvironment& env,
                           std::optional<block_bad_cmd_io::StdinRead>& payload) {
  const std::string& event = event_arg.event;
  // The command gate applies to "PreToolUse" only.
  const bool gate_on = event == "PreToolUse" && env.gate_switch;

  const block_bad_cmd_io::StdinRead& read = payload.emplace(read_payload(env));
  append_log("raw_stdin_bytes=" + std::to_string(read.text.size()));
  // What lies past the read limit is never screened; no frontend sends a tool call that big.
  if (event == "PreToolUse" && read.stop_reason == "max_bytes") return ends_with(refuse_oversized_payload());
  const bool blank = text_util::is_blank(read.text);
  if (gate_on && blank) {
    return ends_with(block_bad_cmd_gate::gate_deny(
        "the hook received an empty tool-call payload, so the command could not be verified. Retry it."));
  }

  auto parsed = parse_payload(event, gate_on, read, blank);
  if (auto* decision = std::get_if<Decision>(&parsed)) return ends_with(std::move(*decision));
  const HookPayloadView& view = std::get<HookPayloadView>(parsed);
  log_call(view);

  if (auto refusal = recursive_agent_guard(view, env)) return ends_with(std::move(*refusal));
  const bool gated_tool = block_bad_cmd_gate::gates_tool(view.tool_name);
  if (gated_tool && text_util::is_blank(view.command)) {
    const std::string detail = describe_unverifiable(read.stop_reason, "extract a command from the tool-call payload");
    if (auto refusal = refuse_unverifiable_payload(
            {.event = event, .gate_on = gate_on, .raw_text = read.text, .detail = detail})) {
      return ends_with(std::move(*refusal));
    }
  }
  if (gate_on) {
    if (auto refusal = command_gate(view, gated_tool, env)) return ends_with(std::move(*refusal));
  }

  const CallSettings settings = gather_settings(view, env);
  const ShellDialect dialect = shell_dialect_for_tool(view.tool_name);
  // The command's directory changes, read once for the `cd` policy and the declared hooks
  // (the shell's reading of them taken from the evaluation's when it has one).
  block_bad_cmd_cd::SessionCdScan session_cd(view.command, dialect, view.cwd, env.home);
  CommandEvaluation evaluation = evaluate(view, settings, env, dialect, gated_tool, session_cd);
  if (evaluation.denial) return ends_with(refuse(*evaluation.denial, evaluation.provenance, view));
  if (auto refusal = cd_policy(view, settings, env, dialect, session_cd)) return ends_with(std::move(*refusal));
  if (auto refusal = declared_hooks(event_arg, view, read.text, settings, env, session_cd)) {
    return ends_with(std::move(*refusal));
  }

  Screening screening = ends_with(evaluation.rewrite
                                      ? rewrite(view, *evaluation.rewrite, evaluation.rewrite_operands_proven, dialect)
                                      : Decision::allow());
  screening.examined = !screening.decision.blocks();
  screening.git_path_captures = std::move(evaluation.git_path_captures);
  screening.main_repo_root = settings.main_repo_root;
  screening.daemon_state_dir = env.daemon_state_dir;
  screening.home = env.home;
  return screening;
}

// The report-only road of "CwdChanged": the declared hooks it runs read the payload as a
// tool call's, with the new working folder as its own.
int run_cwd_changed(const HookEnvironment& env) {
  const block_bad_cmd_io::StdinRead read = read_payload(env);
  const block_bad_cmd_cwd_changed::CwdChangedContext context{
      .parent_root = block_bad_cmd_cwd_changed::session_parent_root(env.claude_project_dir),
      .hook_roots = env.hook_roots,
      .home = env.home};
  const std::string_view stdin_text = read.text;
  const auto hooks = [&](const Json& payload,
                         const std::string& new_cwd) -> std::optional<block_bad_cmd_cwd_changed::HookRefusal> {
    const std::optional<HookPayloadView> view = parse_payload_value(payload, new_cwd);
    if (!view) return std::nullopt;
    auto denial = declared_hook_denial("CwdChanged", *view, stdin_text, env);
    if (!denial) return std::nullopt;
    return block_bad_cmd_cwd_changed::HookRefusal{std::move(denial->reason), std::move(denial->logs)};
  };
  return block_bad_cmd_cwd_changed::handle_cwd_changed(read.text, context, hooks);
}

// The decision of a tool call written, and for a call that goes on, its checkouts reported.
int decide_tool_call(const HookEventArg& event_arg, const HookEnvironment& env,
                     std::optional<block_bad_cmd_io::StdinRead>& payload) {
  const Screening screening = screen_tool_call(event_arg, env, payload);
  // The one place a decision is written and its exit status chosen.
  const int status = block_bad_cmd_io::emit(screening.decision);
  if (screening.examined) {
    // A call that goes on reports the checkouts it creates (after its decision is written).
    if (!screening.git_path_captures.empty()) block_bad_cmd_io::flush_log();  // a daemon may be slow to answer
    register_git_captures(screening.git_path_captures, screening.main_repo_root, screening.daemon_state_dir,
                           screening.home);
    append_log("allowed");
  }
  return status;
}

// On the way out of an internal failure, while the payload is still held (and what the road
// built from it is freed): whether it names a removal, or another program that may destroy
// data (`find`, `truncate`, `dd of=`, `shred`), decides whether the failure refuses the
// call. A test that fails as well leaves it unknown, which refuses.
void test_payload_after_failure(const std::optional<block_bad_cmd_io::StdinRead>& payload) noexcept {
  block_bad_cmd_io::FailurePlan& plan = block_bad_cmd_io::failure_plan();
  if (!payload || plan.decided) return;
  try {
    plan.removal = block_bad_cmd_rm_vars::raw_payload_mentions_removal(payload->text) || text_may_destroy(payload->text)
                       ? block_bad_cmd_io::RemovalNamed::Yes
                       : block_bad_cmd_io::RemovalNamed::No;
  } catch (...) {
    plan.removal = block_bad_cmd_io::RemovalNamed::Unknown;
  }
}

// The value of the first argument that gives an event, or none; over the arguments as
// strings and, before anything is allocated, as the process received them.
template <class Args>
std::optional<std::string_view> event_argument(const Args& args) {
  constexpr std::string_view kPrefix = "--event=";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.starts_with(kPrefix) && arg.size() > kPrefix.size()) return arg.substr(kPrefix.size());
    if (arg == "--event" && i + 1 < args.size()) {
      ++i;  // the value is consumed even when empty
      if (const std::string_view value = args[i]; !value.empty()) return value;
    }
  }
  return std::nullopt;
}

}  // namespace

HookEventArg parse_event_args(const std::vector<std::string>& args) {
  const std::optional<std::string_view> event = event_argument(args);
  if (!event) return {};
  return {std::string(*event), true};
}

void prepare_failure_answer(std::span<char* const> args) noexcept {
  block_bad_cmd_io::failure_plan().pre_tool_use = event_argument(args).value_or("PreToolUse") == "PreToolUse";
}

int run(const std::vector<std::string>& args) { return run_for_event(parse_event_args(args)); }

int run_for_event(const HookEventArg& event_arg) {
  const HookEnvironment env = read_hook_environment();
  block_bad_cmd_io::failure_plan().gate_on = event_arg.event == "PreToolUse" && env.gate_switch;
  block_bad_cmd_io::set_log_home(env.home);
  // The call's log entries are written together, at its end or before a child starts.
  const block_bad_cmd_io::LogBatch log_batch;
  if (event_arg.event == "CwdChanged") return run_cwd_changed(env);

  // Kept out here so that an internal failure on the road still finds it to test.
  std::optional<block_bad_cmd_io::StdinRead> payload;
  try {
    return decide_tool_call(event_arg, env, payload);
  } catch (...) {
    test_payload_after_failure(payload);
    throw;
  }
}

}  // namespace block_bad_cmd
