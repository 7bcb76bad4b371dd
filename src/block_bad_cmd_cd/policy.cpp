/*
 * Decides and applies the directory-change policy for one command. cd_policy_denial first runs a
 * cheap keyword test and looks for the nearest repository root, then scans hook files only under
 * `auto` and picks a policy with choose_policy. It then resolves the registered roots and has
 * cd_denial_reason judge each change that SessionCdScan finds. `Relaxed` accepts any target inside
 * a root, while `Strict` accepts only a root itself and refuses targets it cannot resolve. An
 * accepted override clears a denial, and the log lines are gathered in the outcome for the caller
 * to write.
 */
#include "block_bad_cmd_cd/policy.hpp"

#include <algorithm>

#include "block_bad_cmd_cd/scan.hpp"
#include "block_bad_cmd_io/io.hpp"
#include "block_bad_cmd_io/json.hpp"
#include "path_norm/path_norm.hpp"
#include "text_util/text_util.hpp"
#include "vrel_hook_roots/vrel_hook_roots.hpp"
#include "vrel_hooks/vrel_hooks.hpp"

namespace block_bad_cmd_cd {

namespace {

// Counted in decoded characters after white-space runs are squeezed, not in bytes.
constexpr std::size_t kHintCharacters = 60;

// Only the first two characters are checked, so "C:" and "C:foo" count as absolute, while "C" or
// ":x" do not.
bool looks_absolute(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] == '/' || text[0] == '\\') return true;
  const char c = text[0];
  return text.size() >= 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && text[1] == ':';
}

// Unicode white-space separated words.
std::vector<std::string_view> blank_separated(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const text_util::Scalar scalar = text_util::decode_at(text, i);
    if (text_util::is_unicode_whitespace(scalar.value)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += scalar.length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// The `Relaxed` text names the target as target_display gives it and every root in display form.
std::string relaxed_message(std::string_view target, const std::vector<std::string>& roots) {
  return "Blocked `cd " + std::string(target) +
         "`: it moves the session cwd outside the registered repos (" + roots_display(roots) +
         ") for every later tool call, where repo-relative tooling stops resolving and the session loses its "
         "orientation. Use `(cd DIR && CMD)`, `git -C DIR ...`, or an absolute path instead; a subshell `cd` is "
         "always allowed because it cannot leak. To change the policy set `bash.block_cd` in .vrel/settings.json, "
         "or bypass this one call with VREL_BAD_CMD_OVERRIDE=" +
         std::string(kOverrideRuleId) + ":<reason>.";
}

// False for an empty list of roots.
bool within_any(std::string_view path, const std::vector<std::string>& roots) {
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) { return is_within(path, root); });
}

}  // namespace

// The trailing "Off" covers a value outside the three enumerators.
std::string_view policy_name(CdPolicy policy) {
  switch (policy) {
    case CdPolicy::Off:
      return "Off";
    case CdPolicy::Relaxed:
      return "Relaxed";
    case CdPolicy::Strict:
      return "Strict";
  }
  return "Off";
}

// One pass decodes the whole command and copies it while squeezing white space. `cut` records the
// byte size of `squeezed` just before the 61st character is added, and it is set at most once
// because `characters` only grows. A 70-character command therefore shows its first 60 characters
// and "…", and one of 60 or fewer is shown whole.
std::optional<std::string> HookCwdScan::hint() const {
  if (sensitive.empty()) return std::nullopt;
  const SensitiveHook& hook = sensitive.front();
  std::string squeezed;
  std::size_t characters = 0;
  std::size_t cut = std::string::npos;  // byte length of the first kHintCharacters characters
  bool in_blank = false;
  for (std::size_t i = 0; i < hook.command.size();) {
    const text_util::Scalar scalar = text_util::decode_at(hook.command, i);
    if (text_util::is_unicode_whitespace(scalar.value)) {
      if (!in_blank) {
        // A squeezed blank counts as one character, wherever in the command the white-space run
        // was.
        if (characters++ == kHintCharacters) cut = squeezed.size();
        squeezed += ' ';
      }
      in_blank = true;
    } else {
      if (characters++ == kHintCharacters) cut = squeezed.size();
      squeezed.append(hook.command, i, scalar.length);
      in_blank = false;
    }
    i += scalar.length;
  }
  const std::string shown = cut == std::string::npos ? "`" + squeezed + "`" : "`" + squeezed.substr(0, cut) + "…`";
  return shown + " in " + path_norm::display_slash(hook.source);
}

