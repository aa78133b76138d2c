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
sim_control() {  # one control command; its answer is dropped
    exec 3<>"/dev/tcp/127.0.0.1/$CONTROL"
    echo "$1" >&3
    read -r -t 5 _ <&3 || true
    exec 3>&-
}
for order in "burst 20 AAPL" "burst 5 AAPL:OPT" "burst 5 ES:FUT"; do sim_control "$order"; done
sleep 3  # the quote list restore of the first connect, the fills reach the book

source bench/stall_cases.bash
{
    printf 'idle\trid\n'
    stall_cases "$ROOT/work"
} | grep -E "^(${KX_STALL_CASES:-.*})	" >"$ROOT/cases.tsv" || true
# A request still running after a minute counts as missed: the run stays short.
node bench/stalls.js "$PORT" "$ROOT/cases.tsv" "${KX_STALL_LIMIT:-60}"

# Beside 300 working orders (resting at the simulator): cancel with long lists that
# match none of them (globs with a plain prefix, globs without one, order ids), then
# the pattern that takes them all.
{
    printf 'cancel_100000_globs_300_orders\tcancel%s\n' "$(printf ' Z%d*' $(seq 1 100000))"
    printf 'cancel_100000_star_globs_300_orders\tcancel%s\n' "$(printf ' *Z%d' $(seq 1 100000))"
    printf 'cancel_100000_ids_300_orders\tcancel%s\n' "$(seq -s ' ' 900000001 900100000 | sed 's/^/ /')"
    printf 'cancel_300_orders\tcancel AAPL*\n'
} | grep -E "^(${KX_STALL_CASES:-.*})	" >"$ROOT/orders.tsv" || true
if [ -s "$ROOT/orders.tsv" ]; then
    sim_control "manual on"
    execute() {
        curl -s -m 60 -H 'Content-Type: application/json' -d "{\"cmd\":\"$1\"}" \
            "http://127.0.0.1:$PORT/api/v1/execute"
    }
    execute "expand buy AAPL {1..300} LMT @ 100" >/dev/null
    # 45 orders a second go out: until none waits to be sent.
    for _ in $(seq 1 300); do
        execute "orders" | grep -q PendingSubmit || break
        sleep 0.2
    done
    node bench/stalls.js "$PORT" "$ROOT/orders.tsv" "${KX_STALL_LIMIT:-60}"
    sim_control "manual off"
fi

# One service at a time is connected to the simulator: each has the same client id.
stop_service() {  # its pid file
    local pid
    pid=$(cat "$1" 2>/dev/null || true)
    [[ "$pid" =~ ^[0-9]+$ ]] && [ "$pid" -gt 1 ] || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
}
stop_service "$HOME/.kestrelix/kestrelix.pid"

# Services of their own for the cases that need one started otherwise: <name> <descriptor
# limit> [VAR=value...] starts it (its HOME under $ROOT/<name>) and prints its port.
other_service() {
    local name=$1 limit=$2 port
    shift 2
    port=$(free_port)
    mkdir -p "$ROOT/$name/home" "$ROOT/$name/work"
    (cd "$ROOT/$name/work" && ulimit -n "$limit" &&
        env HOME="$ROOT/$name/home" KESTRELIX_DATA_DIR="$ROOT/$name/data" "$@" \
            "$BIN" start --port "$port" --ibkr-port "$SIM_PORT" >/dev/null)
    for _ in $(seq 1 100); do
        curl -s -m 1 "http://127.0.0.1:$port/health" | grep -q '"ib_connected":true' && break
        sleep 0.1
    done
    echo "$port"
}
stop_others() {
    local f
    for f in "$ROOT"/*/home/.kestrelix/kestrelix.pid; do stop_service "$f"; done
    [ -n "${SILENT_PID:-}" ] && kill "$SILENT_PID" 2>/dev/null || true
}
trap 'stop_others; cleanup' EXIT
run_cases() {  # port [idle connections], then "name<TAB>command line" lines on stdin
    grep -E "^(${KX_STALL_CASES:-.*})	" >"$ROOT/cases.tsv" || return 0
    KX_STALL_IDLE_CONNECTIONS=${2:-0} node bench/stalls.js "$1" "$ROOT/cases.tsv" "${KX_STALL_LIMIT:-60}"
}

# The options-data service behind a listener that accepts and never answers.
SILENT_PORT=$(free_port)
node -e 'require("net").createServer(() => {}).listen(Number(process.argv[1]), "127.0.0.1");
         setTimeout(() => process.exit(0), 900000);' "$SILENT_PORT" &
SILENT_PID=$!
PORT=$(other_service options_silent 4096 TRADIER_KEY=bench-token \
    KESTRELIX_TRADIER_URL="https://127.0.0.1:$SILENT_PORT")
printf 'chains_options_service_silent\texpand chains Z{1..1000}\nprequalify_options_service_silent\texpand prequalify Z{1..1000}\n' |
    run_cases "$PORT"
stop_service "$ROOT/options_silent/home/.kestrelix/kestrelix.pid"

# 1,000 idle connections with the service's descriptors limited to 256.
PORT=$(other_service descriptors_256 256)
printf 'idle_1000_connections_256_descriptors\trid\n' | run_cases "$PORT" 1000
