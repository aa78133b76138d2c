#!/usr/bin/env bash
# Conformance of the simulated gateway with an independent client of the broker
# protocol (@stoqey/ib): at each server version the client runs every request
# of the session and must decode every answer, and the gateway must decode
# every request. Starts kx-gateway-sim on a free port and ends it by pid.
set -euo pipefail
src="${KX_SOURCE_DIR:?}"
bin="${KX_BINARY_DIR:?}"
peer="$src/tests/conformance"
[ -d "$peer/node_modules/@stoqey/ib" ] || { echo "conformance peer not installed (scripts/setup runs npm ci)"; exit 1; }

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

status=0
for version in 176 178 182 183 186 187; do
  "$bin/kx-gateway-sim" --port 0 --no-control --server-version "$version" --tick-ms 100 \
    >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  # A machine busy with a build starts it slowly: up to 60 s, less when it ends.
  for _ in $(seq 600); do
    grep -q '^PORT=' "$work/sim.out" 2>/dev/null && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  port="$(sed -n 's/^PORT=//p' "$work/sim.out")"
  [ -n "$port" ] || { echo "simulator did not start"; cat "$work/sim.err"; exit 1; }

  # Run from an empty directory: the peer reads a .env from its working directory.
  if (cd "$work" && NODE_PATH="$peer/node_modules" timeout 30 node "$peer/conformance.js" "$port" 7) \
      >"$work/peer.out" 2>&1; then
    echo "server version $version: $(tail -n 1 "$work/peer.out")"
  else
    echo "server version $version: FAILED"; cat "$work/peer.out"; status=1
  fi
  kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=""
  if grep -E 'Malformed|Broken stream|Bad handshake' "$work/sim.err"; then
    echo "server version $version: the simulator could not decode a request"; status=1
  fi
done
exit $status
