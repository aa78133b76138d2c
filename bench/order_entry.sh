#!/usr/bin/env bash
# Order entry latency over the gateway, beside `rid` on the same gateway:
#   - rid:                    execute request to its answer, back to back, and
#                             once before each buy after the same pause (a
#                             request after a pause pays the wake-up of both
#                             processes, as each buy does);
#   - buy AAPL 100 MKT:       execute request to its answer, and execute request
#                             to the order's arrival at the simulator (its
#                             "arrived <orderId>" control command: when the
#                             placement reached its order book);
#   - warm buy:               the same buy asked right after a paused rid, with
#                             no pause of its own (the rid paid the wake-up),
#                             to the order's arrival at the simulator;
#   - warm rid:               a rid asked in the warm buy's place, right after a
#                             paused rid: what the warm buy compares with like
#                             for like (the first request after a pause does
#                             not warm everything the second one runs).
# Median and p99 of sequential requests, one connection each; the buys start
# `interval` milliseconds apart (default 100), below the broker connection's
# pacing of 45 messages a second: faster entry queues behind the pacing, and
# the arrival numbers then show that queue (an interval of 0 shows it).
#   bench/order_entry.sh [requests] [interval]   (needs build/kestrelix, python3)
# The simulator's account starts with 100 AAPL bought far below the market,
# which the price safety check would not add to: the position is closed first
# (filled from the quote feed), then fills are switched to manual so every
# measured order rests at the simulator and nothing changes the account.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$(realpath -m "${KX_BINARY_DIR:-build}/kestrelix")"
SIM="$(realpath -m "${KX_BINARY_DIR:-build}/kx-gateway-sim")"
N="${1:-200}"
INTERVAL="${2:-100}"
[ -x "$BIN" ] || { echo "no $BIN: build first (scripts/setup)"; exit 1; }
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 1; }

ROOT="$(mktemp -d /tmp/kx-bench-orders.XXXXXX)"
export HOME="$ROOT/home" KESTRELIX_DATA_DIR="$ROOT/data"
mkdir -p "$HOME"
export KESTRELIX_IBKR_ACCOUNT_ID=DU1234567
source bench/lib.bash  # the scripts run from the repository root

PORT=$(free_port)
start_sim_and_service

python3 - "$PORT" "$CONTROL" "$N" "$INTERVAL" <<'EOF'
import http.client, json, socket, sys, time
sys.path.insert(0, "bench")
import kxbench

port, control, n = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
interval = int(sys.argv[4]) / 1000

def execute(line):
    """The answer envelope and the request's start, in Unix nanoseconds."""
    body = json.dumps({"cmd": line})
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    start = time.time_ns()
    conn.request("POST", "/api/v1/execute", body, {"Content-Type": "application/json"})
    answer = conn.getresponse().read()
    end = time.time_ns()
    conn.close()
    return json.loads(answer), start, end

def ctl(line):
    with socket.create_connection(("127.0.0.1", control), timeout=5) as s:
        s.sendall((line + "\n").encode())
        return s.makefile().readline().strip()

# Every order then rests unfilled.
kxbench.close_held_aapl(port)
assert ctl("manual on") == "ok"

def stats(name, ms, key):
    ms = sorted(ms)
    median = ms[(len(ms) - 1) // 2]
    p99 = ms[min(len(ms) - 1, int(len(ms) * 0.99 + 0.5) - 1)]
    print(f"{name:34} median {median:7.2f} ms   p99 {p99:7.2f} ms   ({len(ms)} requests)")
    print(f"RESULT {key} {median:.3f} {p99:.3f}")

def buy():
    """Request start, answer and arrival at the simulator, in Unix nanoseconds."""
    reply, start, end = execute("buy AAPL 100 MKT")
    order_id = ((reply.get("result") or {}).get("order") or {}).get("orderId")
    if not order_id:
        sys.exit(f"buy did not place: {reply}")
    # The answer can come back before the simulator has read the placement;
    # the stamp is taken on arrival, so asking again does not change it.
    for _ in range(3000):
        at = ctl(f"arrived {order_id}")
        if at.startswith("ok "):
            return start, end, int(at.split()[1]) * 1000
        time.sleep(0.01)
    sys.exit(f"order {order_id} not at the simulator: {at}")

# The start-up's requests wait in the pacing queue; one order through it, then
# a second for the window to clear, and the queue is empty.
first_start, _, first_at = buy()
time.sleep(1.1)

rid = [(e - s) / 1e6 for _, s, e in (execute("rid") for _ in range(n))]
# Each buy follows a pause, which it pays on waking; so does a rid asked after the same pause.
# A warm buy is asked right after such a rid, which has paid the wake-up: it compares
# with the back-to-back rid like for like. Every buy still follows the one before by
# at least the interval.
answered, arrived, rid_paused, warm, rid_warm = [], [], [], [], []
for _ in range(n):
    time.sleep(interval)
    _, s, e = execute("rid")
    rid_paused.append((e - s) / 1e6)
    time.sleep(interval)
    start, end, at = buy()
    answered.append((end - start) / 1e6)
    arrived.append((at - start) / 1e6)
    time.sleep(interval)
    execute("rid")
    start, _, at = buy()
    warm.append((at - start) / 1e6)
    time.sleep(interval)
    execute("rid")
    _, s, e = execute("rid")
    rid_warm.append((e - s) / 1e6)
stats("rid (answer)", rid, "rid")
stats("rid after the buys' pause (answer)", rid_paused, "rid_paused")
stats("buy AAPL 100 MKT (answer)", answered, "buy_answer")
stats("buy AAPL 100 MKT (at the simulator)", arrived, "buy_arrived")
stats("buy right after a rid (at the sim.)", warm, "buy_warm")
stats("rid right after a rid (answer)", rid_warm, "rid_warm")
first = (first_at - first_start) / 1e6
print(f"(the first order, behind the start-up's requests: {first:.2f} ms to the simulator)")
print(f"RESULT first_order {first:.3f}")
EOF
