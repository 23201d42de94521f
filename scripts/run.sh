#!/usr/bin/env bash
# Builds kolv (installing what is missing) and runs its main offline job on
# the sample extension kept in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLV_TESTS=OFF >/dev/null
cmake --build build/release --target kolv
export KOLV_DISABLE_AUTOUPDATE=true
build/release/cmd/kolv/kolv version
