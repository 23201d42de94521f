# Sourced by the bench scripts (not run): the optimised bench binary, a
# private scratch directory, the synthetic extension tree and the timing
# helpers they share. Expects the working directory to be the repository root.

# bench_binary <build dir> <target> <path below the build dir>: $BENCH when
# set, else the target built optimised; prints the binary's absolute path.
bench_binary() {
  local dir=$1 target=$2 rel=$3
  if [[ -n "${BENCH:-}" ]]; then
    realpath "$BENCH"
    return
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLV_TESTS=OFF >/dev/null
  cmake --build "$dir" -j3 --target "$target" >/dev/null
  realpath "$dir/$rel"
}

# bench_scratch: sets $work to a new directory that goes away on exit.
bench_scratch() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# bench_tree <dir> <count> <mib> [entries|files]: the synthetic extension of
# bench/make_extension.py (plugins of scripts, styles, JSON and pictures).
bench_tree() {
  python3 bench/make_extension.py "$@"
}

# race <runs> <ours> <theirs> [<cleanup>]: runs the two commands (shell
# functions) in turn, once to warm the page cache and then runs times, with
# cleanup (untimed) after each; sets $ours_us and $theirs_us to the median
# wall times in microseconds and $race_ratio to ours / theirs.
race() {
  local runs=$1 a=$2 b=$3 clean=${4:-true} start i
  local -a ours=() theirs=()
  "$a" && "$clean" && "$b" && "$clean"
  for ((i = 0; i < runs; i++)); do
    start=$(now_us)
    "$a"
    ours+=($(($(now_us) - start)))
    "$clean"
    start=$(now_us)
    "$b"
    theirs+=($(($(now_us) - start)))
    "$clean"
  done
  ours_us=$(printf '%s\n' "${ours[@]}" | median)
  theirs_us=$(printf '%s\n' "${theirs[@]}" | median)
  race_ratio=$(ratio "$ours_us" "$theirs_us")
}

# Microseconds since the epoch.
now_us() {
  local t=${EPOCHREALTIME/[.,]/}
  echo $((10#$t))
}

# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# ratio <a> <b>: a / b with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# at_most <value> <goal>: succeeds when value <= goal.
at_most() { awk -v v="$1" -v g="$2" 'BEGIN { exit !(v <= g) }'; }
