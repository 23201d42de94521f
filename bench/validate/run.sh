#!/usr/bin/env bash
# Benchmarks (goals, not tests): kolv validate extension on a generated
# 200-plugin extension (goal: under 1 s), and kolv package extension on a
# generated 5,000-file ~30 MiB extension beside zip -r -q on the same tree
# (goal: no slower). Usage: bench/validate/run.sh [path to kolv]
set -euo pipefail
cd "$(dirname "$0")/../.."
kolv=${1:-build/release/cmd/kolv/kolv}
export KOLV_DISABLE_AUTOUPDATE=true
work=$(mktemp -d "${TMPDIR:-/tmp}/kolv-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import json, os, sys, uuid
work = sys.argv[1]
t = {"meta": {}, "strings": {"name": {"text": "Name"}, "description": {"text": "Description"}}}
def ext(root, plugins, files_per_plugin=0, size=0):
    os.makedirs(f"{root}/assets/images"); os.makedirs(f"{root}/assets/translations")
    json.dump({"id": "EXT_" + str(uuid.uuid4()), "info": {"privacyUrl": "https://e.com/p", "termsUrl": "https://e.com/t"},
               "version": "1.0.0"}, open(f"{root}/manifest.json", "w"))
    open(f"{root}/assets/images/logo.svg", "w").write('<svg xmlns="http://www.w3.org/2000/svg"/>')
    for lang in ("en", "de", "fr"):
        json.dump(t, open(f"{root}/assets/translations/{lang}.json", "w"))
    for i in range(plugins):
        p = f"{root}/plugins/p{i:03d}"
        os.makedirs(f"{p}/public/translations")
        json.dump({"id": "PLUG_" + str(uuid.uuid4()), "type": "reporting_widget"}, open(f"{p}/config.json", "w"))
        json.dump(t, open(f"{p}/public/translations/en.json", "w"))
        for k in range(files_per_plugin):
            with open(f"{p}/public/f{k:03d}.js", "wb") as f:
                f.write((b"console.log('x');\n" + os.urandom(size // 2).hex().encode())[:size])
ext(f"{work}/v200", 200)
ext(f"{work}/p5000", 50, 93, 6400)
PY

measure() {  # label command...
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -f "$1: %e s wall, %M KiB peak" "${@:2}" >/dev/null 2>"$work/time.txt" || true
    tail -1 "$work/time.txt"
  else
    local s=$(date +%s.%N); "${@:2}" >/dev/null 2>&1 || true; echo "$1: $(echo "$(date +%s.%N) - $s" | bc) s wall"
  fi
}
echo "files in the package tree: $(find "$work/p5000" | wc -l), bytes: $(du -sb "$work/p5000" | cut -f1)"
measure "validate 200 plugins" "$kolv" validate extension -p "$work/v200"
measure "package 5000 files" "$kolv" package extension -p "$work/p5000" -o "$work/out"
(cd "$work/p5000" && measure "zip -r -q same tree" zip -r -q "$work/ref.zip" .)
