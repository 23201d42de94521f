#!/usr/bin/env bash
# Builds kolv (installing what is missing) and runs its main offline job on
# the sample extension kept in examples/: validate it, then package it into a
# temporary directory (never into the repository).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLV_TESTS=OFF >/dev/null
cmake --build build/release --target kolv
export KOLV_DISABLE_AUTOUPDATE=true
kolv=build/release/cmd/kolv/kolv
sample=examples/sample-extension
out=$(mktemp -d "${TMPDIR:-/tmp}/kolv-sample-XXXXXX")
trap 'rm -rf "$out"' EXIT

"$kolv" version
"$kolv" validate extension --path "$sample"
"$kolv" package extension --path "$sample" --output "$out"
if command -v unzip >/dev/null; then
  for zip in "$out"/*.zip; do unzip -l "$zip"; done
else
  ls -l "$out"
fi
