#!/usr/bin/env bash
# Decoded tick messages per second from one recorded stream, in one run:
# our broker client, @stoqey/ib, and a bare loop that only splits frames into fields.
#   bench/broker_decode.sh        (after scripts/setup; the peer lives in tests/conformance)
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="${KX_BINARY_DIR:-build}/bench/bench_broker_decode"
PEER="tests/conformance/node_modules"
[ -x "$BIN" ] || { echo "no $BIN: build first (scripts/setup)"; exit 1; }
[ -d "$PEER/@stoqey/ib" ] || { echo "no $PEER: scripts/setup installs it"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KX_BROKER_STREAM="$work/stream.bin"

"$BIN" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/cpp.json"
(cd "$work" && NODE_PATH="$OLDPWD/$PEER" node "$OLDPWD/bench/broker_decode.js" "$KX_BROKER_STREAM" 3) \
  >"$work/node.txt"

node -e '
const fs = require("fs");
const cpp = JSON.parse(fs.readFileSync(process.argv[1], "utf8")).benchmarks;
const rate = (name) => cpp.find((b) => b.name === name + "_median").items_per_second;
const client = rate("BM_ClientDecode"), bare = rate("BM_BareSplit");
const node = Number(/stoqey_ib_messages_per_second=(\d+)/.exec(fs.readFileSync(process.argv[2], "utf8"))[1]);
const m = (v) => (v / 1e6).toFixed(2) + " M msg/s";
console.log("kx broker client : " + m(client));
console.log("@stoqey/ib       : " + m(node) + "   (client is " + (client / node).toFixed(1) + "x)");
console.log("bare field split : " + m(bare) + "   (client is " + (bare / client).toFixed(2) + "x slower)");
' "$work/cpp.json" "$work/node.txt"
