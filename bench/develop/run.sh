#!/usr/bin/env bash
# Local ETag speed: wall time of getLocalEtags (through bench_etags) beside
# md5sum over the same 5,000 files (about 30 MiB), measured in the same run,
# median of RUNS runs each. Goal: within GOAL times md5sum (1.1). Also the
# peak memory of a scan of that tree and of a tree holding one large file: it
# must not grow with file size, since files are hashed in fixed-size chunks.
# Exits 1 when a goal is missed.
#
#   bench/develop/run.sh                  builds an optimised bench_etags in build/develop-bench
#   BENCH=path/to/bench_etags RUNS=9 FILES=5000 MIB=30 BIG_MIB=200 bench/develop/run.sh
# For a quiet measurement pin it to one idle core: taskset -c 7 bench/develop/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/tree.sh

runs=${RUNS:-5}
files=${FILES:-5000}
mib=${MIB:-30}
big_mib=${BIG_MIB:-200}
goal=${GOAL:-1.1}
bench=$(bench_binary build/develop-bench bench_etags bench/develop/bench_etags)

bench_scratch
bench_tree "$work/ext" "$files" "$mib" files
mkdir -p "$work/big"
echo '{}' >"$work/big/manifest.json"
head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$work/big/large.bin"

etags() { out=$("$bench" "$work/ext"); }
md5all() { (cd "$work/ext" && find . -type f -print0 | sort -z | xargs -0 md5sum >/dev/null); }
race "$runs" etags md5all
count=${out% *}
small_rss=${out#* }
big_out=$("$bench" "$work/big")
big_rss=${big_out#* }

echo "files: $count, ${mib} MiB; getLocalEtags median $((ours_us / 1000)) ms, md5sum median $((theirs_us / 1000)) ms, ratio $race_ratio (goal <= $goal)"
echo "peak memory: ${small_rss} KiB over the ${files}-file tree, ${big_rss} KiB over one ${big_mib} MiB file"
status=0
[[ "$count" == "$files" ]] || { echo "scanned $count files, not $files" >&2; status=1; }
at_most "$race_ratio" "$goal" || { echo "speed goal missed" >&2; status=1; }
# A whole-file read would show the large file's size in the peak.
awk -v b="$big_rss" -v s="$small_rss" -v m="$big_mib" 'BEGIN { exit !(b < s + 16 * 1024 && b < m * 1024 / 4) }' ||
  { echo "peak memory grows with file size" >&2; status=1; }
exit $status
