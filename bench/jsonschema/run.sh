#!/usr/bin/env bash
# JSON Schema validator: compile time of a document set (first compile in a
# fresh process, median over PROCESSES processes) and validation throughput
# over generated documents. Goal: the first compile within BUDGET_US
# (default 1000). Exits 1 when the goal is missed.
#
#   bench/jsonschema/run.sh                         built-in sample documents
#   bench/jsonschema/run.sh --documents DIR [--compile URI]... [--validate URI]
#   BENCH=path/to/bench_jsonschema PROCESSES=50 bench/jsonschema/run.sh ...
# Every argument goes to bench_jsonschema (see bench.cpp for the options).
set -euo pipefail
cd "$(dirname "$0")/../.."

processes=${PROCESSES:-30}
budget=${BUDGET_US:-1000}
bench=${BENCH:-}
if [[ -z "$bench" ]]; then
  cmake -S . -B build/jsonschema/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLV_TESTS=OFF >/dev/null
  cmake --build build/jsonschema/release -j3 --target bench_jsonschema >/dev/null
  bench=build/jsonschema/release/bench/jsonschema/bench_jsonschema
fi

"$bench" "$@"

firsts=$(for ((i = 0; i < processes; i++)); do
  "$bench" --runs 0 --count 1 "$@" | awk -F': ' '/first in process/ { print $2 + 0 }'
done | sort -n)
median=$(echo "$firsts" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "first compile over $processes processes: median ${median} us (goal: within ${budget} us)"
if awk -v m="$median" -v b="$budget" 'BEGIN { exit !(m > b) }'; then
  echo "goal missed"
  exit 1
fi
echo "goal met"