// Without a repository root the setting is not read. Under `auto`, a project with
// `.vrel/hooks.json` hooks but no frontend hooks has an empty `sensitive` list and so gets
// `Relaxed`.
CdPolicy choose_policy(repo_vrel_config::BlockCd block_cd, bool repo_root_found, const HookCwdScan& scan) {
  if (!repo_root_found) return CdPolicy::Off;
  switch (block_cd) {
    case repo_vrel_config::BlockCd::Off:
      return CdPolicy::Off;
    case repo_vrel_config::BlockCd::Always:
      return CdPolicy::Strict;
    case repo_vrel_config::BlockCd::Auto:
      break;
  }
  if (!scan.saw_frontend_hooks && !scan.has_project_hooks) return CdPolicy::Off;
  return scan.sensitive.empty() ? CdPolicy::Relaxed : CdPolicy::Strict;
}

// Equality of normalized keys, so a folder inside a root is not a registered root.
bool is_registered_root(std::string_view path, const std::vector<std::string>& roots) {
  const std::string key = path_norm::normalize_for_key(path);
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return path_norm::normalize_for_key(root) == key; });
}

bool is_within(std::string_view path, std::string_view root) {
  return path_norm::key_within(path_norm::normalize_for_key(path), path_norm::normalize_for_key(root));
}

// The three substrings may stand anywhere and in any order; their order is not checked.
bool has_broken_git_rev_parse_prefix(std::string_view command) {
  const std::string lowered = text_util::ascii_lower(command);
  return lowered.find("--show-superproject-working-tree") != std::string::npos &&
         lowered.find("||") != std::string::npos && lowered.find("rev-parse") != std::string::npos;
}

// A command is sensitive when some blank-separated word holds a slash or backslash and is not
// absolute. Options, URLs and words starting with `$`, `%` or `~` are skipped. For example,
// "python scripts/check.py" is sensitive and "python /opt/check.py" is not.
bool is_cwd_sensitive_hook_command(std::string_view command) {
  if (has_broken_git_rev_parse_prefix(command)) return true;
  std::string_view first = text_util::trim(command.substr(0, command.find("&&")));
  while (first.starts_with("cd ")) first = text_util::trim(first.substr(3));
  first = unquote(first);
  // A first segment that mentions a project-folder variable marks the whole command as not
  // sensitive, without the word loop below.
  if (first.find("CLAUDE_PROJECT_DIR") != std::string_view::npos ||
      first.find("VREL_PROJECT_DIR") != std::string_view::npos) {
    return false;
  }
  if (looks_absolute(first)) return false;
  // The loop reads the whole command, not just the first segment; "cd scripts && ./run.sh" is
  // sensitive through "./run.sh".
  for (const std::string_view raw : blank_separated(command)) {
    if (raw.starts_with('-') || raw.find("://") != std::string_view::npos) continue;
    const std::string_view word = unquote(raw);
    if (word.empty() || word[0] == '$' || word[0] == '%' || word[0] == '~') continue;
    if (word.find_first_of("/\\") == std::string_view::npos) continue;
    if (!looks_absolute(word)) return true;
  }
  return false;
}

HookCwdScan scan_hook_cwd_sensitivity(const std::string& project, const std::optional<std::string>& home) {
  HookCwdScan scan;
  // Hooks are counted as project hooks when discover returns a value, whatever it holds.
  scan.has_project_hooks = vrel_hooks::discover(project).has_value();
  for (vrel_hooks::FrontendCommand& hook : vrel_hooks::frontend_hook_commands(project, home)) {
    scan.saw_frontend_hooks = true;
    if (is_cwd_sensitive_hook_command(hook.command)) {
      scan.sensitive.push_back({std::move(hook.source), std::move(hook.command)});
    }
  }
  return scan;
}

