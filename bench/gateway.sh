#!/usr/bin/env bash
# Gateway throughput and latency over loopback: POST /api/v1/execute of `rid` against
# the same server's GET /health, with wrk at 16 and 64 connections (KX_BENCH_CONNS).
#   bench/gateway.sh [seconds]        (needs build/kestrelix and wrk: scripts/setup-deps)
# Every path also prints a line "RESULT <name> <connections> <req/s> <p99>": the medians of
# KX_BENCH_REPEATS runs (3).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$(realpath -m "${KX_BINARY_DIR:-build}/kestrelix")"
SIM="$(realpath -m "${KX_BINARY_DIR:-build}/kx-gateway-sim")"
SECONDS_EACH="${1:-10}"
command -v wrk >/dev/null || { echo "wrk is not installed (scripts/setup-deps)"; exit 1; }
[ -x "$BIN" ] || { echo "no $BIN: build first (scripts/setup)"; exit 1; }

ROOT="$(mktemp -d /tmp/kx-bench-gateway.XXXXXX)"
export HOME="$ROOT/home"
mkdir -p "$HOME"
export KESTRELIX_IBKR_ACCOUNT_ID=DUBENCH
source bench/lib.bash  # the scripts run from the repository root

PORT=$(free_port)
# The service and wrk run on CPUs apart. Woken on the CPU of a busy event loop, a wrk
# thread waits for the scheduler's next slice, milliseconds that would show as the
# service's latency; the rest of the machine is shared as usual.
CPUS=$(nproc)
SERVICE_CPUS=() CLIENT_CPUS=()
if [ "$CPUS" -ge 4 ] && command -v taskset >/dev/null; then
    SERVICE_CPUS=(taskset -c 0-1)
    CLIENT_CPUS=(taskset -c "2-$((CPUS - 1))")
fi
# The service serves once it is connected: give it a simulated gateway.
"$SIM" --port 0 --no-control --account "$KESTRELIX_IBKR_ACCOUNT_ID" --log-level error \
    >"$ROOT/sim.out" 2>"$ROOT/sim.err" </dev/null &
SIM_PID=$!
SIM_PORT=$(sim_port)
(cd "$ROOT" && "${SERVICE_CPUS[@]}" "$BIN" start --port "$PORT" --ibkr-port "$SIM_PORT" >/dev/null)

for cmd in rid 'rid?'; do
    cat >"$ROOT/execute-${cmd%\?}${cmd//[^?]/}.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"cmd":"$cmd"}'
wrk.headers["Content-Type"] = "application/json"
LUA
done

CONNS=${KX_BENCH_CONNS:-16 64}
# Each path runs this many times, the paths in turn, so that a busy spell of the
# machine falls on all of them alike; the medians are the results.
REPEATS=${KX_BENCH_REPEATS:-3}
declare -A RATES P99S
run() {  # name, connections, extra wrk arguments, path
    local name=$1 conns=$2 out
    out=$("${CLIENT_CPUS[@]}" wrk -t2 -c"$conns" -d"${SECONDS_EACH}s" --latency $3 "http://127.0.0.1:$PORT$4")
    local rps p50 p90 p99
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
    p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
    p90=$(awk '$1 == "90%" {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    printf '%-8s c%-3s %12s req/s   p50 %-9s p90 %-9s p99 %s\n' "$name" "$conns" "$rps" "$p50" \
        "$p90" "$p99"
    grep -E "Non-2xx|Socket errors" <<<"$out" | sed 's/^/         /' || true
    RATES[$name]+="$rps "
    P99S[$name]+="$(awk '{ v = $1 + 0; if ($1 ~ /us$/) v /= 1000; else if ($1 ~ /[^m]s$/) v *= 1000
                           printf "%.3f", v }' <<<"$p99") "
}
median() {  # of the numbers in $1
    tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

for conns in $CONNS; do
    echo "kestrelix gateway on 127.0.0.1:$PORT, wrk -t2 -c$conns -d${SECONDS_EACH}s, $REPEATS times" \
        "${SERVICE_CPUS[*]:+(service: ${SERVICE_CPUS[*]}, wrk: ${CLIENT_CPUS[*]})}"
    RATES=() P99S=()
    for _ in $(seq 1 "$REPEATS"); do
        run health "$conns" "" /health
        # "rid?" resolves and builds the same command and answers 200 (its help).
        run execute "$conns" "-s $ROOT/execute-rid.lua" /api/v1/execute
        run help "$conns" "-s $ROOT/execute-rid?.lua" /api/v1/execute
    done
    for name in health execute help; do
        eval "RPS_$name=$(median "${RATES[$name]}")"
        echo "RESULT $name $conns $(median "${RATES[$name]}") $(median "${P99S[$name]}")ms"
    done
    awk -v e="$RPS_execute" -v h="$RPS_health" -v q="$RPS_help" \
        'BEGIN { printf "execute/health rate: %.2f   help/health rate: %.2f (medians)\n", e / h, q / h }'
done
