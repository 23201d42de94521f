#!/usr/bin/env bash
# Benchmarks (goals, not tests): kolv validate extension on a generated
# 200-plugin extension (goal: under 1 s), and kolv package extension on a
# generated 5,000-file ~30 MiB extension beside zip -r -q on the same tree
# (goal: no slower), and kolv validate extension on an extension of 2,106
# small translation files beside node with ajv (Debian's node-ajv) checking
# the same files against the translation schemas alone, both as whole
# processes (goal: kolv faster). Usage: bench/validate/run.sh [path to kolv]
set -euo pipefail
cd "$(dirname "$0")/../.."
kolv=${1:-build/rel/cmd/kolv/kolv}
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
# 6 extension languages and 100 plugins of 21 languages: 2,106 files.
langs = ["en", "de", "fr", "it", "es", "nl", "pl", "pt", "sv", "da", "fi", "ja", "ko", "ru", "tr", "cs", "el", "hu",
         "ro", "sk", "uk"]
ext(f"{work}/t2106", 0)
for lang in langs[1:6]:
    json.dump(t, open(f"{work}/t2106/assets/translations/{lang}.json", "w"))
for i in range(100):
    p = f"{work}/t2106/plugins/p{i:03d}"
    os.makedirs(f"{p}/public/translations")
    json.dump({"id": "PLUG_" + str(uuid.uuid4()), "type": "reporting_widget"}, open(f"{p}/config.json", "w"))
    for lang in langs:
        json.dump(t, open(f"{p}/public/translations/{lang}.json", "w"))
PY
cat > "$work/ajv.js" <<'JS'
// Every translation file of the extension against its schema, as one process.
const fs = require("fs"), path = require("path"), Ajv = require("ajv");
const [docs, root] = process.argv.slice(2);
const ajv = new Ajv({allErrors: true});
const ext = ajv.compile(JSON.parse(fs.readFileSync(path.join(docs, "extensiontranslations.scheme.json"))));
const plugin = ajv.compile(JSON.parse(fs.readFileSync(path.join(docs, "plugintranslations.scheme.json"))));
let files = 0, bad = 0;
const check = (dir, validate) => {
  for (const name of fs.readdirSync(dir)) {
    if (!name.endsWith(".json")) continue;
    files++;
    if (!validate(JSON.parse(fs.readFileSync(path.join(dir, name))))) bad++;
  }
};
check(path.join(root, "assets/translations"), ext);
for (const p of fs.readdirSync(path.join(root, "plugins"))) check(path.join(root, "plugins", p, "public/translations"), plugin);
if (bad) { console.error(bad + " of " + files + " files invalid"); process.exit(1); }
JS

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

# Best of five runs each, whole processes, in this one run.
best() {  # command...
  local b=""
  for _ in 1 2 3 4 5; do
    local s e
    s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N)
    local ms=$(( (e - s) / 1000000 ))
    if [[ -z "$b" || $ms -lt $b ]]; then b=$ms; fi
  done
  echo "$b"
}
echo "translation files: $(find "$work/t2106" -path '*translations/*.json' | wc -l)"
kolv_ms=$(best "$kolv" validate extension -p "$work/t2106")
echo "validate 2,106 translation files: ${kolv_ms} ms"
if NODE_PATH=/usr/share/nodejs node -e 'require("ajv")' 2>/dev/null; then
  ajv_ms=$(NODE_PATH=/usr/share/nodejs best node "$work/ajv.js" scheme/internal/schemas/documents "$work/t2106")
  echo "node + ajv, same files: ${ajv_ms} ms"
  echo "ratio kolv / ajv: $(python3 -c "print(f'{$kolv_ms / max($ajv_ms, 1):.2f}')")"
else
  echo "node-ajv is not installed (apt-get install node-ajv); no ajv figure"
fi
