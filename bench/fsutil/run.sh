#!/usr/bin/env bash
# MkdirAll and unpacking depth (a goal, not a test): ENTRIES files, each in a
# directory DEPTH levels deep made through a Root, as the scaffolder unpacks
# a template archive; the depth doubled twice from 1,000. Prints the wall
# time and the peak resident size of each (or the time until it failed).
# Goal: linear in depth, 4,000 levels at most 8 times 1,000: a cost of depth
# squared would be 16 times; above 4 times is the file system's own (400,000
# directories made), which varies on a busy machine. Exits 1 when the goal
# is missed.
#
#   bench/fsutil/run.sh                 builds an optimised bench_mkdirall in build/fsutil-bench
#   BENCH=path/to/bench_mkdirall ENTRIES=100 bench/fsutil/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/tree.sh

entries=${ENTRIES:-100}
bench=$(bench_binary build/fsutil-bench bench_mkdirall bench/fsutil/bench_mkdirall)
bench_scratch

declare -A ms
for depth in 1000 2000 4000; do
  mkdir "$work/$depth"
  ok=true
  /usr/bin/time -o "$work/time" -f '%M' "$bench" "$work/$depth" "$depth" "$entries" >"$work/ms" || ok=false
  read -r took said <"$work/ms"
  ms[$depth]=$took
  printf 'depth %5d, %d entries: %8d ms %8d KB %s\n' "$depth" "$entries" "$took" "$(tail -1 "$work/time")" "${said:-}"
  rm -rf "$work/$depth"
  $ok || { echo "depth $depth: the unpacking failed" >&2; exit 1; }
done
growth=$(ratio "$((ms[4000] + 1))" "$((ms[1000] + 1))")
echo "4,000 levels / 1,000 levels: $growth (goal: at most 8)"
at_most "$growth" 8 || { echo "speed goal missed: not linear in depth" >&2; exit 1; }
