#!/usr/bin/env bash
# Order entry latency over the gateway: the time from the execute request of a
# market buy to its answer (the order is on the wire to the simulator by then:
# the command answers after the placement has sent it), median and p99, beside
# `rid` on the same gateway. Sequential requests, one connection each.
#   bench/order_entry.sh [requests]        (needs build/kestrelix, curl)
# MSFT stands in for AAPL: the simulator's account holds AAPL far below the
# market, so the price safety check refuses to add to it at a live price.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$(realpath -m "${KX_BINARY_DIR:-build}/kestrelix")"
SIM="$(realpath -m "${KX_BINARY_DIR:-build}/kx-gateway-sim")"
N="${1:-200}"
[ -x "$BIN" ] || { echo "no $BIN: build first (scripts/setup)"; exit 1; }

ROOT="$(mktemp -d /tmp/kx-bench-orders.XXXXXX)"
export HOME="$ROOT/home" KESTRELIX_DATA_DIR="$ROOT/data"
mkdir -p "$HOME"
export KESTRELIX_IBKR_ACCOUNT_ID=DU1234567
SIM_PID=""
cleanup() {
    local pid
    pid=$(cat "$HOME/.kestrelix/kestrelix.pid" 2>/dev/null || true)
    [[ "$pid" =~ ^[0-9]+$ ]] && [ "$pid" -gt 1 ] && kill "$pid" 2>/dev/null || true
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
    rm -rf "$ROOT"
}
trap cleanup EXIT

PORT=""
for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 12000))  # below the ephemeral range (32768+)
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { PORT=$p; break; }
done
[ -n "$PORT" ] || { echo "no free port"; exit 1; }
# Manual fills: every order rests at the simulator, nothing changes the account.
"$SIM" --port 0 --no-control --manual-fills --log-level error >"$ROOT/sim.out" 2>"$ROOT/sim.err" </dev/null &
SIM_PID=$!
SIM_PORT=""
for _ in $(seq 1 100); do
    SIM_PORT=$(sed -n 's/^PORT=//p' "$ROOT/sim.out" | head -1)
    [ -n "$SIM_PORT" ] && break
    sleep 0.1
done
[ -n "$SIM_PORT" ] || { echo "kx-gateway-sim did not start"; exit 1; }
(cd "$ROOT" && "$BIN" start --port "$PORT" --ibkr-port "$SIM_PORT" >/dev/null)

ex() {
    curl -s -o "$ROOT/last" -w '%{time_total}\n' -H 'Content-Type: application/json' \
        -d "{\"cmd\":\"$1\"}" "http://127.0.0.1:$PORT/api/v1/execute"
}
ex "add MSFT" >/dev/null
for _ in $(seq 1 100); do
    ex "buy MSFT 1 MKT" >/dev/null
    grep -q '"orderId"' "$ROOT/last" && break
    sleep 0.1
done
grep -q '"orderId"' "$ROOT/last" || { echo "buy did not place: $(cat "$ROOT/last")"; exit 1; }

measure() {  # name, command line
    local name=$1 times
    times=$(for _ in $(seq 1 "$N"); do ex "$2"; done | sort -n)
    awk -v name="$name" -v n="$N" '{ t[NR] = $1 * 1000 }
        END { printf "%-16s median %7.2f ms   p99 %7.2f ms   (%d requests)\n", name,
              t[int((n + 1) / 2)], t[int(n * 0.99 + 0.5)], n }' <<<"$times"
}
measure "rid" "rid"
measure "buy MSFT 1 MKT" "buy MSFT 1 MKT"
