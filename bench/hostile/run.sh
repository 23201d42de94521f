#!/usr/bin/env bash
# Benchmarks (goals, not tests): hostile inputs at sizes that once took
# minutes or gigabytes, each through the command that meets it; goal: every
# one under 1 s and 200 MB resident in a Release build. Prints the seconds
# and the peak resident size of each. Usage: bench/hostile/run.sh [path to kolv]
set -euo pipefail
cd "$(dirname "$0")/../.."
kolv=$(realpath "${1:-build/rel/cmd/kolv/kolv}")
work=$(mktemp -d "${TMPDIR:-/tmp}/kolv-bench-XXXXXX")
server=
trap '[ -n "$server" ] && kill "$server"; rm -rf "$work"' EXIT
export HOME="$work/home" KOLV_DISABLE_AUTOUPDATE=true
mkdir -p "$HOME/.config/kolv"

measure() {  # name, directory, arguments...
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && /usr/bin/time -o "$work/time" -f '%e %M' "$kolv" "$@" >/dev/null 2>&1) || true
  # shellcheck disable=SC2046
  printf '%-52s %6s s %8s KB\n' "$name" $(tail -1 "$work/time")
}

python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
t = {"meta": {}, "strings": {"name": {"text": "Name"}, "description": {"text": "Description"}, "d": {"text": "D"}}}
def ext(root, manifest=None):
    os.makedirs(f"{root}/assets/images"); os.makedirs(f"{root}/assets/translations")
    os.makedirs(f"{root}/plugins/p1/public/translations")
    m = {"id": "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b", "version": "1.0.0",
         "info": {"privacyUrl": "https://e.com/p", "termsUrl": "https://e.com/t"}}
    m.update(manifest or {})
    json.dump(m, open(f"{root}/manifest.json", "w"))
    open(f"{root}/assets/images/logo.svg", "w").write('<svg xmlns="http://www.w3.org/2000/svg"/>')
    json.dump(t, open(f"{root}/assets/translations/en.json", "w"))
    json.dump(t, open(f"{root}/plugins/p1/public/translations/en.json", "w"))
    json.dump({"id": "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "type": "reporting_widget"},
              open(f"{root}/plugins/p1/config.json", "w"))
ext(f"{work}/metadata", {"metadata": {f"k{i}": i for i in range(80000)}})
ext(f"{work}/longline"); open(f"{work}/longline/.kolvignore", "w").write("*/" * 32000 + "x\n")
ext(f"{work}/repeated"); open(f"{work}/repeated/.kolvignore", "w").write("/*/*/*/*/*\n" * 200)
ext(f"{work}/maps"); open(f"{work}/maps/plugins/p1/.kolvignore", "w").write(".map\n")
os.makedirs(f"{work}/maps/plugins/p1/public/maps")
for i in range(40000): open(f"{work}/maps/plugins/p1/public/maps/{i}.js.map", "w").close()
ext(f"{work}/lines"); open(f"{work}/lines/.kolvignore", "w").write("".join(f"nothing{i}\n" for i in range(10000)))
for d in range(100):
    os.makedirs(f"{work}/lines/bulk/d{d}")
    for i in range(1000): open(f"{work}/lines/bulk/d{d}/f{i}", "w").close()
requests = [{"name": f"r{i}", "description": "d", "payload": {"url": "https://x.example", "method": "GET"}}
            for i in range(40000)]
ext(f"{work}/unique", {"validDomains": ["x.example"],
                       "connections": [{"name": "c", "scheme": "basic", "target": "x", "predefinedRequests": requests}]})
json.dump({"veylaconnect": {f"k{i}": {} for i in range(16000)}}, open(f"{work}/keys.json", "w"))
PY

# Rows at n and 4n: time should grow about linearly.
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
t = {"meta": {}, "strings": {"name": {"text": "Name"}, "description": {"text": "Description"}, "k": {"text": "K"}}}
def ext(root, manifest, entrypoints=None):
    os.makedirs(f"{root}/assets/images"); os.makedirs(f"{root}/assets/translations")
    os.makedirs(f"{root}/plugins/p1/public/translations")
    m = {"id": "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b", "version": "1.0.0",
         "info": {"privacyUrl": "https://e.com/p", "termsUrl": "https://e.com/t"}}
    m.update(manifest)
    json.dump(m, open(f"{root}/manifest.json", "w"))
    open(f"{root}/assets/images/logo.svg", "w").write('<svg xmlns="http://www.w3.org/2000/svg"/>')
    json.dump(t, open(f"{root}/assets/translations/en.json", "w"))
    json.dump(t, open(f"{root}/plugins/p1/public/translations/en.json", "w"))
    c = {"id": "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "type": "reporting_widget"}
    if entrypoints: c["entrypoint"] = entrypoints
    json.dump(c, open(f"{root}/plugins/p1/config.json", "w"))
def test(messages):
    return {"url": "https://x.example", "method": "get", "expectedStatus": 200, "connectionData": {},
            "errorMessages": messages}
for n in (2500, 10000):
    ext(f"{work}/names{n}", {"validDomains": ["x.example"], "connections": [
        {"name": "c", "scheme": "apikey", "target": "x", "test": test({f"x{i}": [] for i in range(n)})}]})
for n in (25000, 100000):
    ext(f"{work}/domains{n}", {"validDomains": [f"*.d{i}.example" for i in range(n)]},
        {f"e{i}": {"url": f"https://u{i}.example/index.html"} for i in range(n)})
for n in (1000, 4000):
    entries = [{"pattern": "\\pL{1000}", "translationKey": "k"}] * n
    ext(f"{work}/patterns{n}", {"validDomains": ["x.example"], "connections": [
        {"name": "c", "scheme": "apikey", "target": "x", "test": test({"401": entries})}]})
PY
measure "validate: 2,500 keys against property names" "$work/names2500" validate extension
measure "validate: 10,000 keys against property names" "$work/names10000" validate extension
measure "validate: 25,000 domains, 25,000 entrypoints" "$work/domains25000" validate extension
measure "validate: 100,000 domains, 100,000 entrypoints" "$work/domains100000" validate extension
measure "validate: 1,000 error patterns of \\pL{1000}" "$work/patterns1000" validate extension
measure "validate: 4,000 error patterns of \\pL{1000}" "$work/patterns4000" validate extension

echo '{"local-port": 1e400}' >"$work/number.json"
measure "configuration: a number too large for a double" "$work" version --config "$work/number.json"
measure "configuration: 16,000 empty objects below one key" "$work" logout --config "$work/keys.json"
truncate -s 300M "$work/big.json"
measure "configuration: 300 MB" "$work" version --config "$work/big.json"
measure "create domain: 80,000 metadata keys" "$work/metadata" create domain -y -d a.example
measure "validate: one ignore line of 32,000 elements" "$work/longline" validate extension
measure "validate: 200 lines of /*/*/*/*/*" "$work/repeated" validate extension
measure "package: .map over 40,000 files of a plugin" "$work/maps" package extension -o "$work/out"
measure "validate: 10,000 ignore lines over 100,000 files" "$work/lines" validate extension
measure "validate: 40,000 unique predefined requests" "$work/unique" validate extension

# A registry that answers one submission whose report is 100 KB of nested bold.
python3 - "$work/port" <<'PY' &
import http.server, json, sys
ext = "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b"
def submission(n, report):
    return {"submissionId": f"SUB_00000000-0000-4000-8000-{n:012d}", "extensionId": ext, "version": "1.0.0",
            "status": "Passed", "submittedAt": "2024-03-06T01:00:00Z", "report": report}
sub = submission(1, "<b>" * 34000 + "deep")
# More by their identifiers: paragraphs and the attributes of one tag, at n and 4n.
subs = {s["submissionId"]: s for s in [
    submission(2, "<p>x" * 500000), submission(3, "<p>x" * 2000000),
    submission(4, "<p" + "".join(f" a{i}" for i in range(25000)) + ">x"),
    submission(5, "<p" + "".join(f" a{i}" for i in range(100000)) + ">x")]}
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        one = subs.get(self.path.split("?")[0].rstrip("/").rsplit("/", 1)[-1], sub)
        body = json.dumps([sub] if self.path.endswith("/submissions") else one).encode()
        self.send_response(200); self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def log_message(self, *args): pass
s = http.server.HTTPServer(("127.0.0.1", 0), Handler)
open(sys.argv[1], "w").write(str(s.server_port))
s.serve_forever()
PY
server=$!
while [ ! -s "$work/port" ]; do sleep 0.1; done
KOLV_ACCESS_TOKEN=t measure "view submission: 100 KB of nested bold" "$work/metadata" view submission \
  --local-registry --local-port "$(cat "$work/port")"
view() {  # name, submission number
  KOLV_ACCESS_TOKEN=t measure "$1" "$work/metadata" view submission -s "SUB_00000000-0000-4000-8000-$(printf %012d "$2")" \
    --local-registry --local-port "$(cat "$work/port")"
}
view "view submission: 2 MB of <p>x" 2
view "view submission: 8 MB of <p>x" 3
view "view submission: one tag of 25,000 attributes" 4
view "view submission: one tag of 100,000 attributes" 5
