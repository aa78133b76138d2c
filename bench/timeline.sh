#!/usr/bin/env bash
# Where a warm buy's time in the service goes, beside a rid's, on the service's own
# stage marks (util/stage_marks.hpp, on through KESTRELIX_STAGE_MARKS): from
# reading the request to writing the order frame for `buy AAPL 100 MKT`, and for
# `rid` from reading the request to writing the answer and to the client holding
# it (the client reads the same monotonic clock as the marks). Each sample is a paused
# rid (it pays the wake-up), then the measured buy right after it, then two rids,
# the second measured; the buys start `interval` ms apart (default 100), below
# the broker connection's pacing. Every order rests at the simulator (manual fills).
#   bench/timeline.sh [samples] [interval]   (needs build/kestrelix, python3)
# Prints the median of each stage of the buy, from the request's read, and
# "RESULT buy_own", "RESULT rid_own" (read to answer write) and "RESULT rid_whole"
# (read to the answer at the client), each "<median us> <samples>".
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="$(realpath -m "${KX_BINARY_DIR:-build}/kestrelix")"
SIM="$(realpath -m "${KX_BINARY_DIR:-build}/kx-gateway-sim")"
N="${1:-100}"
INTERVAL="${2:-100}"
[ -x "$BIN" ] || { echo "no $BIN: build first (scripts/setup)"; exit 1; }
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 1; }

ROOT="$(mktemp -d /tmp/kx-bench-timeline.XXXXXX)"
export HOME="$ROOT/home" KESTRELIX_DATA_DIR="$ROOT/data"
mkdir -p "$HOME"
export KESTRELIX_IBKR_ACCOUNT_ID=DU1234567
source bench/lib.bash  # the scripts run from the repository root

PORT=$(free_port)
MARKS="$ROOT/marks"
start_sim_and_service KESTRELIX_STAGE_MARKS="$MARKS"

python3 - "$PORT" "$CONTROL" "$N" "$INTERVAL" "$MARKS" <<'PY'
import http.client, json, os, socket, sys, time
sys.path.insert(0, "bench")
import kxbench

port, control, n, interval, marks = (int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]),
                                      int(sys.argv[4]) / 1000, sys.argv[5])

def ctl(line):
    with socket.create_connection(("127.0.0.1", control), timeout=5) as s:
        s.sendall((line + "\n").encode())
        return s.makefile().readline().strip()

kxbench.close_held_aapl(port)
assert ctl("manual on") == "ok"

def received(line):
    """The monotonic ns at which the client holds the answer to `line`."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    conn.request("POST", "/api/v1/execute", json.dumps({"cmd": line}),
                 {"Content-Type": "application/json"})
    answer = conn.getresponse().read()
    at = time.monotonic_ns()
    conn.close()
    if not json.loads(answer).get("success"):
        sys.exit(f"{line} failed: {answer[:200]}")
    return at

def buy():
    reply = kxbench.execute(port, "buy AAPL 100 MKT")
    if not ((reply.get("result") or {}).get("order") or {}).get("orderId"):
        sys.exit(f"buy did not place: {reply}")

# The start-up's requests wait in the pacing queue: one order through it, then a
# second for the window to clear.
buy()
time.sleep(1.1)
open(marks, "w").close()
arrivals = []  # the measured rids' answers at the client
for _ in range(n):
    time.sleep(interval)
    kxbench.execute(port, "rid")
    buy()
    time.sleep(interval)
    kxbench.execute(port, "rid")
    arrivals.append(received("rid"))
time.sleep(0.5)  # the last answer's marks are written after it

# The marks of each request, from its read to the write of its answer.
requests, current = [], None
for line in open(marks):
    name, ns = line.rsplit(" ", 1)
    if name == "request read":
        current = [(name, int(ns))]
        requests.append(current)
    elif current is not None:
        current.append((name, int(ns)))

def median(values):
    values = sorted(values)
    return values[(len(values) - 1) // 2]

buys = [r for r in requests if any(m == "order frame write" for m, _ in r)]
rids = [r for i, r in enumerate(requests) if i % 4 == 3 and r not in buys]
stages = {}
for r in buys:
    start = r[0][1]
    for name, ns in r[1:]:
        stages.setdefault(name, []).append((ns - start) / 1000)
for name, values in sorted(stages.items(), key=lambda kv: median(kv[1])):
    print(f"buy  {name:24} {median(values):8.1f} us  (median from the read, {len(values)} samples)")
own = [dict(r)["order frame write"] - r[0][1] for r in buys]
rid = [dict(r)["answer write"] - r[0][1] for r in rids if "answer write" in dict(r)]
if len(rids) != len(arrivals):
    sys.exit(f"{len(rids)} measured rids in the marks, {len(arrivals)} answers")
whole = [at - r[0][1] for r, at in zip(rids, arrivals)]
print(f"RESULT buy_own {median(own) / 1000:.1f} {len(own)}")
print(f"RESULT rid_own {median(rid) / 1000:.1f} {len(rid)}")
print(f"RESULT rid_whole {median(whole) / 1000:.1f} {len(whole)}")
PY
