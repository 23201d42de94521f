#!/usr/bin/env bash
# Local ETags over many plugins: the scan lists the plugins once, so its time
# grows with the tree, not with plugins times files. Times getLocalEtags
# (through bench_etags) over SMALL and 4 x SMALL plugins, each with its
# config.json and English translation file; goal: the larger tree takes at
# most GOAL (4) times as long (linear gives at most 4; plugins times files gave 8.5).
# Exits 1 when the goal is missed.
#
#   bench/develop/plugins.sh                  builds an optimised bench_etags in build/develop-bench
#   BENCH=path/to/bench_etags SMALL=250 RUNS=3 bench/develop/plugins.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/tree.sh

runs=${RUNS:-3}
small=${SMALL:-250}
goal=${GOAL:-4}
bench=$(bench_binary build/develop-bench bench_etags bench/develop/bench_etags)

bench_scratch
for n in "$small" $((small * 4)); do
  python3 - "$work/$n" "$n" <<'PY'
import json, os, sys
root, n = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
with open(os.path.join(root, "manifest.json"), "w") as f:
    f.write('{"id": "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b", "version": "1.0.0-SNAPSHOT"}')
for i in range(n):
    p = os.path.join(root, "plugins", "p%04d" % i)
    os.makedirs(os.path.join(p, "public", "translations"))
    with open(os.path.join(p, "config.json"), "w") as f:
        json.dump({"id": "PLUG_%d" % i, "type": "reporting_widget"}, f)
    with open(os.path.join(p, "public", "translations", "en.json"), "w") as f:
        json.dump({"meta": {"name": "Plugin %d" % i}, "strings": {}}, f)
PY
done

scan_small() { "$bench" "$work/$small" >/dev/null; }
scan_large() { "$bench" "$work/$((small * 4))" >/dev/null; }
race "$runs" scan_large scan_small
echo "plugins: $small in $((theirs_us / 1000)) ms, $((small * 4)) in $((ours_us / 1000)) ms; ratio $race_ratio (goal <= $goal)"
at_most "$race_ratio" "$goal" || { echo "scan time grows faster than the tree" >&2; exit 1; }
