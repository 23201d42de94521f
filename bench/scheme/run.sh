#!/usr/bin/env bash
# App-package schema library timings.
#  1. Start-up compilation of the 22 documents: the first compile in a fresh
#     process, median over PROCESSES processes. Goal: under BUDGET_US (1000).
#  2. Validation of FILES (2000) generated translation files against the
#     extension-translations schema (read, parse, validate, all violations)
#     beside Debian's python3-jsonschema and node-ajv on the same files, in
#     the same run, median of RUNS runs each. Goal: faster than both.
# Exits 1 when a goal is missed.
#
#   bench/scheme/run.sh
#   BENCH=path/to/bench_scheme PROCESSES=50 FILES=2000 RUNS=5 bench/scheme/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

processes=${PROCESSES:-30}
budget=${BUDGET_US:-1000}
files=${FILES:-2000}
runs=${RUNS:-5}
bench=${BENCH:-}

# The two peers, from Debian, only when missing.
need=()
python3 -c 'import jsonschema' 2>/dev/null || need+=(python3-jsonschema)
[[ -d /usr/share/nodejs/ajv ]] || need+=(node-ajv)
if ((${#need[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

if [[ -z "$bench" ]]; then
  cmake -S . -B build/scheme-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLV_TESTS=OFF >/dev/null
  cmake --build build/scheme-bench -j3 --target bench_scheme >/dev/null
  bench=build/scheme-bench/bench/scheme/bench_scheme
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
failed=0

"$bench" startup --runs 100
first=$(for ((i = 0; i < processes; i++)); do
  "$bench" startup --runs 0 | awk -F': ' '/first in process/ { print $2 + 0 }'
done | median)
echo "startup compile over $processes processes: median ${first} us (goal: under ${budget} us)"
if awk -v m="$first" -v b="$budget" 'BEGIN { exit !(m >= b) }'; then
  echo "goal missed"
  failed=1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/scheme/make_translations.py "$work/files" "$files"
schema=scheme/internal/schemas/documents/extensiontranslations.scheme.json

declare -A times
for tool in kolv python node; do
  out=()
  for ((i = 0; i < runs; i++)); do
    case $tool in
      kolv) line=$("$bench" validate "$work/files") ;;
      python) line=$(python3 bench/scheme/validate_python.py "$schema" "$work/files") ;;
      node) line=$(node bench/scheme/validate_ajv.js "$schema" "$work/files") ;;
    esac
    out+=("$(awk '{ print $(NF-1) }' <<<"$line")")
  done
  times[$tool]=$(printf '%s\n' "${out[@]}" | median)
  echo "$line (median of $runs: ${times[$tool]} ms)"
done
for peer in python node; do
  if awk -v a="${times[kolv]}" -v b="${times[$peer]}" 'BEGIN { exit !(a >= b) }'; then
    echo "goal missed: not faster than $peer"
    failed=1
  fi
done
if ((failed)); then exit 1; fi
echo "goals met"
