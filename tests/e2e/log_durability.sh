#!/usr/bin/env bash
# Run-log durability against kx-gateway-sim: a warning is on disk before the
# request that logged it answers, and a service stopped by SIGTERM right after
# a request has every line of it on disk.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/scripts_run.bash"
execute() {
    curl -s -m 5 -H 'Content-Type: application/json' -d "{\"cmd\":\"$1\"}" \
        "http://127.0.0.1:$PORT/api/v1/execute"
}

PORT=$(free_port)
OUT=$("$SRC/scripts/run" --port "$PORT" 2>&1) || fail "scripts/run: $OUT"
SIM_PID=$(cat "$KESTRELIX_DATA_DIR/kx-gateway-sim.pid")
SERVICE_PID=$(cat "$HOME/.kestrelix/kestrelix.pid")
APP=$(find "$KESTRELIX_DATA_DIR/runlogs" -name 'kx-id=0-*-app.log' 2>/dev/null | head -1)
[ -n "$APP" ] || fail "no -app.log in $KESTRELIX_DATA_DIR/runlogs"
COLOR=${APP%-app.log}-app-color.log

# Errors are written before the answer leaves: read the files the moment it arrives.
for i in 1 2 3; do
    execute "alias no-such-alias-$i" >/dev/null
    grep -q "\[alias no-such-alias-$i\] Not found?" "$APP" || fail "error line $i not on disk at the answer"
    grep -q "\[alias no-such-alias-$i\] Not found?" "$COLOR" || fail "error line $i not in the colour log"
done

# Ordinary lines of the last request before SIGTERM are on disk once it has stopped.
IDS=()
for _ in 1 2 3 4 5; do
    ID=$(execute rid | sed -n 's/.*"request_id":"\(req-[0-9a-f]*\)".*/\1/p')
    [ -n "$ID" ] || fail "rid gave no request id"
    IDS+=("$ID")
done
kill -TERM "$SERVICE_PID"
wait_for '! alive "$SERVICE_PID"' 100 || fail "service did not stop on SIGTERM"
for id in "${IDS[@]}"; do
    grep -q "\[$id\] Command completed: rid" "$APP" || fail "$id: completion line lost"
    grep -q "\[$id\] Command completed: rid" "$COLOR" || fail "$id: completion line lost (colour)"
done

[ "$FAILS" -eq 0 ] && echo "log_durability: ok"
exit "$FAILS"
