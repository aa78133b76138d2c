#!/usr/bin/env bash
# Memory of a service with 500 live quotes under a fast feed: resident size after
# the adds and again after a soak. Prints "RESULT rss_after_adds <MB>" and
# "RESULT rss_after_soak <MB>".
#   bench/quotes_soak.sh [soak seconds, default 300] [quotes, default 500]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$(realpath -m "${KX_BINARY_DIR:-build}/kestrelix")"
SIM="$(realpath -m "${KX_BINARY_DIR:-build}/kx-gateway-sim")"
SOAK="${1:-300}"
QUOTES="${2:-500}"
[ -x "$BIN" ] || { echo "no $BIN: build first (scripts/setup)"; exit 1; }

ROOT="$(mktemp -d /tmp/kx-bench-soak.XXXXXX)"
export HOME="$ROOT/home" KESTRELIX_DATA_DIR="$ROOT/data" KESTRELIX_IBKR_ACCOUNT_ID=DUBENCH
mkdir -p "$HOME" "$ROOT/work"
source bench/lib.bash  # the scripts run from the repository root

PORT=$(free_port)
"$SIM" --port 0 --no-control --account DUBENCH --tick-ms 25 --extra-stocks "$QUOTES" \
    --log-level error >"$ROOT/sim.out" 2>"$ROOT/sim.err" </dev/null &
SIM_PID=$!
SIM_PORT=$(sim_port)
(cd "$ROOT/work" && "$BIN" start --port "$PORT" --ibkr-port "$SIM_PORT" >/dev/null)
PID=$(cat "$HOME/.kestrelix/kestrelix.pid")

execute() {
    curl -s -m 120 -H 'Content-Type: application/json' -d "{\"cmd\":\"$1\"}" \
        "http://127.0.0.1:$PORT/api/v1/execute" >/dev/null
}
rss_mb() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$PID/status"; }

for start in $(seq 1 100 "$QUOTES"); do
    end=$((start + 99 > QUOTES ? QUOTES : start + 99))
    execute "add $(seq -f 'KX%04g' "$start" "$end" | tr '\n' ' ')"
done
sleep 5
echo "RESULT rss_after_adds $(rss_mb)"
sleep "$SOAK"
echo "RESULT rss_after_soak $(rss_mb)"
