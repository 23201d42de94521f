#!/usr/bin/env bash
# Builds kolv and its tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (installing what is missing) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOLV_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-g1 -Og" >/dev/null
cmake --build build/asan
# AddressSanitizer inflates stack frames; bounded-depth parsers still need room.
ulimit -s 65536 2>/dev/null || true
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Twice as many tests as cores: many wait on servers, timers and the tool.
ctest --test-dir build/asan --output-on-failure -j "$(($(nproc) * 2))"
