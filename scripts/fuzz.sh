#!/usr/bin/env bash
# The fuzz targets (libFuzzer, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer; see fuzz/).
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#       runs one target for as long as asked; what it learns is kept in
#       build/fuzz/corpus/TARGET, inputs that break it in
#       build/fuzz/crashes/TARGET
#   scripts/fuzz.sh --ci
#       runs every target briefly from its seed corpus (a fixed seed and
#       number of runs, no dictionary), then every saved crash input; fails
#       on any finding
#   scripts/fuzz.sh --list
#       names the targets
#
# KOLV_FUZZ_CXX and KOLV_FUZZ_CC name the compilers (clang++-14 and
# clang-14 by default). Long runs build optimised in build/fuzz; CI builds
# unoptimised in build/fuzz-ci, which compiles in half the time.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(gojson jsonlib config manifest ignore scaffold htmltext semver jsonschema appserver events rewrite table)

# Runs of each target in CI (the seeds and mutations of them), one to four
# seconds each of the unoptimised build on one core.
declare -A ci_runs=(
  [gojson]=800 [jsonlib]=800 [config]=150 [manifest]=80 [ignore]=200 [scaffold]=150
  [htmltext]=1000 [semver]=2000 [jsonschema]=400 [appserver]=600 [events]=1000 [rewrite]=1500 [table]=600
)
# The longest input a long run tries, where the default (4096 bytes) is too
# short to reach the costly shapes: long lines, deep nesting, many keys.
declare -A long_max_len=(
  [gojson]=65536 [jsonlib]=65536 [config]=131072 [manifest]=65536 [ignore]=131072 [scaffold]=65536
  [htmltext]=131072 [jsonschema]=65536 [rewrite]=65536 [table]=65536
)
# Every input runs under these bounds: a slower or larger one is a finding.
limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048)
# Tokens of each input language, for the mutations of long runs to splice
# in (CI's brief runs mutate the seeds alone).
declare -A dicts=(
  [gojson]=json [jsonlib]=json [config]=json [manifest]=json [jsonschema]=json
  [appserver]=http [events]=http [htmltext]=html [ignore]=glob
)
dict_of() {
  if [[ -n "${dicts[$1]:-}" ]]; then echo "-dict=fuzz/common/${dicts[$1]}.dict"; fi
}

cxx=${KOLV_FUZZ_CXX:-clang++-14}
cc=${KOLV_FUZZ_CC:-clang-14}
build=build/fuzz
optimise=-O1

usage() {
  sed -n '3,17p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

build_targets() {
  cmake -S . -B "$build" -G Ninja -DKOLV_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only $optimise" -DCMAKE_C_FLAGS_DEBUG="-gline-tables-only $optimise" >/dev/null
  cmake --build "$build" --target fuzz -j "$(nproc)"
}

# A scratch directory for one run of the targets: their TMPDIR, removed on
# every way out.
scratch=""
cleanup() { [[ -n "$scratch" ]] && rm -rf "$scratch"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
# A RAM disk where there is one: the targets write and sync thousands of
# small files.
make_scratch() {
  local base=${TMPDIR:-/tmp}
  if [[ -d /dev/shm && -w /dev/shm ]]; then base=/dev/shm; fi
  scratch=$(mktemp -d "$base/kolv-fuzz.XXXXXX")
  export TMPDIR="$scratch/tmp"
  mkdir -p "$TMPDIR"
}

# A small quarantine: freed memory is used again sooner, which spares most
# of the page faults that make the targets that read files slow.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:quarantine_size_mb=16}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer); then
  export ASAN_SYMBOLIZER_PATH=$symbolizer
fi
# The sanitizers' frames are large; the parsers' depth bounds assume room.
ulimit -s 65536 2>/dev/null || true

# One target's CI share: its runs from the seeds, then each saved crash
# input once more as a regression case. A finding leaves $scratch/$t.failed.
ci_target() {
  local t=$1 start=$SECONDS found
  mkdir -p "$scratch/$t"
  if ! "$build/fuzz/$t" -seed=1 -runs="${ci_runs[$t]}" "${limits[@]}" -artifact_prefix="$scratch/$t/" \
      "$scratch/$t" "fuzz/$t/corpus" >"$scratch/$t.log" 2>&1; then
    touch "$scratch/$t.failed"
    cat "$scratch/$t.log"
    for found in "$scratch/$t"/crash-* "$scratch/$t"/timeout-* "$scratch/$t"/oom-* "$scratch/$t"/leak-*; do
      if [[ -e "$found" ]]; then echo "fuzz: $t: $(basename "$found"), base64: $(base64 -w0 "$found")"; fi
    done
  fi
  echo "fuzz: $t: ${ci_runs[$t]} runs in $((SECONDS - start)) s"
  local saved=()
  shopt -s nullglob
  saved=("fuzz/$t/regressions"/*)
  shopt -u nullglob
  if ((${#saved[@]})); then
    if ! "$build/fuzz/$t" "${limits[@]}" "${saved[@]}" >"$scratch/$t.regressions.log" 2>&1; then
      touch "$scratch/$t.failed"
      cat "$scratch/$t.regressions.log"
    fi
    echo "fuzz: $t: ${#saved[@]} saved inputs"
  fi
}

case "${1:-}" in
  --list)
    printf '%s\n' "${targets[@]}"
    ;;
  --ci)
    if ! command -v "$cxx" >/dev/null; then
      echo "fuzz: $cxx not found; the fuzz targets are skipped"
      exit 0
    fi
    build=build/fuzz-ci
    optimise=-O0
    build_targets
    echo "fuzz: targets built in $SECONDS s"
    make_scratch
    # As many targets at once as there are processors: each runs on one.
    slots=$(nproc)
    for t in "${targets[@]}"; do
      while (($(jobs -rp | wc -l) >= slots)); do wait -n || true; done
      ci_target "$t" >"$scratch/$t.report" 2>&1 &
    done
    wait
    failed=()
    for t in "${targets[@]}"; do
      cat "$scratch/$t.report"
      if [[ -e "$scratch/$t.failed" ]]; then failed+=("$t"); fi
    done
    echo "fuzz: done in $SECONDS s"
    if ((${#failed[@]})); then
      echo "fuzz: findings in: ${failed[*]}" >&2
      exit 1
    fi
    ;;
  -*|"")
    usage
    ;;
  *)
    target=$1
    seconds=${2:-}
    [[ -n "$seconds" && "$seconds" =~ ^[0-9]+$ ]] || usage
    shift 2
    if [[ ! " ${targets[*]} " =~ " $target " ]]; then
      echo "fuzz: unknown target $target (scripts/fuzz.sh --list)" >&2
      exit 2
    fi
    build_targets
    make_scratch
    corpus="$build/corpus/$target"
    crashes="$build/crashes/$target"
    mkdir -p "$corpus" "$crashes"
    echo "fuzz: $target for $seconds s; corpus $corpus, findings in $crashes"
    max_len=()
    if [[ -n "${long_max_len[$target]:-}" ]]; then max_len=(-max_len="${long_max_len[$target]}"); fi
    "$build/fuzz/$target" -max_total_time="$seconds" "${limits[@]}" "${max_len[@]}" $(dict_of "$target") \
      -artifact_prefix="$crashes/" -print_final_stats=1 "$@" "$corpus" "fuzz/$target/corpus"
    ;;
esac
