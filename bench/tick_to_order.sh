#!/usr/bin/env bash
# Tick to order: how long after the simulator wrote a quote that crosses an active
# predicate's condition the predicate's order reaches the simulator, on the
# simulator's own clock (its "tick" command writes the ticks at once and "ticked"
# tells when; "arrivals" tells when each placement arrived). Each sample arms
# `ifthen if AAPL last > 250: buy AAPL 1 LMT @ 200` with AAPL at 200, moves AAPL
# to 260 in one tick, waits for the order, and moves AAPL back. Two set-ups, the
# feed stepping every 25 ms in both:
#   - one live quote (AAPL) and the one predicate;
#   - 500 live quotes (AAPL and KX0001..KX0499) and 1,000 other predicates that
#     never fire (two on each quote).
# Beside them, in the same run, bench_loopback: a bare loopback round trip between
# two processes of the same shape, the floor of two socket hops.
# Prints "RESULT <name> <median us> <p99 us> <samples>" for loopback, tick_1 and tick_500.
# With KX_TICK_STAGES=1 the service keeps its stage marks (util/stage_marks.hpp) and
# each set-up also prints the median of each stage from the tick's write.
#   bench/tick_to_order.sh [samples per set-up, default 100]   (needs build/, python3)
set -euo pipefail
cd "$(dirname "$0")/.."
B="${KX_BINARY_DIR:-build}"
BIN="$(realpath -m "$B/kestrelix")"
SIM="$(realpath -m "$B/kx-gateway-sim")"
LOOP="$(realpath -m "$B/bench/bench_loopback")"
N="${1:-100}"
for f in "$BIN" "$SIM" "$LOOP"; do [ -x "$f" ] || { echo "no $f: build first (scripts/setup)"; exit 1; }; done
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 1; }

ROOT="$(mktemp -d /tmp/kx-bench-tick.XXXXXX)"
export HOME="$ROOT/home" KESTRELIX_DATA_DIR="$ROOT/data" KESTRELIX_IBKR_ACCOUNT_ID=DU1234567
mkdir -p "$HOME"
source bench/lib.bash  # the scripts run from the repository root

"$LOOP" "$((N * 2))" 20

# One set-up: quotes ($1), then the samples; the service and simulator end with it.
run() {
    local quotes=$1 port control
    rm -rf "$HOME" "$KESTRELIX_DATA_DIR" && mkdir -p "$HOME"
    port=$(free_port)
    "$SIM" --port 0 --control-port 0 --tick-ms 25 --extra-stocks "$((quotes - 1))" \
        --log-level error >"$ROOT/sim.out" 2>"$ROOT/sim.err" </dev/null &
    SIM_PID=$!
    local sim_port
    sim_port=$(sim_port)
    control=$(sed -n 's/^CONTROL_PORT=//p' "$ROOT/sim.out" | head -1)
    local marks=""
    [ -n "${KX_TICK_STAGES:-}" ] && marks="$ROOT/marks-$quotes" && : >"$marks"
    (cd "$ROOT" && KESTRELIX_STAGE_MARKS="$marks" "$BIN" start --port "$port" \
        --ibkr-port "$sim_port" >/dev/null)
    python3 - "$port" "$control" "$N" "$quotes" "$marks" <<'EOF'
import socket, sys, time
sys.path.insert(0, "bench")
import kxbench
from kxbench import wait

port, control, n, quotes = (int(a) for a in sys.argv[1:5])
marks = sys.argv[5]

def execute(line):
    return kxbench.execute(port, line)

# One control connection for the run: nothing connects while a sample is timed.
control_socket = socket.create_connection(("127.0.0.1", control), timeout=5)
control_lines = control_socket.makefile()

def ctl(line):
    control_socket.sendall((line + "\n").encode())
    return control_lines.readline().strip()

# Every order then rests unfilled.
kxbench.close_held_aapl(port)
assert ctl("manual on") == "ok"

# The quote list: AAPL alone, or AAPL and KX0001.. up to `quotes`.
execute("remove *")
execute("add AAPL")
others = [f"KX{k:04d}" for k in range(1, quotes)]
for at in range(0, len(others), 100):
    execute("add " + " ".join(others[at:at + 100]))
def subscribed():
    status = dict(w.split("=") for w in ctl("status").split()[1:])
    return int(status["subscriptions"]) == quotes
wait("the quotes to subscribe", subscribed)
if quotes > 1:
    for k in range(1000):
        sym = others[k % len(others)]
        answer = execute(f"ifthen if {sym} last > {100000 + k}: say never")
        if not answer.get("success"):
            sys.exit(f"predicate not made: {answer}")

samples, spans = [], []
for _ in range(n):
    assert ctl("tick AAPL 200").startswith("ok")
    time.sleep(0.1)  # a few feed steps: the service's AAPL is back below the condition
    answer = execute("ifthen if AAPL last > 250: buy AAPL 1 LMT @ 200")
    if not answer.get("success"):
        sys.exit(f"predicate not made: {answer}")
    assert ctl("tick AAPL 260") == "ok subscriptions=1"
    # Nothing asks while the order is on its way: the first look is well after it.
    time.sleep(0.02)
    def ticked():
        answer = ctl("ticked").split()
        return int(answer[1]) if answer[0] == "ok" else None
    written = wait("the tick to be written", ticked, pause=0.005)
    orders = wait("the order", lambda: ctl(f"arrivals {written}").split()[1:], tries=1000,
                  pause=0.005)
    arrived = int(orders[0].split("@")[1])
    samples.append(arrived - written)
    spans.append((written, arrived))

def median_of(values):
    values = sorted(values)
    return values[(len(values) - 1) // 2]

def monotonic_to_wall_us():
    # The marks are on the monotonic clock, the simulator's times on the wall clock:
    # the narrowest of a few brackets gives the offset between them.
    best = None
    for _ in range(20):
        before = time.monotonic_ns()
        wall = time.time_ns()
        after = time.monotonic_ns()
        if best is None or after - before < best[0]:
            best = (after - before, wall - (before + after) // 2)
    return best[1] / 1000

if marks:
    execute("rid")  # an answer flushes the marks kept since the last one
    offset = monotonic_to_wall_us()
    kept = []
    for line in open(marks):
        name, ns = line.rsplit(" ", 1)
        kept.append((int(ns) / 1000 + offset, name))
    kept.sort()
    stages = {}
    for written, arrived in spans:
        seen = set()
        for at, name in kept:
            if written <= at <= arrived and name not in seen:
                seen.add(name)
                stages.setdefault(name, []).append(at - written)
    for name, values in sorted(stages.items(), key=lambda kv: median_of(kv[1])):
        print(f"tick_{quotes} {name:20} {median_of(values):8.1f} us  (median from the tick's "
              f"write, {len(values)} samples)")

samples.sort()
median = samples[(len(samples) - 1) // 2]
p99 = samples[min(len(samples) - 1, int(len(samples) * 0.99 + 0.5) - 1)]
print(f"RESULT tick_{quotes} {median:.1f} {p99:.1f} {len(samples)}")
EOF
    local pid
    pid=$(cat "$HOME/.kestrelix/kestrelix.pid" 2>/dev/null || true)
    if [[ "$pid" =~ ^[0-9]+$ ]] && [ "$pid" -gt 1 ]; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=""
}

run 1
run 500