// An empty list of roots gives an empty string.
std::string roots_display(const std::vector<std::string>& roots) {
  std::string shown;
  for (const std::string& root : roots) {
    if (!shown.empty()) shown += ", ";
    shown += path_norm::display_slash(root);
  }
  return shown;
}

std::string strict_message(std::string_view target, const std::vector<std::string>& roots,
                           const std::optional<std::string>& hint, std::string_view reason) {
  // The hint sentence is added only when a sensitive hook was found.
  const std::string hint_sentence =
      hint ? " This repo has a cwd-sensitive hook (" + *hint +
                 "), which resolves its script path against whatever cwd it inherits, so any drift breaks it."
           : std::string();
  return "Blocked `cd " + std::string(target) + "`: it mutates the session cwd for every later tool call, and " +
         std::string(reason) + "." + hint_sentence +
         " Run the command without moving the session instead — `(cd DIR && CMD)`, `git -C DIR ...`, "
         "`cargo --manifest-path DIR/Cargo.toml ...`, or an absolute path; a subshell `cd` is always allowed "
         "because it cannot leak. `cd` back to a registered root (" +
         roots_display(roots) +
         ") stays allowed as the way to recover. To change the policy set `bash.block_cd` in .vrel/settings.json, "
         "or bypass this one call with VREL_BAD_CMD_OVERRIDE=" +
         std::string(kOverrideRuleId) + ":<reason>.";
}

// Under `Relaxed`, only a resolved path outside every root is refused; no-change and unresolvable
// targets pass. Under `Strict`, a path must match a root key exactly, and an unresolvable target
// is always refused.
std::optional<std::string> cd_denial_reason(const CdCheck& check) {
  const CdPolicy policy = check.policy;
  const std::vector<std::string>& roots = check.roots;
  if (policy == CdPolicy::Off || roots.empty()) return std::nullopt;
  // The root keys are made once for every change of the command.
  std::vector<std::string> root_keys;
  root_keys.reserve(roots.size());
  for (const std::string& root : roots) root_keys.push_back(path_norm::normalize_for_key(root));
  // Each call normalizes one target and compares it with the keys prepared above.
  auto allowed = [&](const std::string& path) {
    const std::string key = path_norm::normalize_for_key(path);
    return policy == CdPolicy::Relaxed
               ? std::any_of(root_keys.begin(), root_keys.end(),
                             [&](const std::string& root) { return path_norm::key_within(key, root); })
               : std::find(root_keys.begin(), root_keys.end(), key) != root_keys.end();
  };
  auto refusal = [&](const CdOccurrence& occurrence) -> std::optional<std::string> {
    if (policy == CdPolicy::Relaxed) {
      if (occurrence.resolution == CdResolution::Path && !allowed(occurrence.path)) {
        return relaxed_message(target_display(occurrence), roots);
      }
      return std::nullopt;
    }
    switch (occurrence.resolution) {
      case CdResolution::NoChange:
        break;
      case CdResolution::Path:
        if (!allowed(occurrence.path)) {
          return strict_message(target_display(occurrence), roots, check.hint, "it is not a registered repo root");
        }
        break;
      case CdResolution::Unresolvable:
        return strict_message(target_display(occurrence), roots, check.hint,
                              "its target cannot be resolved without running the shell");
    }
    return std::nullopt;
  };
  // The toolkit's reading first, then the shell's own: a change either finds is judged.
  std::optional<SessionCdScan> own;
  // `own` is built only when the call shares no scan. It lives to the end of the function, so the
  // reference stays valid through both loops.
  SessionCdScan& scan =
      check.session_cd != nullptr ? *check.session_cd : own.emplace(check.command, check.dialect, check.cwd, check.home);
  // The first refused change ends the search, so the text names that change alone.
  for (const CdOccurrence& occurrence : scan.occurrences()) {
    if (auto found = refusal(occurrence)) return found;
  }
  for (const CdOccurrence& occurrence : scan.shell_occurrences()) {
    if (auto found = refusal(occurrence)) return found;
  }
  return std::nullopt;
}

