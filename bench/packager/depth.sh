#!/usr/bin/env bash
# Staging depth (a goal, not a test): `kolv package extension` of an
# extension whose assets hold one chain of LEVELS directories (made through
# descriptors: the paths are too long to name), for each count in LEVELS;
# prints the processor seconds (user and system), the peak resident size and
# the zip's size of each, and of a second kolv when given, for a
# before-and-after table. Each entry of a zip names its whole path, so the
# zip itself grows with the square of the depth; goal: the cost grows
# linearly with it, the largest count's seconds per zip byte no more than
# GOAL times the smallest's.
#
#   bench/packager/depth.sh [kolv] [other kolv]
#   LEVELS="1000 2000 4000" GOAL=2 bench/packager/depth.sh build/rel/cmd/kolv/kolv
set -euo pipefail
cd "$(dirname "$0")/../.."
levels=${LEVELS:-1000 2000 4000}
goal=${GOAL:-2}
kolvs=("$(realpath "${1:-build/rel/cmd/kolv/kolv}")")
[[ $# -ge 2 ]] && kolvs+=("$(realpath "$2")")
work=$(mktemp -d "${TMPDIR:-/tmp}/kolv-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" KOLV_DISABLE_AUTOUPDATE=true
mkdir -p "$HOME/.config/kolv"
# One descriptor a level, and the depth in stack frames for a walk that
# recurses: both as a user's shell has them.
ulimit -n "$(ulimit -Hn)"
ulimit -s 8192

python3 - "$work/ext" $levels <<'PY'
import json, os, sys
root, counts = sys.argv[1], [int(c) for c in sys.argv[2:]]
t = {"meta": {}, "strings": {"name": {"text": "Name"}, "description": {"text": "Description"}}}
for n in counts:
    r = f"{root}-{n}"
    os.makedirs(f"{r}/assets/images"); os.makedirs(f"{r}/assets/translations")
    os.makedirs(f"{r}/plugins/p1/public/translations")
    json.dump({"id": "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b", "version": "1.0.0",
               "info": {"privacyUrl": "https://e.com/p", "termsUrl": "https://e.com/t"}}, open(f"{r}/manifest.json", "w"))
    open(f"{r}/assets/images/logo.svg", "w").write('<svg xmlns="http://www.w3.org/2000/svg"/>')
    json.dump(t, open(f"{r}/assets/translations/en.json", "w"))
    json.dump(t, open(f"{r}/plugins/p1/public/translations/en.json", "w"))
    json.dump({"id": "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "type": "reporting_widget"},
              open(f"{r}/plugins/p1/config.json", "w"))
    fd = os.open(f"{r}/assets", os.O_RDONLY)
    for i in range(n):
        name = "deep" if i == 0 else "d"
        os.mkdir(name, dir_fd=fd)
        nxt = os.open(name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = nxt
    with open(os.open("last.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "w") as f:
        f.write("the bottom")
    os.close(fd)
PY

printf '%-8s' levels
for k in "${kolvs[@]}"; do printf ' | %-50s' "$(basename "$(dirname "$(dirname "$(dirname "$k")")")")"; done
echo
first=() last=()
for n in $levels; do
  printf '%-8s' "$n"
  i=0
  for k in "${kolvs[@]}"; do
    rm -rf "$work/out"
    code=0
    /usr/bin/time -o "$work/time" -f '%U %S %M' "$k" package extension -p "$work/ext-$n" -o "$work/out" \
      >/dev/null 2>"$work/err" || code=$?
    read -r user sys kb < <(tail -1 "$work/time")
    secs=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    zip=$(find "$work/out" -name '*.zip' -printf '%s' 2>/dev/null || true)
    outcome="zip ${zip:-0} B"
    [[ $code -ne 0 ]] && outcome="exit $code: $(head -c 30 "$work/err" | tr -d '\n')"
    printf ' | %6s s %8s KB %-30s' "$secs" "$kb" "$outcome"
    if [[ $code -eq 0 ]]; then
      per=$(awk -v s="$secs" -v z="$zip" 'BEGIN { if (s < 0.01) s = 0.01; printf "%.6g", s / z }')
      [[ -z "${first[$i]:-}" ]] && first[$i]=$per
      last[$i]=$per
    fi
    i=$((i + 1))
  done
  echo
done
[[ -n "${first[0]:-}" ]] || { echo "no count packaged" >&2; exit 1; }
growth=$(awk -v a="${first[0]}" -v b="${last[0]}" 'BEGIN { printf "%.2f", b / a }')
echo "seconds per zip byte, largest packaged count against smallest (first kolv): $growth (goal: at most $goal)"
awk -v v="$growth" -v g="$goal" 'BEGIN { exit !(v <= g) }' || { echo "linear-cost goal missed" >&2; exit 1; }
