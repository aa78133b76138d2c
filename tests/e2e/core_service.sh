#!/usr/bin/env bash
# scripts/run against kx-gateway-sim: start-up to a connected service, a dropped
# connection reconnected and restored without a restart, the run logs on disk,
# and scripts/run stop leaving no process behind.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/scripts_run.bash"

PORT=$(free_port)
BEFORE=$(date +%Y/%m)
OUT=$("$SRC/scripts/run" --port "$PORT" 2>&1) || fail "scripts/run: $OUT"
AFTER=$(date +%Y/%m)
grep -q "No IB Gateway configured: using kx-gateway-sim on 127.0.0.1:" <<<"$OUT" || fail "no simulator line: $OUT"
grep -q "IBKR: .* Connected" <<<"$OUT" || fail "status not connected: $OUT"
grep -q "Account: DU1234567" <<<"$OUT" || fail "not the simulator's account: $OUT"
SIM_PID=$(cat "$KESTRELIX_DATA_DIR/kx-gateway-sim.pid")
SERVICE_PID=$(cat "$HOME/.kestrelix/kestrelix.pid")
CONTROL=$(sed -n 's/^CONTROL_PORT=//p' "$KESTRELIX_DATA_DIR/kx-gateway-sim.out")

# The service's stores: its two disk caches under the data directory, the position
# book in the working directory it was started from.
for d in "$KESTRELIX_DATA_DIR/cache-multipurpose" "$KESTRELIX_DATA_DIR/cache-contracts" \
         "$ROOT/work/positions-Executed-Positions"; do
    [ -f "$d/cache.db" ] || fail "no store at $d"
done

# Run logs: three files named by client id and start time in year/month folders.
# The folders are the machine's local year and month at start-up (the start
# time in the name is New York time: the two differ near a month's end).
APP=$(find "$KESTRELIX_DATA_DIR/runlogs" -name 'kx-id=0-*-app.log' 2>/dev/null | head -1)
[ -n "$APP" ] || fail "no -app.log: $(ls -R "$KESTRELIX_DATA_DIR/runlogs")"
FOLDER=${APP#"$KESTRELIX_DATA_DIR/runlogs/"}
FOLDER=${FOLDER%/*}
[ "$FOLDER" = "$BEFORE" ] || [ "$FOLDER" = "$AFTER" ] || fail "run log in $FOLDER, not $BEFORE: $APP"
PREFIX=${APP%-app.log}
for s in -app.log -app-color.log -ibkr.log; do [ -f "$PREFIX$s" ] || fail "missing $PREFIX$s"; done
[[ "$(basename "$PREFIX")" =~ ^kx-id=0-[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{6})?[-+][0-9]{2}:[0-9]{2}$ ]] \
    || fail "run-log name: $(basename "$PREFIX")"
wait_for "grep -q '| INFO     | .* - Connected! Current Request ID for Client 0: ' \"\$APP\"" "$STARTUP" || fail "no connect line in $APP"

connects() { grep -c 'Connected! Current Request ID for Client 0' "$APP"; }
restores() { grep -c 'Restored quote state\] Duration\|\[quotes :: common\] Restored quote state' "$APP"; }
wait_for '[ "$(grep -c "\[quotes\] Restoring quote state" "$APP")" -ge 1 ]' "$STARTUP" || fail "no first restore"
wait_for '[ "$(grep -c "\[quotes :: common\] Restored quote state" "$APP")" -ge 1 ]' "$STARTUP" || fail "first restore did not end"

# The simulator drops the connection: the service reconnects and restores by itself.
exec 3<>"/dev/tcp/127.0.0.1/$CONTROL"; echo drop >&3; read -r -t 5 ANSWER <&3; exec 3<&-
[[ "$ANSWER" == ok* ]] || fail "drop answered: $ANSWER"
wait_for '[ "$(connects)" -ge 2 ]' 100 || fail "no reconnect: $(tail -20 "$APP")"
# The first restore saved a snapshot of the quote list; the reconnect restores from it.
wait_for '[ "$(grep -c "Restored [0-9]* quotes from snapshot" "$APP")" -ge 1 ]' 100 \
    || fail "quotes not restored from the snapshot after the reconnect"
exec 3<>"/dev/tcp/127.0.0.1/$CONTROL"; echo status >&3; read -r -t 5 ANSWER <&3; exec 3<&-
[[ "$ANSWER" =~ subscriptions=[1-9] ]] || fail "no market data subscriptions after reconnect: $ANSWER"
alive "$SERVICE_PID" || fail "service restarted or died (PID $SERVICE_PID)"
[ "$(cat "$HOME/.kestrelix/kestrelix.pid")" = "$SERVICE_PID" ] || fail "service was restarted"
OUT=$("$BIN/kestrelix" status 2>&1)
grep -q "IBKR: .* Connected" <<<"$OUT" || fail "status after reconnect: $OUT"

# Stop: both processes end, nothing is left behind.
OUT=$("$SRC/scripts/run" stop 2>&1) || fail "scripts/run stop: $OUT"
wait_for '! alive "$SERVICE_PID" && ! alive "$SIM_PID"' 50 || fail "a process is left: $SERVICE_PID $SIM_PID"
[ ! -f "$KESTRELIX_DATA_DIR/kx-gateway-sim.pid" ] || fail "simulator pid file left"
grep -q "Exit requested\|Failed to connect" "$APP" && fail "stop went through a reconnect loop"

[ "$FAILS" -eq 0 ] && echo "core_service: ok"
exit "$FAILS"
