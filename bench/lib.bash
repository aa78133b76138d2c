# Shared by the bench scripts that start the service against kx-gateway-sim. Source
# it once HOME and ROOT are set: free_port (and the other test helpers), and on exit
# the service of $HOME and the simulator (SIM_PID) ended by pid and ROOT removed.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib/common.bash"
SIM_PID=""
cleanup() {
    local pid
    pid=$(cat "$HOME/.kestrelix/kestrelix.pid" 2>/dev/null || true)
    [[ "$pid" =~ ^[0-9]+$ ]] && [ "$pid" -gt 1 ] && kill "$pid" 2>/dev/null || true
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
    rm -rf "$ROOT"
}
trap cleanup EXIT

# The port kx-gateway-sim printed into $ROOT/sim.out (it was started with --port 0).
sim_port() {
    local port=""
    for _ in $(seq 1 100); do
        port=$(sed -n 's/^PORT=//p' "$ROOT/sim.out" | head -1)
        [ -n "$port" ] && { echo "$port"; return; }
        sleep 0.1
    done
    echo "kx-gateway-sim did not start" >&2; exit 1
}

# Starts kx-gateway-sim ($SIM) with a control port (SIM_PID, SIM_PORT and CONTROL are
# set), then the service ($BIN) on $PORT against it, with the environment
# assignments given ("NAME=value" ...) added to its own.
start_sim_and_service() {
    "$SIM" --port 0 --control-port 0 --log-level error >"$ROOT/sim.out" 2>"$ROOT/sim.err" </dev/null &
    SIM_PID=$!
    SIM_PORT=$(sim_port)
    CONTROL=""
    for _ in $(seq 1 100); do
        CONTROL=$(sed -n 's/^CONTROL_PORT=//p' "$ROOT/sim.out" | head -1)
        [ -n "$CONTROL" ] && break
        sleep 0.1
    done
    [ -n "$CONTROL" ] || { echo "kx-gateway-sim did not start" >&2; exit 1; }
    (cd "$ROOT" && env "$@" "$BIN" start --port "$PORT" --ibkr-port "$SIM_PORT" >/dev/null)
}
