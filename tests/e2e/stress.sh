#!/usr/bin/env bash
# The service under load against kx-gateway-sim, for a bounded time: several clients
# send broker-heavy commands while another keeps asking for reconnects and the
# simulator drops the connection now and then. Then a bounded run of random command
# lines through the execute route: every answer must be a JSON envelope. Afterwards
# the service is alive, connected and answers.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.bash"
SRC="${KX_SOURCE_DIR:?}"
BIN="${KX_BINARY_DIR:?}"
ROOT=$(mktemp -d)
export HOME="$ROOT/home" KESTRELIX_DATA_DIR="$ROOT/data"
unset KESTRELIX_IBKR_HOST KESTRELIX_IBKR_CLIENT_ID
mkdir -p "$HOME" "$ROOT/work"
cd "$ROOT/work"
STRESS_SECONDS="${KX_STRESS_SECONDS:-40}"

SIM_PID=""
SERVICE_PID=""
cleanup() {
    # A failed run shows the end of the service's run log: the commands it ran last.
    if [ "$FAILS" -gt 0 ]; then
        local app
        app=$(ls "$KESTRELIX_DATA_DIR"/runlogs/*/*/*-app.log 2>/dev/null | head -1)
        [ -n "$app" ] && { grep -a "Executing command" "$app" | tail -12; tail -n 15 "$app"; }
        cp "$app" "${TMPDIR:-/tmp}/kx-e2e-stress-app.log" 2>/dev/null
    fi
    [ -n "$SERVICE_PID" ] && ours "$SERVICE_PID" "$HOME" && kill -9 "$SERVICE_PID" 2>/dev/null
    [ -n "$SIM_PID" ] && alive "$SIM_PID" && kill "$SIM_PID" 2>/dev/null
    rm -rf "$ROOT"
}
trap cleanup EXIT

"$BIN/kx-gateway-sim" --port 0 --control-port 0 --tick-ms 100 >"$ROOT/sim.out" 2>"$ROOT/sim.err" &
SIM_PID=$!
wait_for 'grep -q "^CONTROL_PORT=" "$ROOT/sim.out" || ! alive "$SIM_PID"' "$STARTUP"
SIM_PORT=$(sed -n 's/^PORT=//p' "$ROOT/sim.out")
CONTROL=$(sed -n 's/^CONTROL_PORT=//p' "$ROOT/sim.out")
[ -n "$SIM_PORT" ] && [ -n "$CONTROL" ] || { echo "FAIL: simulator did not start"; exit 1; }
PORT=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')

export KESTRELIX_IBKR_ACCOUNT_ID=DU1234567 KESTRELIX_IBKR_PORT="$SIM_PORT"
OUT=$("$BIN/kestrelix" start --port "$PORT" --ibkr-port "$SIM_PORT" 2>&1) || fail "start: $OUT"
SERVICE_PID=$(cat "$HOME/.kestrelix/kestrelix.pid")

