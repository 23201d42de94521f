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
for n in (750, 3000):
    ext(f"{work}/globs{n}"); open(f"{work}/globs{n}/.kolvignore", "w").write("bulk\n")
    for d in range(5):
        os.makedirs(f"{work}/globs{n}/bulk/d{d}")
        for i in range(5000): open(f"{work}/globs{n}/bulk/d{d}/f{i}", "w").close()
    for p in range(n):
        os.makedirs(f"{work}/globs{n}/plugins/q{p}"); open(f"{work}/globs{n}/plugins/q{p}/.kolvignore", "w").write("*/*/*\n")
import zipfile
for n in (250, 1000):
    with zipfile.ZipFile(f"{work}/clone{n}.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("t/manifest.json", json.dumps({"id": "EXT_99999999-9999-4999-8999-999999999999", "version": "1.0.0"}))
        ids = [f"PLUG_00000000-0000-4000-8000-{p:012d}" for p in range(n)]
        for p, i in enumerate(ids):
            z.writestr(f"t/plugins/p{p}/config.json", json.dumps({"id": i, "type": "actions_task"}))
        z.writestr("t/plugins/p0/public/data.txt", "x" * (8 << 20) + "\n".join(ids))
for c in (15000, 60000):
    ext(f"{work}/class{c}"); open(f"{work}/class{c}/.kolvignore", "w").write("node_modules/*[" + "a-a" * (c // 3) + "]z\n")
    os.makedirs(f"{work}/class{c}/node_modules")
    for i in range(3000): open(f"{work}/class{c}/node_modules/{10000 + i}" + "b" * 199, "w").close()
for n in (20000, 80000):
    ext(f"{work}/chunk{n}"); open(f"{work}/chunk{n}/.kolvignore", "w").write("bulk\nbulk/*" + "[^b]" * 200 + "b\n")
    os.makedirs(f"{work}/chunk{n}/bulk")
    for i in range(n): open(f"{work}/chunk{n}/bulk/" + "\u00e9" * 124 + "%05d" % i, "w").close()
for n in (250, 1000):
    ext(f"{work}/links{n}")
    fd = os.open(f"{work}/links{n}", os.O_RDONLY)
    for i in range(n):
        os.mkdir("d", dir_fd=fd); nxt = os.open("d", os.O_RDONLY, dir_fd=fd); os.close(fd); fd = nxt
    os.close(os.open("f.txt", os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd)); os.close(fd)
    os.makedirs(f"{work}/links{n}/links")
    for i in range(1000): os.symlink("../" + "/".join(["d"] * n) + "/f.txt", f"{work}/links{n}/links/l{i}")
for n in (4875, 19500):
    ext(f"{work}/deep{n}")
    fd = os.open(f"{work}/deep{n}/assets", os.O_RDONLY)
    for i in range(n):
        os.mkdir("d", dir_fd=fd); nxt = os.open("d", os.O_RDONLY, dir_fd=fd); os.close(fd); fd = nxt
    os.close(fd)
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
for n in 750 3000; do
  measure "package: */*/* in the ignore files of $n plugins" "$work/globs$n" package extension -o "$work/out"
done
for c in 15000 60000; do
  measure "validate: an ignore class of $c bytes, 3,000 names" "$work/class$c" validate extension
done
for n in 20000 80000; do
  measure "validate: 200 classes after a star over $n names" "$work/chunk$n" validate extension
done
for n in 250 1000; do
  measure "package: 1,000 links to a file $n levels down" "$work/links$n" package extension -o "$work/out"
done
for n in 4875 19500; do
  (ulimit -n 20000 2>/dev/null; measure "validate: $n nested directories" "$work/deep$n" validate extension)
done

# A file server for the clone archives, and one that never ends a head.
python3 - "$work" <<'PY' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.log_message = lambda *args: None
s = http.server.HTTPServer(("127.0.0.1", 0), handler)
open(sys.argv[1] + "/files-port", "w").write(str(s.server_port))
s.serve_forever()
PY
files=$!
python3 - "$work" <<'PY' &
import socket, sys, threading
pieces = {"trailers": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n", b"X-T: " + b"t" * 100 + b"\r\n"),
          "interim": (b"", b"HTTP/1.1 100 Continue\r\n\r\n")}
def serve(conn, start, piece):
    try:
        conn.recv(65536); conn.sendall(start)
        block = piece * (65536 // len(piece))
        while True: conn.sendall(block)
    except OSError: conn.close()
def listen(name):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
    open(f"{sys.argv[1]}/{name}-port", "w").write(str(s.getsockname()[1]))
    while True:
        c, _ = s.accept(); threading.Thread(target=serve, args=(c, *pieces[name]), daemon=True).start()
for name in pieces: threading.Thread(target=listen, args=(name,), daemon=True).start()
threading.Event().wait()
PY
endless=$!
trap '[ -n "$server" ] && kill "$server"; kill "$files" "$endless"; rm -rf "$work"' EXIT
while [ ! -s "$work/files-port" ] || [ ! -s "$work/trailers-port" ] || [ ! -s "$work/interim-port" ]; do sleep 0.1; done
for n in 250 1000; do
  measure "clone: an 8 MiB file and $n plugins" "$work" clone extension -n Clone -p "$work/cloned$n" \
    -l "http://127.0.0.1:$(cat "$work/files-port")/clone$n.zip"
done
for name in trailers interim; do
  KOLV_ACCESS_TOKEN=t measure "view submission: endless $name" "$work/metadata" view submission \
    --local-registry --local-port "$(cat "$work/$name-port")"
done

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
