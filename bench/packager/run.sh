#!/usr/bin/env bash
# Packager speed: wall time of Package (through bench_packager) beside
# `zip -r -q` on the same generated extension (5000 entries, about 30 MiB),
# measured in the same run, median of RUNS runs each. Goal: the packager no
# slower than zip. Exits 1 when the goal is missed.
#
#   bench/packager/run.sh                 builds an optimised bench_packager in build/packager-bench
#   BENCH=path/to/bench_packager RUNS=9 ENTRIES=5000 MIB=30 bench/packager/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/tree.sh

runs=${RUNS:-5}
entries=${ENTRIES:-5000}
mib=${MIB:-30}
goal=${GOAL:-1.0}
bench=$(bench_binary build/packager-bench bench_packager bench/packager/bench_packager)
command -v zip >/dev/null || { echo "zip is not installed" >&2; exit 2; }

bench_scratch
bench_tree "$work/ext" "$entries" "$mib"

package() { "$bench" "$work/ext" "$work/out" >/dev/null; }
zip_tree() { (cd "$work/ext" && zip -r -q "$work/zip.zip" .); }
clean() { rm -rf "$work/out" "$work/zip.zip"; }
race "$runs" package zip_tree clean

echo "runs: $runs each"
echo "Package:  median $((ours_us / 1000)) ms"
echo "zip -r -q: median $((theirs_us / 1000)) ms"
echo "ratio: $race_ratio (goal: at most $goal)"
at_most "$race_ratio" "$goal" || { echo "speed goal missed" >&2; exit 1; }
