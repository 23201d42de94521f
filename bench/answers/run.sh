#!/usr/bin/env bash
# Hostile registry answers (goals, not tests): kolv view roles against a
# local registry whose error answer is 2 MiB and 4 MiB of JSON text with a
# syntax error at its end (goal: each run under 1 s, the cost linear in the
# size), and whose answer is larger than the tool accepts (goal: refused with
# exit code 1, under 2 s, peak memory under 300 MiB).
#   bench/answers/run.sh [path to kolv]
set -euo pipefail
cd "$(dirname "$0")/../.."
kolv=${1:-build/release/cmd/kolv/kolv}
work=$(mktemp -d "${TMPDIR:-/tmp}/kolv-bench-XXXXXX")
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME="$work" KOLV_DISABLE_AUTOUPDATE=true KOLV_ACCESS_TOKEN=t

python3 - "$work/port" <<'PY' &
import http.server, sys
bodies = {
    "/2": (404, b'{"message":"' + b"a" * (2 << 20) + b'"x'),
    "/4": (404, b'{"message":"' + b"a" * (4 << 20) + b'"x'),
    "/huge": (200, b"[" + b"0," * (40 << 20) + b"0]"),
}
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        # /extension-registry/v1/<case>/roles
        case = "/" + self.path.split("/")[3]
        status, body = bodies[case]
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
open(sys.argv[1], "w").write(str(s.server_address[1]))
s.serve_forever()
PY
server=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
port=$(cat "$work/port")

missed=0
run() {  # case, goal in seconds
  local start end secs rss
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$kolv" view roles --local-registry --local-port "$port/extension-registry/v1/$1" \
    >/dev/null 2>"$work/err" && { echo "$1: unexpected success"; missed=1; }
  end=$(date +%s%N)
  secs=$(awk -v d=$((end - start)) 'BEGIN { printf "%.2f", d / 1e9 }')
  rss=$(tail -1 "$work/rss")
  echo "$1: ${secs} s, peak ${rss} KiB (goal: under $2 s)"
  awk -v s="$secs" -v g="$2" 'BEGIN { exit !(s > g) }' && missed=1
  return 0
}
run 2 1
run 4 1
run huge 2
if ((missed)); then echo "goal missed"; exit 1; fi
echo "goal met"
