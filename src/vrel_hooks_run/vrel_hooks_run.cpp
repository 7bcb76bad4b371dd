#include "vrel_hooks_run/vrel_hooks_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/process.hpp"
#include "platform/process_tree.hpp"
#include "platform/write_all.hpp"
#include "text_util/text_util.hpp"

namespace vrel_hooks_run {

namespace {

using text_util::quoted_form;

constexpr std::string_view kProjectDirVariable = "VREL_PROJECT_DIR";
// Once a hook has exited, output that stays quiet this long has ended: a process it left
// in the background may hold the pipes open.
constexpr std::chrono::milliseconds kQuietAfterExit{50};
void warn(std::string_view text) {
  std::string line(text);
  line += '\n';
  platform::write_all(STDERR_FILENO, line);
}

// Ends a hook that is still running, and everything it started, wherever that went.
void end_hook(platform::Child& child, const platform::ChildrenBefore& before) {
  const auto exited = child.try_wait();
  if (exited && *exited) return;  // it ended by itself: what it left running stays
  platform::end_process_tree(child.pid(), before);
  (void)child.kill();  // reaps it; a failure to kill is no concern of the call
}

void spawn_failed(HookRunReport& report, const std::string& quoted_command, const std::string& error) {
  report.logs.push_back("vrel_hook_spawn_failed command=" + quoted_command + " error=" + error);
  warn("[vrel] warning: hook " + quoted_command + " could not run: " + error);
}

// Runs one hook; true when it refused the call (the report then holds the refusal).
bool run_one(const vrel_hooks::HookEntry& entry, const std::string& root, std::string_view payload,
             const std::vector<std::string>& environment, HookRunReport& report) {
  const std::string quoted_command = quoted_form(entry.command);
  platform::SpawnOptions options;
  options.working_dir = root;
  options.environment = environment;
  options.stdin_mode = platform::StdinMode::Piped;
  options.output = platform::OutputMode::Separate;
  const platform::ChildrenBefore before = platform::children_now();
  auto child = platform::spawn_shell(entry.command, options);
  if (!child) {
    spawn_failed(report, quoted_command, "failed to start: " + child.error().text());
    return false;
  }

  // The payload goes in while both outputs come out, all under the hook's own timeout: a
  // hook that never reads its input, or that fills one output, cannot hold the call.
  const std::chrono::milliseconds timeout = entry.wait_timeout();
  platform::ExchangeLimits limits;
  limits.kept_bytes_per_stream = kKeptOutputBytes;
  limits.quiet_after_exit = kQuietAfterExit;
  auto exchanged = child->exchange(payload, timeout, limits);
  if (!exchanged) {
    end_hook(*child, before);
    spawn_failed(report, quoted_command, "failed to write payload to stdin: " + exchanged.error().text());
    return false;
  }
  if (exchanged->input == platform::InputOutcome::Failed) {
    end_hook(*child, before);
    spawn_failed(report, quoted_command, "failed to write payload to stdin: " + exchanged->input_error->text());
    return false;
  }

  auto exited = child->wait(timeout);
  if (!exited) {
    end_hook(*child, before);
    report.logs.push_back("vrel_hook_timeout command=" + quoted_command + " after=" +
                          std::to_string(entry.timeout_secs) + "s error=" + exited.error().text());
    return false;
  }
  const int code = *exited;
  report.logs.push_back("vrel_hook_ran command=" + quoted_command + " exit=" + std::to_string(code));
  const std::string out = text_util::to_valid_utf8(exchanged->out);
  const std::string err = text_util::to_valid_utf8(exchanged->err);
  if (code == 2) {
    report.logs.push_back("vrel_hook_blocked command=" + quoted_command);
    if (const std::string_view reason = text_util::trim(err); !reason.empty()) {
      report.denial = std::string(reason);
    } else if (const std::string_view said = text_util::trim(out); !said.empty()) {
      report.denial = std::string(said);
    } else {
      report.denial = "Blocked by the project hook " + quoted_command +
                      " (declared in .vrel/hooks.json), which exited 2 without explaining why.";
    }
    if (!text_util::is_blank(out)) report.raw_stdout = out;
    return true;
  }
  if (code != 0) {
    const std::string_view said = text_util::trim(err);
    warn("[vrel] warning: hook " + quoted_command + " exited " + std::to_string(code) +
         " (only exit 2 blocks); continuing." + (said.empty() ? std::string() : " Output: " + std::string(said)));
  }
  return false;
}

}  // namespace

std::vector<std::string> hook_environment(const std::string& root) {
  std::vector<std::string> env = platform::current_environment();
  std::erase_if(env, [](const std::string& entry) {
    return text_util::iequals_ascii(std::string_view(entry).substr(0, entry.find('=')), kProjectDirVariable);
  });
  env.push_back(std::string(kProjectDirVariable) + "=" + text_util::to_valid_utf8(root));
  return env;
}

HookRunReport run_hooks(const std::vector<const vrel_hooks::HookEntry*>& entries, const std::string& root,
                        std::string_view payload) {
  HookRunReport report;
  if (entries.empty()) return report;
  const std::vector<std::string> environment = hook_environment(root);
  // What a hook leaves when it leaves its tree comes back here, so a hook killed past its
  // timeout can be ended with all it started.
  platform::adopt_orphans();
  for (const vrel_hooks::HookEntry* entry : entries) {
    if (run_one(*entry, root, payload, environment, report)) break;
  }
  return report;
}

}  // namespace vrel_hooks_run
