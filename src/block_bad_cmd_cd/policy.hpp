#pragma once
// The directory-change policy: how strongly a `cd` that would move the session's working
// directory is checked, the scan of a project's hooks that decides it, the denial texts,
// the step of the road that applies it, and the drift warning of "CwdChanged".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "block_bad_cmd_cd/scan.hpp"
#include "block_bad_cmd_io/override.hpp"
#include "block_bad_cmd_shell/dialect.hpp"
#include "repo_vrel_config/config.hpp"

namespace block_bad_cmd_cd {

// The strength of the check for one call.
enum class CdPolicy : int { Off = 0, Relaxed = 1, Strict = 2 };

// "Off", "Relaxed" or "Strict".
[[nodiscard]] std::string_view policy_name(CdPolicy policy);

// The rule id that VREL_BAD_CMD_OVERRIDE names to let one refused `cd` through.
inline constexpr std::string_view kOverrideRuleId = "block-cd";

// A frontend hook command that depends on the working directory it inherits.
struct SensitiveHook {
  std::string source;   // the file that declares it
  std::string command;  // trimmed

  friend bool operator==(const SensitiveHook&, const SensitiveHook&) = default;
};

// What a project's hooks say about the working directory.
struct HookCwdScan {
  std::vector<SensitiveHook> sensitive;  // in file order
  bool saw_frontend_hooks = false;       // at least one frontend hook command was found
  bool has_project_hooks = false;        // `.vrel/hooks.json` declares hooks

  // "`<command>` in <source>" for the first sensitive hook (the command's white-space runs
  // made single blanks, cut to 60 characters and "…"); none when no hook is sensitive.
  [[nodiscard]] std::optional<std::string> hint() const;
};

// The policy for a project: `Off` without a repository root or with `bash.block_cd` off;
// `Strict` with `always`; with `auto`, `Strict` when a hook is sensitive to the working
// directory, `Relaxed` when the project has hooks but none is, `Off` when it has none.
// (`scan` is not consulted for `always`.)
[[nodiscard]] CdPolicy choose_policy(repo_vrel_config::BlockCd block_cd, bool repo_root_found,
                                     const HookCwdScan& scan);

// Registered root tests, comparing path keys (ASCII case-insensitive, slashes).
[[nodiscard]] bool is_registered_root(std::string_view path, const std::vector<std::string>& roots);
[[nodiscard]] bool is_within(std::string_view path, std::string_view root);

// Whether a hook command resolves a script against the working directory it inherits.
[[nodiscard]] bool is_cwd_sensitive_hook_command(std::string_view command);
// `git rev-parse --show-superproject-working-tree || ... rev-parse ...`: a fallback that
// resolves against the working directory.
[[nodiscard]] bool has_broken_git_rev_parse_prefix(std::string_view command);

[[nodiscard]] HookCwdScan scan_hook_cwd_sensitivity(const std::string& project,
                                                    const std::optional<std::string>& home);

// The roots' display forms joined with ", ".
[[nodiscard]] std::string roots_display(const std::vector<std::string>& roots);

// The `Strict` denial text for a target, with the reason it fails.
[[nodiscard]] std::string strict_message(std::string_view target, const std::vector<std::string>& roots,
                                         const std::optional<std::string>& hint, std::string_view reason);

// One command's directory changes to judge: the command in its dialect and the folder it
// runs in, the policy and the registered roots, the home folder (for a bare `cd` and `~`),
// and the hint the `Strict` text names.
struct CdCheck {
  std::string_view command;
  block_bad_cmd_shell::ShellDialect dialect;
  CdPolicy policy;
  const std::string& cwd;
  const std::vector<std::string>& roots;
  const std::optional<std::string>& home;
  const std::optional<std::string>& hint;
  SessionCdScan* session_cd = nullptr;  // the call's shared scan of the same command, if any
};

// The denial text for the first directory change of the command that the policy refuses.
[[nodiscard]] std::optional<std::string> cd_denial_reason(const CdCheck& check);

// The warning for a session that has moved to `new_cwd` outside what the policy pins it
// to; none when it has not, under `Off`, or without roots.
[[nodiscard]] std::optional<std::string> drift_warning(std::string_view new_cwd, CdPolicy policy,
                                                       const std::vector<std::string>& roots);

// What the policy step found: the denial, if any, and the lines for the road to log, in
// order (the override record, then "block_cd_override_accepted ..." or "block_cd_denied ...").
struct CdPolicyOutcome {
  std::optional<std::string> denial;
  std::vector<std::string> logs;
};

// What the policy step is handed for one call.
struct CdPolicyCall {
  std::string_view command;
  block_bad_cmd_shell::ShellDialect dialect;
  const std::string& cwd;
  repo_vrel_config::BlockCd block_cd;
  const std::vector<std::string>& hook_root_children;  // the settings' `hook_roots.children`
  const std::optional<std::string>& hook_roots_env;     // VREL_HOOK_ROOTS
  const std::optional<std::string>& home;               // the home folder
  const block_bad_cmd_io::OverrideRequest& override_request;  // may let one refused `cd` through
  SessionCdScan* session_cd = nullptr;  // the call's shared scan of the same command, if any
};

// The policy step of the road, after an evaluation without denial: a denial when the
// command would move the session outside its registered roots. Reads the project's hook
// files only for a command that may change directory. Writes no log itself.
[[nodiscard]] CdPolicyOutcome cd_policy_denial(const CdPolicyCall& call);

}  // namespace block_bad_cmd_cd
