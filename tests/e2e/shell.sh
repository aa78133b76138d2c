#!/usr/bin/env bash
# The service shell end to end: the real executable started, queried, stopped and
# restarted in a private HOME and working directory, on free loopback ports.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.bash"

BIN="${KX_BINARY_DIR:?}/kestrelix"
ROOT="$(mktemp -d /tmp/kx-shell-e2e.XXXXXX)"
export HOME="$ROOT/home"
WORK="$ROOT/work"
mkdir -p "$HOME" "$WORK"
cd "$WORK"
unset KESTRELIX_IBKR_ACCOUNT_ID KESTRELIX_IBKR_HOST KESTRELIX_IBKR_PORT KESTRELIX_IBKR_CLIENT_ID \
      KESTRELIX_REFRESH KESTRELIX_DATA_DIR
PIDFILE="$HOME/.kestrelix/kestrelix.pid"
EXTRA_PIDS=()

cleanup() {
    for home in "$ROOT"/home*; do
        local pid
        pid=$(cat "$home/.kestrelix/kestrelix.pid" 2>/dev/null) || continue
        [[ "$pid" =~ ^[0-9]+$ ]] && [ "$pid" -gt 1 ] && ours "$pid" "$home" && kill -9 "$pid" 2>/dev/null
    done
    for pid in "${EXTRA_PIDS[@]}"; do kill -9 "$pid" 2>/dev/null; done
    rm -rf "$ROOT"
}
trap cleanup EXIT

expect_rc() { [ "$2" -eq "$1" ] || fail "$3: exit status $2, expected $1"; }
expect_in() { grep -qF -- "$1" <<<"$2" || fail "$3: '$1' not in: $2"; }


run() { OUT=$("$BIN" "$@" 2>&1); RC=$?; }

# The service connects before it serves: a simulated IB Gateway of the account
# that the next starts use (a new one, on a new port, for each account).
SIM=""
sim_for() {
    [ -n "$SIM" ] && { kill "$SIM" 2>/dev/null; wait "$SIM" 2>/dev/null; }
    "${KX_BINARY_DIR}/kx-gateway-sim" --port 0 --no-control --account "$1" >"$ROOT/sim.out" \
        2>/dev/null & SIM=$!
    EXTRA_PIDS+=("$SIM")
    SIMPORT=""
    for _ in $(seq 1 "$STARTUP"); do
        SIMPORT=$(sed -n 's/^PORT=//p' "$ROOT/sim.out"); [ -n "$SIMPORT" ] && break
        alive "$SIM" || break; sleep 0.1
    done
    [ -n "$SIMPORT" ] || { echo "FAIL: kx-gateway-sim did not start"; exit 1; }
    export KESTRELIX_IBKR_PORT="$SIMPORT"
}
sim_for DU7654321

# --- version, usage and configuration errors --------------------------------------
run -V;             expect_rc 0 $RC "-V"; [ "$OUT" = "2.1.2 (Kestrelix)" ] || fail "-V printed '$OUT'"
run --version start; expect_rc 0 $RC "--version start"; expect_in "2.1.2 (Kestrelix)" "$OUT" "--version"
run start -V;       expect_rc 2 $RC "start -V"
run;                expect_rc 2 $RC "no command"
run start --port x; expect_rc 2 $RC "start --port x"
run start --help;   expect_rc 0 $RC "start --help"; expect_in "=18080" "$OUT" "help shows the port default"
run start;          expect_rc 1 $RC "start without account"
expect_in "Please provide KESTRELIX_IBKR_ACCOUNT_ID" "$OUT" "start without account"
[ -e "$PIDFILE" ] && fail "a PID file was written without an account id"
OUT=$(KESTRELIX_IBKR_ACCOUNT_ID=DU1 KESTRELIX_IBKR_PORT=abc "$BIN" start 2>&1); RC=$?
expect_rc 1 $RC "bad KESTRELIX_IBKR_PORT"; expect_in "Kestrelix CLI error" "$OUT" "bad port"
OUT=$(KESTRELIX_IBKR_PORT=abc "$BIN" start 2>&1); RC=$?
expect_rc 1 $RC "account id is read first"; expect_in "Please provide" "$OUT" "account first"

# --- start, status, execute, stop ------------------------------------------------
export KESTRELIX_IBKR_ACCOUNT_ID=DU7654321
PORT=$(free_port)
run start --port "$PORT"; expect_rc 0 $RC "start"
expect_in "Kestrelix Gateway starting in background (PID: " "$OUT" "start line"
CHILD=$(sed -n 's/.*(PID: \([0-9]*\)).*/\1/p' <<<"$OUT")
[ "$(cat "$PIDFILE")" = "$CHILD" ] || fail "PID file holds '$(cat "$PIDFILE")', child is $CHILD"
run status; expect_rc 0 $RC "status"
expect_in "Kestrelix Gateway is running (PID: $CHILD)" "$OUT" "status running"
expect_in "Connected" "$OUT" "status broker"; expect_in "  Account: DU7654321" "$OUT" "status account"
# rid through the gateway, over the connected broker.
ANSWER=$(curl -s -m 5 -w ' %{http_code}' -H 'Content-Type: application/json' -d '{"cmd":"rid"}' \
         "http://127.0.0.1:$PORT/api/v1/execute")
