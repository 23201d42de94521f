#!/usr/bin/env bash
# Builds kolv and its tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (installing what is missing) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
# The fuzz targets build and run beside everything else, at the lowest
# priority: they take what the build's last units and the waiting tests
# leave of the processors.
fuzz_log=$(mktemp)
set -m  # a process group of its own, so every way out can end it whole
nice -n 19 scripts/fuzz.sh --ci >"$fuzz_log" 2>&1 &
fuzz_pid=$!
set +m
trap 'kill -- -"$fuzz_pid" 2>/dev/null || true; rm -f "$fuzz_log"' EXIT
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOLV_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -Og" >/dev/null
# As many jobs as processors: more sanitizer compiles than processors take
# a sixth longer on two of them.
cmake --build build/asan -j "$(nproc)"
# AddressSanitizer inflates stack frames; bounded-depth parsers still need room.
ulimit -s 65536 2>/dev/null || true
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Twice as many tests as cores: many wait on servers, timers and the tool.
tests_rc=0
ctest --test-dir build/asan --output-on-failure -j "$(($(nproc) * 2))" || tests_rc=$?
fuzz_rc=0
tests_done=$SECONDS
wait "$fuzz_pid" || fuzz_rc=$?
cat "$fuzz_log"
echo "fuzz: ended $((SECONDS - tests_done)) s after the tests"
if ((tests_rc != 0 || fuzz_rc != 0)); then
  exit 1
fi