cat >"$ROOT/load.js" <<'EOF'
// Load and random command lines against the gateway; prints one JSON summary line.
const net = require("net");
const [port, control, seconds, mode] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}`;
const until = Date.now() + Number(seconds) * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pick = (xs) => xs[Math.floor(Math.random() * xs.length)];
// `faults`: answers that blame the service (500); random lines and broker outages are
// the user's mistakes (400) or an outside service down (502, 503), never that.
const summary = { requests: 0, notJson: [], faults: [], outages: 0, slow: [], drops: 0,
  reconnects: 0 };

async function execute(cmd, timeoutMs = 30000) {
  const started = Date.now();
  try {
    const r = await fetch(`${base}/api/v1/execute`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd }),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const text = await r.text();
    summary.requests++;
    let body;
    try {
      body = JSON.parse(text);
    } catch {
      summary.notJson.push(`${cmd} -> ${r.status} ${text.slice(0, 120)}`);
      return;
    }
    const envelope = typeof body.success === "boolean" && typeof body.request_id === "string";
    const refused = r.status === 422 && Array.isArray(body.detail);
    if (!envelope && !refused) summary.notJson.push(`${cmd} -> ${r.status} ${text.slice(0, 120)}`);
    if (r.status === 502 || r.status === 503) summary.outages++;
    else if (r.status >= 500) summary.faults.push(`${cmd.slice(0, 80)} -> ${r.status} ${text.slice(0, 200)}`);
  } catch {
    // Refused while the broker reconnects is fine; a request that hangs is not.
  } finally {
    if (Date.now() - started > timeoutMs) summary.slow.push(cmd);
  }
}

function controlCommand(line) {
  return new Promise((resolve) => {
    const s = net.connect(Number(control), "127.0.0.1", () => s.write(line + "\n"));
    s.on("data", () => { s.end(); resolve(); });
    s.on("error", () => resolve());
    setTimeout(() => { s.destroy(); resolve(); }, 3000);
  });
}

const heavy = [
  "expand qquote X{1..300}",
  "expand add AAPL{1..100}",
  "qquote AAPL MSFT SPY TSLA",
  "positions",
  "expand rid {1..50}",
  "add AAPL MSFT",
  "rm AAPL*",
];

async function loadClient() {
  while (Date.now() < until) await execute(pick(heavy));
}
async function reconnecter() {
  while (Date.now() < until) {
    await sleep(50 + Math.random() * 1950);
    await execute("reconnect");
    summary.reconnects++;
  }
}
async function dropper() {
  while (Date.now() < until) {
    await sleep(200 + Math.random() * 3300);
    await controlCommand("drop");
    summary.drops++;
  }
}

const words = ["AAPL", "MSFT", ":1", ":-1", "{1..3}", "stop", "1", "-5", "0.5", "$100", "'a b'",
  "\"x", "@", "(+ 1 2)", "*", "?", "é", "\u0000", "\t", "x".repeat(300), "1e999", "--", "all",
  "ON", "SMART", "10000000000000000000000", "NaN", "true", "{", "}", "#", ";", "&&", "|"];
async function randomLines(names, count) {
  for (let i = 0; i < count && Date.now() < until; i++) {
    let line = pick(names);
    const n = Math.floor(Math.random() * 4);
    for (let k = 0; k < n; k++) line += " " + pick(words);
    if (Math.random() < 0.1) line = pick(words) + " " + line;
    await execute(line, 30000);
  }
}

(async () => {
  if (mode === "stress") {
    await Promise.all([...Array(8)].map(loadClient).concat([reconnecter(), dropper()]));
  } else {
    const list = await (await fetch(`${base}/api/v1/search`)).json();
    // Commands that end or reroute the service are left to the stress run; "buy" and
    // "evict" walk a live order's price until it fills, which may rightly take minutes.
    const names = list.data.commands.map((c) => c.name)
      .filter((n) => !["reconnect", "clear", "buy", "evict"].includes(n));
    await Promise.all([...Array(3)].map(() => randomLines(names, 120)));
  }
  console.log(JSON.stringify(summary));
})();
EOF

health() { curl -s -m 3 "http://127.0.0.1:$PORT/health"; }
connected() { health | grep -q '"ib_connected":true'; }

SUMMARY=$(timeout $((STRESS_SECONDS + 60)) node "$ROOT/load.js" "$PORT" "$CONTROL" "$STRESS_SECONDS" stress)
echo "stress: $SUMMARY"
alive "$SERVICE_PID" || fail "service died under load"
grep -q '"notJson":\[\]' <<<"$SUMMARY" || fail "answers that are no JSON envelope: $SUMMARY"
grep -q '"slow":\[\]' <<<"$SUMMARY" || fail "requests that hung: $SUMMARY"
grep -q '"faults":\[\]' <<<"$SUMMARY" || fail "answers that blame the service: $SUMMARY"

for _ in $(seq 1 200); do connected && break; sleep 0.1; done
connected || fail "not connected after the stress run: $(health)"

SUMMARY=$(timeout 150 node "$ROOT/load.js" "$PORT" "$CONTROL" 90 random)
echo "random: $SUMMARY"
alive "$SERVICE_PID" || fail "service died on random command lines"
grep -q '"notJson":\[\]' <<<"$SUMMARY" || fail "answers that are no JSON envelope: $SUMMARY"
grep -q '"slow":\[\]' <<<"$SUMMARY" || fail "requests that hung: $SUMMARY"
grep -q '"faults":\[\]' <<<"$SUMMARY" || fail "answers that blame the service: $SUMMARY"

# Single requests that once held every client (the list bench/stalls.sh measures): each
# runs once while /health is asked again and again. The rows are measurements; the test
# asks that /health is still answered (within 10 s: the service lives beside the big
# request) and that each request ends with an answer that is no fault of the service
# (2xx or 4xx).
source "$SRC/bench/stall_cases.bash"
stall_cases "$ROOT" >"$ROOT/stalls.tsv"
CASES=$(wc -l <"$ROOT/stalls.tsv")
ROWS=$(timeout 240 node "$SRC/bench/stalls.js" "$PORT" "$ROOT/stalls.tsv")
echo "$ROWS" | sed 's/^/stall: /'
[ "$(grep -c '^RESULT' <<<"$ROWS")" -eq "$CASES" ] || fail "not every single big request ended: $ROWS"
awk '$1 == "RESULT" && ($4 >= 10000 || $6 !~ /^[24][0-9][0-9]$/) { bad = 1 } END { exit bad }' \
    <<<"$ROWS" || fail "/health unanswered beside a big request, or a big request without an answer or answered as a fault"
alive "$SERVICE_PID" || fail "service died on a single big request"

# Whatever the random lines did to the connection, one reconnect brings it back.
curl -s -m 10 -H 'Content-Type: application/json' -d '{"cmd":"reconnect"}' \
    "http://127.0.0.1:$PORT/api/v1/execute" >/dev/null
for _ in $(seq 1 200); do connected && break; sleep 0.1; done
connected || fail "not connected at the end: $(health)"
ANSWER=$(curl -s -m 10 -H 'Content-Type: application/json' -d '{"cmd":"rid"}' \
    "http://127.0.0.1:$PORT/api/v1/execute")
grep -q '"success":true' <<<"$ANSWER" || fail "rid after the runs: $ANSWER"

"$BIN/kestrelix" stop >/dev/null 2>&1 || fail "stop"
for _ in $(seq 1 100); do alive "$SERVICE_PID" || break; sleep 0.1; done
alive "$SERVICE_PID" && fail "service still running after stop"

[ "$FAILS" -eq 0 ] && echo "stress: ok"
exit "$FAILS"
