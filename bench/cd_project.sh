#!/usr/bin/env bash
# Whole-process time of the release hook on 1 MiB of `cd sub && ` in a project that declares
# hooks (so the `cd` policy is on and the declared-hook roots are worked out), the shape
# where every statement changes directory (inside the project, so the call is allowed and
# every statement is judged). Prints the median of RUNS fresh processes, in
# milliseconds of wall time and of processor time (user and system). With `plain` as
# fourth argument the project has no settings and declares no hooks (the `cd` policy is
# off): what is left is the evaluation every command has, and the scan of the declared
# hooks' roots.
#   bench/cd_project.sh [HOOK] [RUNS] [BYTES] [plain]
set -euo pipefail
hook=$(realpath "${1:-build/release/vrel_cmd_scan}")
runs=${2:-7}
bytes=${3:-1048576}
plain=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/.vrel" "$work/project/.vrel" "$work/project/.claude" "$work/project/sub"
git init -q "$work/project"
if [[ $plain != plain ]]; then
  printf '%s' '{"bash":{"block_cd":"auto"}}' >"$work/home/.vrel/settings.json"
  printf '%s' '{"hooks":{"PreToolUse":[{"command":"./hooks/check.sh","matcher":"Edit|Write"}]}}' \
    >"$work/project/.vrel/hooks.json"
  printf '%s' '{"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"cd \\"$CLAUDE_PROJECT_DIR\\" && python3 hooks/check.py"}]}]}}' \
    >"$work/project/.claude/settings.json"
fi
repeats=$((bytes / 10))
command=$(printf 'cd sub && %.0s' $(seq "$repeats"))ls
printf '{"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"%s","description":"d"},"cwd":"%s"}' \
  "$command" "$work/project" >"$work/payload.json"
for ((i = 0; i < runs; i++)); do
  status=0
  /usr/bin/time -f '%e %U %S' -o "$work/time" env HOME="$work/home" "$hook" --event PreToolUse \
    <"$work/payload.json" >/dev/null 2>&1 || status=$?
  ((status == 0)) || { echo "cd_project.sh: the hook exited $status" >&2; exit 1; }
  awk '{printf "%.0f %.0f\n", $1 * 1000, ($2 + $3) * 1000}' "$work/time" >>"$work/times"
done
sort -n -k1 "$work/times" | awk -v n="$runs" 'NR == int((n + 1) / 2) {printf "wall %d ms\n", $1}'
sort -n -k2 "$work/times" | awk -v n="$runs" 'NR == int((n + 1) / 2) {printf "processor %d ms\n", $2}'