grep -Eq '^\{"success":true,"request_id":"req-[0-9a-f]{8}","result":\{"request_id":[0-9]+,"next_request_id":null\},"execution_time_ms":[0-9.]+,"log":\[.*\]\} 200$' \
    <<<"$ANSWER" || fail "execute rid answered: $ANSWER"
ANSWER=$(curl -s -m 5 "http://127.0.0.1:$PORT/api/v1/search?category=Connection")
expect_in '"name":"rid","category":"Connection"' "$ANSWER" "search lists rid"
ANSWER=$(curl -s -m 5 -w ' %{http_code}' -d '{"cmd":"rid"}' "http://127.0.0.1:$PORT/api/v1/execute")
expect_in " 415" "$ANSWER" "a form post is refused"
run start --port "$PORT"; expect_rc 1 $RC "second start"
expect_in "already running (PID: $CHILD)" "$OUT" "second start"
run stop; expect_rc 0 $RC "stop"
expect_in "Kestrelix Gateway stopping (PID: $CHILD)..." "$OUT" "stop line"
expect_in "Kestrelix Gateway stopped" "$OUT" "stopped line"
[ -e "$PIDFILE" ] && fail "stop left the PID file"
alive "$CHILD" && fail "service still alive after stop"
run status; expect_rc 1 $RC "status after stop"; expect_in "Kestrelix Gateway is not running" "$OUT" "status"

# --- PID files that name no service ------------------------------------------------
sleep 60 & BYSTANDER=$!; disown "$BYSTANDER"; EXTRA_PIDS+=("$BYSTANDER")
for content in "$BYSTANDER" 0 -1 abc ""; do
    printf '%s' "$content" >"$PIDFILE"
    run stop; expect_rc 1 $RC "stop with PID file '$content'"
    expect_in "Kestrelix Gateway is not running" "$OUT" "stop with '$content'"
    alive "$BYSTANDER" || fail "stop with PID file '$content' killed an unrelated process"
done
printf '%s' "$BYSTANDER" >"$PIDFILE"
run status; expect_rc 1 $RC "status, reused id"
expect_in "not running (stale PID file removed)" "$OUT" "stale line"
[ -e "$PIDFILE" ] && fail "stale PID file not removed"
printf '%s' "$BYSTANDER" >"$PIDFILE"
run start --port "$PORT"; expect_rc 0 $RC "start over a reused id"
run stop; expect_rc 0 $RC "stop after start over a reused id"
alive "$BYSTANDER" || fail "an unrelated process was killed"

# --- a service that ignores the termination signal is killed after the polls ------------
mkdir -p "$HOME/.kestrelix"; : >"$PIDFILE"
bash -c 'exec 9<>"$1"; flock -x 9; printf %s $$ >&9; trap "" TERM; while :; do sleep 0.2; done' \
    _ "$PIDFILE" & STUBBORN=$!; disown "$STUBBORN"; EXTRA_PIDS+=("$STUBBORN")
for _ in $(seq 1 50); do [ -s "$PIDFILE" ] && break; sleep 0.1; done
run stop; expect_rc 0 $RC "stop of a service ignoring SIGTERM"
expect_in "Kestrelix Gateway force stopped (SIGKILL sent)" "$OUT" "force stop"
sleep 0.3; alive "$STUBBORN" && fail "the stubborn service survived SIGKILL"
[ -e "$PIDFILE" ] && fail "force stop left the PID file"

# --- two starts at once give one service ---------------------------------------------
"$BIN" start --port "$PORT" >"$ROOT/a.out" 2>&1 & A=$!
"$BIN" start --port "$PORT" >"$ROOT/b.out" 2>&1 & B=$!
wait $A; RA=$?; wait $B; RB=$?
[ $((RA + RB)) -eq 1 ] || fail "concurrent starts gave statuses $RA and $RB"
grep -qh "already running" "$ROOT/a.out" "$ROOT/b.out" || fail "the losing start did not say why"
run stop; expect_rc 0 $RC "stop after concurrent starts"
run status; expect_rc 1 $RC "no second service left"

