#!/usr/bin/env bash
# /health while one big request runs: for each request line below, its time and the
# slowest /health answer meanwhile (kx-gateway-sim behind the service). Prints
#   RESULT <case> <request seconds> <health worst ms> <health answers> <request status>
#   bench/stalls.sh                  (needs build/kestrelix and node)
#   KX_STALL_CASES='idle|expand_.*'  runs only the cases whose names match
#   KX_STALL_LIMIT=60                seconds a request may run before it is given up
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$(realpath -m "${KX_BINARY_DIR:-build}/kestrelix")"
SIM="$(realpath -m "${KX_BINARY_DIR:-build}/kx-gateway-sim")"
[ -x "$BIN" ] || { echo "no $BIN: build first (scripts/setup)"; exit 1; }

ROOT="$(mktemp -d /tmp/kx-bench-stalls.XXXXXX)"
export HOME="$ROOT/home" KESTRELIX_DATA_DIR="$ROOT/data" KESTRELIX_IBKR_ACCOUNT_ID=DUBENCH
mkdir -p "$HOME" "$ROOT/work"
source bench/lib.bash  # the scripts run from the repository root

PORT=$(free_port)
"$SIM" --port 0 --control-port 0 --account DUBENCH --log-level error \
    >"$ROOT/sim.out" 2>"$ROOT/sim.err" </dev/null &
SIM_PID=$!
SIM_PORT=$(sim_port)
(cd "$ROOT/work" && "$BIN" start --port "$PORT" --ibkr-port "$SIM_PORT" >/dev/null)
for _ in $(seq 1 100); do
    curl -s -m 1 "http://127.0.0.1:$PORT/health" | grep -q '"ib_connected":true' && break
    sleep 0.1
done
# Fills of a stock, an option and a future: position groups for the report.
CONTROL=$(sed -n 's/^CONTROL_PORT=//p' "$ROOT/sim.out")
for order in "burst 20 AAPL" "burst 5 AAPL:OPT" "burst 5 ES:FUT"; do
    exec 3<>"/dev/tcp/127.0.0.1/$CONTROL"
    echo "$order" >&3
    read -r -t 5 _ <&3 || true
    exec 3>&-
done
sleep 3  # the quote list restore of the first connect, the fills reach the book

source bench/stall_cases.bash
{
    printf 'idle\trid\n'
    stall_cases "$ROOT/work"
} | grep -E "^(${KX_STALL_CASES:-.*})	" >"$ROOT/cases.tsv" || true
# A request still running after a minute counts as missed: the run stays short.
node bench/stalls.js "$PORT" "$ROOT/cases.tsv" "${KX_STALL_LIMIT:-60}"
