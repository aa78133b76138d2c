# Shared by the e2e scripts that run the service against kx-gateway-sim. Source it
# with BIN set to the build directory and E2E_NAME to the script's name: it makes a
# scratch HOME and data directory, and ends the processes it started, by pid, on exit.
#   start_sim [simulator options]  sets SIM_PID, SIMPORT, CONTROL
#   start_service                  sets PORT, SERVICE_PID, APP (the run log)
#   ex LINE                        one command line over the gateway: the answer envelope
#   ctl WORDS                      one control command of the simulator: its answer line
#   fail TEXT                      counts a failure in FAILS
#   settle_log                     waits until the run log holds every line so far
source "$(dirname "${BASH_SOURCE[0]}")/common.bash"
ROOT=$(mktemp -d)
export HOME="$ROOT/home" KESTRELIX_DATA_DIR="$ROOT/data" KESTRELIX_IBKR_ACCOUNT_ID=DU1234567
unset KESTRELIX_IBKR_PORT KESTRELIX_IBKR_HOST KESTRELIX_IBKR_CLIENT_ID KESTRELIX_FUT_EXP
mkdir -p "$HOME" "$KESTRELIX_DATA_DIR" "$ROOT/work"
cd "$ROOT/work" || exit 1
# Lines below warning level reach the run log within the service's flush period
# (100 ms): a check that a line is absent, or a count of lines, waits first.
settle_log() { sleep 0.5; }

SIM_PID=""
SERVICE_PID=""
cleanup() {
    # A failed run keeps the service's run log for a look.
    [ "$FAILS" -gt 0 ] && [ -n "${APP:-}" ] && cp "$APP" "${TMPDIR:-/tmp}/kx-e2e-$E2E_NAME-app.log" 2>/dev/null
    [ -n "$SERVICE_PID" ] && ours "$SERVICE_PID" "$HOME" && kill "$SERVICE_PID" 2>/dev/null
    for _ in $(seq 1 50); do [ -n "$SERVICE_PID" ] && ours "$SERVICE_PID" "$HOME" || break; sleep 0.1; done
    [ -n "$SERVICE_PID" ] && ours "$SERVICE_PID" "$HOME" && kill -9 "$SERVICE_PID" 2>/dev/null
    [ -n "$SIM_PID" ] && alive "$SIM_PID" && kill "$SIM_PID" 2>/dev/null
    rm -rf "$ROOT"
}
trap cleanup EXIT

start_sim() {
    "$BIN/kx-gateway-sim" --port 0 --control-port 0 "$@" >"$ROOT/sim.out" 2>"$ROOT/sim.log" &
    SIM_PID=$!
    wait_for '[ -n "$(sed -n "s/^CONTROL_PORT=//p" "$ROOT/sim.out")" ] || ! alive "$SIM_PID"' "$STARTUP"
    [ -n "$(sed -n "s/^CONTROL_PORT=//p" "$ROOT/sim.out")" ] || { echo "simulator did not start"; cat "$ROOT/sim.log"; exit 1; }
    SIMPORT=$(sed -n 's/^PORT=//p' "$ROOT/sim.out")
    CONTROL=$(sed -n 's/^CONTROL_PORT=//p' "$ROOT/sim.out")
}
ctl() { exec 3<>"/dev/tcp/127.0.0.1/$CONTROL"; echo "$*" >&3; read -r -t 5 ANSWER <&3; exec 3<&-; echo "$ANSWER"; }

start_service() {
    PORT=$(free_port)
    "$BIN/kestrelix" start --port "$PORT" --ibkr-port "$SIMPORT" >"$ROOT/start.out" 2>&1 || { cat "$ROOT/start.out"; exit 1; }
    SERVICE_PID=$(cat "$HOME/.kestrelix/kestrelix.pid")
    wait_for 'curl -s -m 5 "http://127.0.0.1:$PORT/health" | grep -q "\"ib_connected\":true"' "$STARTUP" || { echo "service not connected"; exit 1; }
    APP=$(ls "$KESTRELIX_DATA_DIR"/runlogs/*/*/kx-id=0-*-app.log | head -1)
    # The quote list restore subscribes the default list and the held positions.
    wait_for 'grep -q "Restored quote state" "$APP"' "$STARTUP" || fail "no quote restore"
}
ex() { curl -s -m 60 -H 'Content-Type: application/json' -d "$(jq -cn --arg c "$1" '{cmd: $c}')" "http://127.0.0.1:$PORT/api/v1/execute"; }