# --- restart keeps the options and checks the configuration first --------------------
run start --port "$PORT" --ibkr-port "$SIMPORT"; expect_rc 0 $RC "start with options"
OLD=$(cat "$PIDFILE")
OUT=$(KESTRELIX_IBKR_CLIENT_ID=notanumber "$BIN" restart 2>&1); RC=$?
expect_rc 1 $RC "restart with a client id that is no number"
alive "$OLD" || fail "restart with a bad configuration stopped the service"
# The account of the running service stands in for one the environment lost.
OUT=$(env -u KESTRELIX_IBKR_ACCOUNT_ID "$BIN" restart 2>&1); RC=$?
expect_rc 0 $RC "restart without the account in the environment: $OUT"
OLD=$(cat "$PIDFILE")
OUT=$(env -u KESTRELIX_IBKR_PORT "$BIN" restart 2>&1); RC=$?; expect_rc 0 $RC "restart"
expect_in "Restarting Kestrelix Gateway..." "$OUT" "restart line"
expect_in "Waiting for port release..." "$OUT" "restart waited"
expect_in "Kestrelix Gateway restarting in background (PID: " "$OUT" "restart child"
NEW=$(cat "$PIDFILE")
[ "$NEW" != "$OLD" ] || fail "restart kept the old process"
alive "$OLD" && fail "old service alive after restart"
grep -q '"port":'"$PORT"',"ibkr_host":"127.0.0.1","ibkr_port":'"$SIMPORT" "$HOME/.kestrelix/kestrelix.service.json" \
    || fail "restart changed the options: $(cat "$HOME/.kestrelix/kestrelix.service.json")"
curl -s -m 5 "http://127.0.0.1:$PORT/health" | grep -q '"status":"ok"' || fail "restarted service not on $PORT"
run stop; expect_rc 0 $RC "stop after restart"
run restart; expect_rc 0 $RC "restart with nothing running"
grep -q "Waiting for port release" <<<"$OUT" && fail "restart waited with nothing running"
run stop; expect_rc 0 $RC "stop"

# --- the broker address defaults come from the configuration ---------------------------
rm -f "$HOME/.kestrelix/kestrelix.service.json"
OUT=$(KESTRELIX_IBKR_HOST=localhost "$BIN" start --port "$PORT" 2>&1); RC=$?
expect_rc 0 $RC "start with broker defaults from the environment"
grep -q '"ibkr_host":"localhost","ibkr_port":'"$SIMPORT" "$HOME/.kestrelix/kestrelix.service.json" \
    || fail "broker defaults not taken: $(cat "$HOME/.kestrelix/kestrelix.service.json")"
OUT=$(env -u KESTRELIX_IBKR_PORT "$BIN" restart 2>&1); RC=$?
expect_rc 0 $RC "restart keeps the broker port although the environment has none"
grep -q '"ibkr_port":'"$SIMPORT" "$HOME/.kestrelix/kestrelix.service.json" || fail "restart came back on another port"
run stop; expect_rc 0 $RC "stop"

# --- a gateway that cannot bind is reported -----------------------------------------
# The second service connects first (a client id of its own), then cannot bind.
run start --port "$PORT"; expect_rc 0 $RC "start for the port clash"
OUT=$(HOME="$ROOT/home2" "$BIN" start --port "$PORT" --client-id 9 2>&1); RC=$?
expect_rc 1 $RC "start on a taken port: $OUT"
run stop; expect_rc 0 $RC "stop"

# --- configuration precedence, observed through the account the service reports -------
#   ./.env            environment   ~/.kestrelix/.env   account
CASES=(
    "ACC_WORK|ACC_ENV|ACC_HOME|ACC_WORK"
    "-|ACC_ENV|ACC_HOME|ACC_HOME"
    "-|ACC_ENV|-|ACC_ENV"
    "DIR|ACC_ENV|ACC_HOME|ACC_ENV"
)
for row in "${CASES[@]}"; do
    IFS='|' read -r work env home want <<<"$row"
    rm -rf "$WORK/.env" "$HOME/.kestrelix/.env"
    case "$work" in -) ;; DIR) mkdir "$WORK/.env" ;; *) echo "KESTRELIX_IBKR_ACCOUNT_ID=$work" >"$WORK/.env" ;; esac
    [ "$home" = "-" ] || echo "KESTRELIX_IBKR_ACCOUNT_ID=$home" >"$HOME/.kestrelix/.env"
    sim_for "$want"
    OUT=$(KESTRELIX_IBKR_ACCOUNT_ID="$env" "$BIN" start --port "$PORT" 2>&1); RC=$?
    expect_rc 0 $RC "start for precedence row $row"
    # The account shows once the service has connected: on a busy machine, after start answers.
    for _ in $(seq 1 100); do run status; grep -q "  Account: " <<<"$OUT" && break; sleep 0.1; done
    expect_in "  Account: $want" "$OUT" "precedence row $row"
    run stop
done
rm -rf "$WORK/.env" "$HOME/.kestrelix/.env"

[ "$FAILS" -eq 0 ] && echo "shell e2e: all passed"
exit $((FAILS > 0))
