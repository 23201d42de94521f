#!/usr/bin/env bash
# Costs that once grew as the product of two sizes (goals, not tests): each
# input at n, 10n and 100n through the command that meets it, with the
# seconds and the peak resident size of each run. Goal: time about linear in
# the input (or a refusal at once), peak memory under 400 MB for every row,
# in a Release build (a million stored names come closest, most of it the
# registry answer's decoded tree, and 200,000 connections, most of it their
# 600,000 findings).
#
#   bench/costs/run.sh [path to kolv] [limit in seconds per run, default 300]
#
# Runs past the limit are stopped (and shown as such); every run is refused
# address space past 6 GB, so an old build fails fast instead of taking the
# machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
kolv=$(realpath "${1:-build/rel/cmd/kolv/kolv}")
limit=${2:-300}
work=$(mktemp -d "${TMPDIR:-/tmp}/kolv-costs-XXXXXX")
servers=()
trap 'for p in "${servers[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
export HOME="$work/home" KOLV_DISABLE_AUTOUPDATE=true KOLV_ACCESS_TOKEN=t
mkdir -p "$HOME"
python3 bench/costs/make_inputs.py "$work"

port=
serve() {  # routes file; sets port
  local portfile
  portfile=$(mktemp "$work/port-XXXXXX")
  python3 bench/costs/server.py "$portfile" "$1" >/dev/null 2>&1 &
  servers+=($!)
  while [ ! -s "$portfile" ]; do sleep 0.05; done
  port=$(cat "$portfile")
}

missed=0
measure() {  # label, n, directory, arguments...
  local label=$1 n=$2 dir=$3 code=0
  shift 3
  (cd "$dir" && ulimit -v 6000000 && timeout -s KILL "$limit" /usr/bin/time -o "$work/time" -f '%e %M' \
    "$kolv" "$@" </dev/null >/dev/null 2>"$work/err") || code=$?
  local secs rss note
  if grep -q '^Command terminated by signal 9' "$work/time" 2>/dev/null || [ ! -s "$work/time" ]; then
    secs=">$limit"; rss="?"; note="stopped"
  else
    read -r secs rss < <(tail -1 "$work/time")
    note="exit $code"
    if ((rss > 400 * 1024)); then missed=1; fi
  fi
  local last
  last=$( (grep -v '^$' "$work/err" || true) | tail -1 | cut -c1-90)
  printf '%-34s %9s %9s s %9s KB  %-8s %s\n' "$label" "$n" "$secs" "$rss" "$note" "$last"
}

serve "$work/files.routes.json"
files=$port
echo "clone: a manifest id of L bytes beside 200 KB of its first byte"
for L in 1000 10000 100000; do
  measure "  clone, id of L bytes" $L "$work" clone extension -n Clone -p "$work/cloned-id-$L" \
    -l "http://127.0.0.1:$files/clone-id-$L.zip"
done
echo "clone: 100 plugins, a file of M MiB of plugin identifiers that miss by one digit"
for M in 2 20 200; do
  measure "  clone, M MiB of near misses" $M "$work" clone extension -n Clone -p "$work/cloned-miss-$M" \
    -l "http://127.0.0.1:$files/clone-miss-$M.zip"
done

develop() {  # label, n, case
  local events
  serve "$work/develop/$3.routes.json"
  events=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  KOLV_DEVELOP_KEEPALIVE_INTERVAL=0.3 KOLV_DEVELOP_EVENTS_PORT=$events \
    measure "$1" "$2" "$work" develop extension -p "$work/develop/$3" --local-registry --local-port "$port"
}
echo "develop: private and public prefixes of P bytes, 1,000 stored names"
for P in 16000 160000 1600000; do develop "  develop, prefixes of P bytes" $P prefix-$P; done
echo "develop: N stored names"
for N in 10000 100000 1000000; do develop "  develop, N stored names" $N names-$N; done
echo "develop: N public and N private prefixes"
for N in 1000 10000 100000; do develop "  develop, N prefixes of each kind" $N prefixes-$N; done

view() {  # label, n, answer
  local routes="$work/$3.routes.json"
  echo "{\"GET /extension-registry/v1/plugintypes\": {\"file\": \"$work/registry/$3.json\"}}" >"$routes"
  serve "$routes"
  measure "$1" "$2" "$work" view plugintype --local-registry --local-port "$port"
}
echo "view plugintype: 20,000 types, the first description one word of W characters"
for W in 1000 10000 100000; do view "  view plugintype, width W" $W types-width-$W; done
echo "view plugintype: one description of K characters of two-letter words"
for K in 1000 10000 100000; do view "  view plugintype, K characters" $K types-words-$K; done

echo "create logdrain --local: one log answer of N empty events"
for N in 27000 270000 2700000; do
  routes="$work/logs-$N.routes.json"
  cat >"$routes" <<JSON
{"GET /extension-registry/v1/extensions/EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b": {"file": "$work/logs/extension.json"},
 "POST /extension-registry/v1/extensions/EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b/logdrains": {"status": 201, "file": "$work/logs/drain.json"},
 "POST /": {"file": "$work/logs/events-$N.json", "type": "application/x-amz-json-1.1"}}
JSON
  serve "$routes"
  KOLV_LOGS_ENDPOINT="http://127.0.0.1:$port" KOLV_CLOUD_ACCOUNT=123456789012 KOLV_LOG_POLL_INTERVAL=0.1 \
    KOLV_LOG_POLL_DURATION=0.05 measure "  logdrain, N events" $N "$work/logdrain" create logdrain --local \
    -o ORG_1 --local-registry --local-port "$port"
done

echo "validate: K attribute keys missing in 67 languages"
for K in 1000 10000 100000; do measure "  validate, K keys" $K "$work/translations-$K" validate extension; done
echo "validate: N distinct errorMessages patterns of (\\pL{1000})x<i>"
for N in 100 1000 10000; do measure "  validate, N patterns" $N "$work/patterns-$N" validate extension; done
echo "validate: N connections {\"name\":\"c\"}"
for N in 2000 20000 200000; do measure "  validate, N connections" $N "$work/connections-$N" validate extension; done

if ((missed)); then echo "goal missed: a run above 400 MB"; exit 1; fi
echo "goal met"
