// Wrappers read with their own option grammar end to end: clusters, attached values,
// abbreviated long options, `builtin` and deep stacks are seen through, so the rules meet
// the command behind them; an option the hook cannot read refuses a removal, a truncating
// write or a `find` behind it, naming the option. Each denial with its exact text, each
// harmless twin passing silently.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_case.hpp"

namespace {

using test_support::bash_payload;
using test_support::deny_line;
using test_support::E2eCase;
using test_support::find_denial;
using test_support::refusing;
using test_support::removal_denial;
using test_support::truncation_denial;

// Expected reason when a removal operand is a home-directory root; the cases reach it through
// `"$HOME"` behind wrappers, inside `bash -c`, inside an `if` and behind `builtin command`.
const std::string kHomeRoot = removal_denial("a removal operand targets a home-directory root");
// Expected reason when the removal is inside the string that `env -S` splits: it is refused as
// wrapped rather than judged by its operand, while the `ls` twin passes.
const std::string kWrapped = removal_denial("a nested or wrapped removal command cannot be proven safely");
// Exact text for bare `cargo`, reached after eight stacked `env` or after `command -pp`; the twins
// that put `kavna` before `cargo` pass, so the rule reads past every wrapper layer.
const std::string kBareCargo =
    "Use `kavna cargo ...` instead of bare `cargo`. kavna resolves the pinned rustup-managed toolchain and avoids "
    "GNU/Chocolatey shims.";
// Project settings with one `bad_commands` entry matching `curl`; its `replacement` and `id` both
// appear in kCurlDenial, so changing one means changing the other.
const std::string kCurlRule = R"({"bad_commands":[{"match":"curl","replacement":"the fetch tool","id":"no-curl"}]})";
// Names the rule by id and by a pointer to index 0 of `bad_commands` in the settings file, keeping
// the same `{project}` token that payload passes to bash_payload.
const std::string kCurlDenial =
    "`curl` is a blocked command. Use `the fetch tool` instead.\nBlocked `curl` (normalized: `curl`) by rule `no-curl` "
    "from `{project}/.vrel/settings.json#/bad_commands/0`.";

// Builds the refusal for an option no grammar reads, naming both option and wrapper; for example
// unreadable("-Z", "sudo") gives "...the option `-Z` of `sudo`...". It covers unknown options
// (`--frob`) and abbreviations matching more than one long option (`--ver` to `timeout`).
std::string unreadable(const std::string& option, const std::string& wrapper) {
  return "Blocked: the hook cannot read the option `" + option + "` of `" + wrapper +
         "`, so it cannot tell what this command runs; it may be a removal, a truncating write or a `find`. Write "
         "the command without it, or with the options its manual documents.";
}

// Every case runs its command with `{project}` as the second argument of bash_payload, which is
// also the token the curl denial text carries.
std::string payload(const char* command) { return bash_payload(command, "{project}"); }

// A denial expects exit code 2, the deny line on stdout and the refusing text on stderr, all built
// from the one reason, so the wording is checked on both streams.
E2eCase denied(const char* name, const char* command, const std::string& reason) {
  return {.name = name, .payload = payload(command), .exit_code = 2, .out = deny_line(reason), .err = refusing(reason)};
}

// A pass expects exit 0, silent stdout and stderr, and an `allowed` entry in the log.
E2eCase passes(const char* name, const char* command) {
  return {.name = name, .payload = payload(command), .exit_code = 0, .out = "", .err = "", .log = {"allowed"}};
}

// Takes the case by value and assigns its files and repositories, replacing any set before;
// marking `project` as a git repository goes with the settings file under `project/.vrel`.
E2eCase with_curl_rule(E2eCase c) {
  c.files = {{"project/.vrel/settings.json", kCurlRule}};
  c.git_repos = {"project"};
  return c;
}

// Most denials sit beside a twin that changes only what runs behind the wrappers; for an
// unreadable option the twin shows the refusal needs a removal, a truncating write or `find`
// behind it, as `env --frob ls` and `dd` without `of=` pass.
const E2eCase kCases[] = {
    // Clusters, attached values and abbreviations are read: the command behind is judged.
    denied("env_cluster_home_removal_denied", R"(env -iv rm -rf "$HOME")", kHomeRoot),
    passes("env_cluster_ls_passes", "env -iv ls"),
    denied("timeout_abbreviation_home_removal_denied", R"(timeout --pres 5 rm -rf "$HOME")", kHomeRoot),
    passes("timeout_abbreviation_ls_passes", "timeout --pres 5 ls"),
    denied("nice_abbreviated_adjustment_find_root_denied", "nice --adj=5 find / -name x", find_denial("/")),
    passes("nice_abbreviated_adjustment_find_here_passes", "nice --adj=5 find . -name x"),
    denied("sudo_abbreviated_user_find_root_denied", "sudo --us root find / -delete", find_denial("/")),
    passes("sudo_abbreviated_user_find_here_passes", "sudo --us root find . -name x"),
    denied("env_attached_folder_truncate_denied", R"(env -C/tmp truncate -s 0 "$LOG/x")",
           truncation_denial("\"$LOG/x\"")),
    passes("env_attached_folder_truncate_literal_passes", "env -C/tmp truncate -s 0 build.log"),
    denied("timeout_cluster_signal_dd_denied", R"(timeout -vs KILL 5 dd if=/dev/zero of="$LOG/x")",
           truncation_denial("\"$LOG/x\"")),
    passes("timeout_cluster_signal_dd_literal_passes", "timeout -vs KILL 5 dd if=/dev/zero of=out.bin"),
    denied("env_attached_split_string_denied", "env -S'rm -rf /usr'", kWrapped),
    passes("env_attached_split_string_ls_passes", "env -S'ls -la'"),
    // Stacks of any depth.
    denied("eight_stacked_env_cargo_denied", "env env env env env env env env cargo build", kBareCargo),
    passes("eight_stacked_env_ls_passes", "env env env env env env env env ls"),
    denied("command_doubled_option_cargo_denied", "command -pp cargo build", kBareCargo),
    passes("command_doubled_option_kavna_passes", "command -pp kavna cargo build"),
    // `builtin`, also in a `-c` script, a substitution and an `if`.
    denied("builtin_command_home_removal_denied", R"(builtin command rm -rf "$HOME")", kHomeRoot),
    passes("builtin_command_ls_passes", "builtin command ls"),
    denied("builtin_exec_find_root_denied", "builtin exec find / -delete", find_denial("/")),
    passes("builtin_exec_find_here_passes", "builtin exec find . -name x"),
    denied("builtin_in_c_script_denied", R"(bash -c 'builtin command rm -rf "$HOME"')", kHomeRoot),
    denied("builtin_in_substitution_denied", "echo $(builtin exec find / -delete)", find_denial("/")),
    denied("builtin_in_if_denied", R"(if builtin command rm -rf "$HOME"; then :; fi)", kHomeRoot),
    passes("builtin_in_if_ls_passes", "if builtin command ls; then :; fi"),
    // An option no grammar reads: refused when a removal, a truncating write or `find` follows.
    denied("unknown_env_option_removal_denied", "env --frob rm -rf /tmp/x", unreadable("--frob", "env")),
    passes("unknown_env_option_ls_passes", "env --frob ls"),
    denied("ambiguous_timeout_option_removal_denied", "timeout --ver 5 rm -rf /tmp/x", unreadable("--ver", "timeout")),
    passes("ambiguous_timeout_option_ls_passes", "timeout --ver 5 ls"),
    denied("unknown_sudo_option_find_denied", "sudo -Z find . -delete", unreadable("-Z", "sudo")),
    denied("unknown_nice_option_truncate_denied", "nice -x truncate -s 0 a.log", unreadable("-x", "nice")),
    denied("unknown_env_option_dd_denied", "env --frob dd if=/dev/zero of=a.bin", unreadable("--frob", "env")),
    passes("unknown_env_option_dd_without_output_passes", "env --frob dd if=/dev/zero"),
    denied("unknown_option_c_script_removal_denied", "env --frob bash -c 'rm -rf x'", unreadable("--frob", "env")),
    denied("unknown_option_in_substitution_denied", "echo $(nohup -x rm -rf x)", unreadable("-x", "nohup")),
    denied("unknown_option_in_if_denied", "if builtin -x rm x; then :; fi", unreadable("-x", "builtin")),
    // Configured rules meet the command behind the wrappers.
    with_curl_rule(denied("env_cluster_unset_curl_denied", "env -iu HOME curl URL", kCurlDenial)),
    with_curl_rule(passes("env_cluster_unset_wget_passes", "env -iu HOME wget URL")),
};

// The fixture holds nothing; each case is run whole by check_case.
class WrapperGrammar : public ::testing::TestWithParam<E2eCase> {};

TEST_P(WrapperGrammar, Run) { test_support::check_case(GetParam()); }

// Test names come from each case's name, so names must stay unique and contain only letters,
// digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(E2e, WrapperGrammar, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
