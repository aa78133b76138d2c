#!/usr/bin/env bash
# The gateway with its descriptors nearly all taken by idle connections: the service
# runs under a limit of 256 descriptors, a client opens 300 connections and leaves
# them idle; /health is still answered (long before the idle connections time out),
# commands run, and the oldest idle connections are the ones closed.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.bash"
BIN="${KX_BINARY_DIR:?}"
ROOT=$(mktemp -d)
export HOME="$ROOT/home" KESTRELIX_DATA_DIR="$ROOT/data"
unset KESTRELIX_IBKR_HOST KESTRELIX_IBKR_CLIENT_ID
mkdir -p "$HOME" "$ROOT/work"
cd "$ROOT/work"

SIM_PID=""
SERVICE_PID=""
cleanup() {
    [ -n "$SERVICE_PID" ] && ours "$SERVICE_PID" "$HOME" && kill -9 "$SERVICE_PID" 2>/dev/null
    [ -n "$SIM_PID" ] && alive "$SIM_PID" && kill "$SIM_PID" 2>/dev/null
    rm -rf "$ROOT"
}
trap cleanup EXIT

"$BIN/kx-gateway-sim" --port 0 --no-control >"$ROOT/sim.out" 2>"$ROOT/sim.err" &
SIM_PID=$!
wait_for 'grep -q "^PORT=" "$ROOT/sim.out" || ! alive "$SIM_PID"' "$STARTUP"
SIM_PORT=$(sed -n 's/^PORT=//p' "$ROOT/sim.out")
[ -n "$SIM_PORT" ] || { echo "FAIL: simulator did not start"; exit 1; }
PORT=$(free_port)

export KESTRELIX_IBKR_ACCOUNT_ID=DU1234567
OUT=$(ulimit -n 256 && "$BIN/kestrelix" start --port "$PORT" --ibkr-port "$SIM_PORT" 2>&1) ||
    fail "start: $OUT"
SERVICE_PID=$(cat "$HOME/.kestrelix/kestrelix.pid")
wait_for "curl -s -m 1 http://127.0.0.1:$PORT/health | grep -q '\"ib_connected\":true'" "$STARTUP" ||
    fail "service not connected"

cat >"$ROOT/idle.js" <<'JS'
// Opens `count` connections and leaves them idle, then asks /health and runs a
// command on new connections; prints one JSON line: the answers and which idle
// connections the service closed (the first opened are the oldest).
const net = require("net");
const [port, count] = process.argv.slice(2).map(Number);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const closed = [];
const sockets = [];
(async () => {
  for (let i = 0; i < count; i++) {
    const s = net.connect(port, "127.0.0.1");
    s.on("error", () => {});
    s.on("close", () => closed.push(i));
    sockets.push(s);
    await new Promise((r) => { s.once("connect", r); s.once("error", r); });
  }
  await sleep(300);  // the service has taken what it could of them
  const out = { health: null, execute: null, closed: [] };
  try {
    const r = await fetch(`http://127.0.0.1:${port}/health`, { signal: AbortSignal.timeout(10000) });
    out.health = (await r.json()).status;
  } catch (e) { out.health = String(e); }
  try {
    const r = await fetch(`http://127.0.0.1:${port}/api/v1/execute`, {
      method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ cmd: "rid" }), signal: AbortSignal.timeout(10000),
    });
    out.execute = (await r.json()).success;
  } catch (e) { out.execute = String(e); }
  out.closed = closed.slice().sort((a, b) => a - b);
  console.log(JSON.stringify(out));
  for (const s of sockets) s.destroy();
})();
JS

ANSWER=$(timeout 60 node "$ROOT/idle.js" "$PORT" 300)
echo "idle connections: ${ANSWER:0:300}"
grep -q '"health":"ok"' <<<"$ANSWER" || fail "/health unanswered with the descriptors taken: $ANSWER"
grep -q '"execute":true' <<<"$ANSWER" || fail "no command ran with the descriptors taken: $ANSWER"
# The connections the service closed are the first ones opened.
node -e '
  const a = JSON.parse(process.argv[1]);
  if (a.closed.length === 0) process.exit(1);
  const oldest = a.closed.every((v, i) => v === i);
  process.exit(oldest ? 0 : 1);
' "$ANSWER" || fail "the closed connections are not the oldest idle ones: $ANSWER"
alive "$SERVICE_PID" || fail "service died"

"$BIN/kestrelix" stop >/dev/null 2>&1 || fail "stop"
for _ in $(seq 1 100); do alive "$SERVICE_PID" || break; sleep 0.1; done
alive "$SERVICE_PID" && fail "service still running after stop"

[ "$FAILS" -eq 0 ] && echo "gateway_descriptors: ok"
exit "$FAILS"
