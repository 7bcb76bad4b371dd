#!/usr/bin/env bash
# Evaluation time of each hostile shape at 128 KiB, 256 KiB, 512 KiB and 1 MiB, every
# (shape, size) in a fresh process, as the hook runs it: memory kept by an earlier run in
# the same process would make later ones look cheaper. Prints one row per shape (ms, the
# median of RUNS fresh processes) and the growth of the last doubling.
#   bench/eval_cold.sh [EVAL_BENCH] [RUNS]
set -euo pipefail
bench=${1:-build/bench/bench/eval_bench}
runs=${2:-3}
sizes=(131072 262144 524288 1048576)
shapes=$("$bench" --benchmark_list_tests | sed -nE 's|^([a-z_]+)/1048576$|\1|p')
printf '%-26s %9s %9s %9s %9s %7s\n' shape 128K 256K 512K 1M "1M/512K"
for shape in $shapes; do
  row=()
  for size in "${sizes[@]}"; do
    times=()
    for ((i = 0; i < runs; i++)); do
      times+=("$("$bench" --benchmark_filter="^$shape/$size\$" --benchmark_min_time=0.001 \
        --benchmark_format=csv 2>/dev/null | awk -F, 'NR == 2 {print $3}')")
    done
    row+=("$(printf '%s\n' "${times[@]}" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')")
  done
  awk -v s="$shape" -v a="${row[0]}" -v b="${row[1]}" -v c="${row[2]}" -v d="${row[3]}" \
    'BEGIN {printf "%-26s %9.1f %9.1f %9.1f %9.1f %7.2f\n", s, a, b, c, d, d / c}'
done