// `Strict` warns unless the new folder is a root itself, and `Relaxed` warns unless it lies inside
// any root.
std::optional<std::string> drift_warning(std::string_view new_cwd, CdPolicy policy,
                                         const std::vector<std::string>& roots) {
  if (policy == CdPolicy::Off || roots.empty()) return std::nullopt;
  std::string_view phrase;
  if (policy == CdPolicy::Strict) {
    if (is_registered_root(new_cwd, roots)) return std::nullopt;
    phrase = "which the `bash.block_cd` policy pins to a registered root";
  } else {
    if (within_any(new_cwd, roots)) return std::nullopt;
    phrase = "outside the registered repos the `bash.block_cd` policy pins the session to";
  }
  return "[vrel] CwdChanged: the session cwd moved to " + path_norm::display_slash(new_cwd) + ", " +
         std::string(phrase) + " (" + roots_display(roots) +
         "). A chdir from an alias or a script can bypass the PreToolUse scanner, which is why this event exists. "
         "Nothing was blocked and vrel's hooks stay correctly rooted (containment is resolved per path), but `cd` "
         "back into a registered repo to restore the invariant. This is a hygiene warning; to silence it set "
         "`bash.block_cd` to false or migrate every hook to .vrel/hooks.json.";
}

CdPolicyOutcome cd_policy_denial(const CdPolicyCall& call) {
  // The keyword test comes before any file is read, so most commands return here with no log
  // lines.
  if (call.block_cd == repo_vrel_config::BlockCd::Off || !command_may_change_directory(call.command, call.dialect)) {
    return {};
  }
  // Walks up from the working directory to the first folder holding `.git`; without one, nothing
  // is checked.
  const std::optional<std::string> repo_root = nearest_repo_root(call.cwd);
  if (!repo_root) return {};
  // `always` needs no scan: its denials carry no hint.
  const HookCwdScan scan = call.block_cd == repo_vrel_config::BlockCd::Auto
                               ? scan_hook_cwd_sensitivity(*repo_root, call.home)
                               : HookCwdScan{};
  // Passes `true` because a root was just found; under `always` the scan is empty and is not
  // consulted.
  const CdPolicy policy = choose_policy(call.block_cd, true, scan);
  if (policy == CdPolicy::Off) return {};

  std::vector<std::string> roots;
  // The roots are those HookRoots::resolve returns, in its order, from the repository root, the
  // settings' children and VREL_HOOK_ROOTS.
  for (const vrel_hook_roots::HookRoot& root :
       vrel_hook_roots::HookRoots::resolve(*repo_root, call.hook_root_children, call.hook_roots_env)) {
    roots.push_back(root.path);
  }
  // Empty under `always`, since its scan found no hooks.
  const std::optional<std::string> hint = scan.hint();
  CdPolicyOutcome outcome;
  outcome.denial = cd_denial_reason({.command = call.command,
                                     .dialect = call.dialect,
                                     .policy = policy,
                                     .cwd = call.cwd,
                                     .roots = roots,
                                     .home = call.home,
                                     .hint = hint,
                                     .session_cd = call.session_cd});
  // A command allowed by the policy returns with no log lines.
  if (!outcome.denial) return outcome;
  // The override check is handed `outcome.logs`, so its record goes in before the line written
  // below.
  if (const auto reason =
          block_bad_cmd_io::accepted_override_reason(kOverrideRuleId, call.override_request, outcome.logs)) {
    outcome.logs.push_back("block_cd_override_accepted policy=" + std::string(policy_name(policy)) +
                           " reason=" + *reason);
    // An accepted override clears the denial but keeps the log lines.
    outcome.denial.reset();
    return outcome;
  }
  outcome.logs.push_back("block_cd_denied policy=" + std::string(policy_name(policy)));
  return outcome;
}

}  // namespace block_bad_cmd_cd
