#!/usr/bin/env bash
# Start-up cost: median wall time of `kolv --disable-autoupdate version`
# beside `git --version`, measured in the same run. Goal: kolv within 1.5x
# of git. Exits 1 when the goal is missed.
#
#   bench/startup/run.sh            builds an optimised kolv in build/bench
#   KOLV=path/to/kolv RUNS=200 bench/startup/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${RUNS:-100}
goal=${GOAL:-1.5}
kolv=${KOLV:-}
if [[ -z "$kolv" ]]; then
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLV_TESTS=OFF >/dev/null
  cmake --build build/bench -j3 --target kolv >/dev/null
  kolv=build/bench/cmd/kolv/kolv
fi
git=$(command -v git)

# A private home, so no user configuration takes part.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"

"$kolv" --disable-autoupdate version >/dev/null

# Median in microseconds of running "$@" $runs times.
median_us() {
  if command -v hyperfine >/dev/null; then
    local json="$home/h.json"
    hyperfine -N --warmup 5 --runs "$runs" --export-json "$json" -- "$*" >/dev/null
    python3 -c 'import json,sys; print(round(json.load(open(sys.argv[1]))["results"][0]["median"]*1e6))' "$json"
    return
  fi
  local i start end
  for ((i = 0; i < 5; i++)); do "$@" >/dev/null 2>&1; done
  for ((i = 0; i < runs; i++)); do
    # bash's own clock: reading it starts no process inside the interval.
    if [[ -n "${EPOCHREALTIME:-}" ]]; then
      start=${EPOCHREALTIME/[.,]/}
      "$@" >/dev/null 2>&1
      end=${EPOCHREALTIME/[.,]/}
      echo $((10#$end - 10#$start))
    else
      start=$(date +%s%N)
      "$@" >/dev/null 2>&1
      end=$(date +%s%N)
      echo $(((end - start) / 1000))
    fi
  done | sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

tool=$(command -v hyperfine >/dev/null && echo hyperfine || echo "shell loop")
k=$(median_us "$kolv" --disable-autoupdate version)
g=$(median_us "$git" --version)
ratio=$(awk -v k="$k" -v g="$g" 'BEGIN { printf "%.2f", k / g }')
echo "runs: $runs each ($tool)"
echo "kolv --disable-autoupdate version: median ${k} us"
echo "git --version:                     median ${g} us"
echo "ratio: ${ratio}x (goal: within ${goal}x)"
if awk -v r="$ratio" -v goal="$goal" 'BEGIN { exit !(r > goal) }'; then
  echo "goal missed"
  exit 1
fi
echo "goal met"
