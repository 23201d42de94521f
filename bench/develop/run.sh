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
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${RUNS:-5}
files=${FILES:-5000}
mib=${MIB:-30}
big_mib=${BIG_MIB:-200}
goal=${GOAL:-1.1}
bench=${BENCH:-}
if [[ -z "$bench" ]]; then
  cmake -S . -B build/develop-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLV_TESTS=OFF >/dev/null
  cmake --build build/develop-bench -j3 --target bench_etags >/dev/null
  bench=build/develop-bench/bench/develop/bench_etags
fi
bench=$(realpath "$bench")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/ext" "$files" "$mib" <<'PY'
import os, random, sys
root, files, mib = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
rng = random.Random(7)
total = int(mib * 1024 * 1024)
os.makedirs(root)
with open(os.path.join(root, "manifest.json"), "w") as f:
    f.write('{"id": "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b", "version": "1.0.0-SNAPSHOT"}')
sizes = [rng.randint(1, 2 * total // files) for _ in range(files - 1)]
scale = (total - 100) / sum(sizes)
for i, s in enumerate(sizes):
    d = os.path.join(root, "plugins", "p%02d" % (i % 10), "public", "d%02d" % (i // 10 % 50))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.js" % i), "wb") as f:
        f.write(rng.randbytes(max(1, int(s * scale))))
PY
mkdir -p "$work/big"
echo '{}' >"$work/big/manifest.json"
head -c $((big_mib * 1024 * 1024)) /dev/urandom >"$work/big/large.bin"

now_us() { local t=${EPOCHREALTIME/[.,]/}; echo $((10#$t)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
md5all() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum >/dev/null); }

# One warm-up each, so both read the tree from the page cache.
"$bench" "$work/ext" >/dev/null
md5all "$work/ext"

ours=()
theirs=()
for ((i = 0; i < runs; i++)); do
  start=$(now_us)
  out=$("$bench" "$work/ext")
  ours+=($(($(now_us) - start)))
  start=$(now_us)
  md5all "$work/ext"
  theirs+=($(($(now_us) - start)))
done
count=${out% *}
small_rss=${out#* }
big_out=$("$bench" "$work/big")
big_rss=${big_out#* }

o=$(printf '%s\n' "${ours[@]}" | median)
t=$(printf '%s\n' "${theirs[@]}" | median)
ratio=$(awk -v o="$o" -v t="$t" 'BEGIN { printf "%.2f", o / t }')
echo "files: $count, ${mib} MiB; getLocalEtags median $((o / 1000)) ms, md5sum median $((t / 1000)) ms, ratio $ratio (goal <= $goal)"
echo "peak memory: ${small_rss} KiB over the ${files}-file tree, ${big_rss} KiB over one ${big_mib} MiB file"
status=0
awk -v r="$ratio" -v g="$goal" 'BEGIN { exit !(r <= g) }' || { echo "speed goal missed" >&2; status=1; }
# A whole-file read would show the large file's size in the peak.
awk -v b="$big_rss" -v s="$small_rss" -v m="$big_mib" 'BEGIN { exit !(b < s + 16 * 1024 && b < m * 1024 / 4) }' ||
  { echo "peak memory grows with file size" >&2; status=1; }
exit $status
