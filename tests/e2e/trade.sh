#!/usr/bin/env bash
# Trading end to end: the service against kx-gateway-sim with manual fills, one
# command line after another over the HTTP gateway, each row checking the
# broker-side effect it must have (orders at the simulator, fills, views).
set -uo pipefail
BIN="${KX_BINARY_DIR:?}"
E2E_NAME=trade
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim_service.bash"
start_sim --manual-fills
start_service

# Order ids at the simulator's side, as the orders view lists them.
open_ids() { ex "orders" | jq -r '.result // [] | .[] | .id' 2>/dev/null; }
order_field() { ex "orders" | jq -r --argjson id "$1" ".result // [] | .[] | select(.id == \$id) | .$2"; }
# Runs a walked command in the background; its answer lands in $1.
ex_bg() { ex "$2" >"$1" & }
newest_id() { local n; n=$(open_ids | grep -E '^[0-9]+$' | sort -n | tail -1); echo "${n:-0}"; }

# --- evict AAPL -1 closes the held position (one walked sell of the whole
# holding); the account starts with 100 AAPL bought far below the market, which
# the price safety check would not add to at a live price.
ex_bg "$ROOT/evict" "evict AAPL -1"
wait_for '[ "$(newest_id)" -gt 0 ]' 80 || fail "evict sent no order"
E=$(newest_id)
[ "$(order_field "$E" action)" = SELL ] || fail "evict order is not a sell: $(ex orders | head -c 600)"
EQ=$(order_field "$E" qty | tr -d ,)
[[ "$(ctl fill "$E" "$EQ")" == ok* ]] || fail "sim fill evict order"
wait_for '[ -s "$ROOT/evict" ]' 100 || fail "evict did not end"
wait_for '! ex "positions" | jq -e "[.result[]? | select(.sym == \"AAPL\")] | length > 0" >/dev/null' 50 \
    || fail "AAPL still held after evict: $(ex positions | head -c 400)"

# --- buy AAPL 100 MKT: fills, shows in executions, positions and the position book.
R=$(ex "buy AAPL 100 MKT")
ID=$(jq -r '.result.order.orderId' <<<"$R")
[ "$(jq -r '.success' <<<"$R")" = true ] && [ "$ID" -gt 0 ] 2>/dev/null || fail "buy MKT: $R"
wait_for '[[ "$(ctl arrived "$ID")" == "ok "* ]]' 50 || fail "buy MKT: order $ID never arrived at the sim"
[[ "$(ctl arrived 999999)" == error* ]] || fail "sim reports an arrival of an order never placed"
[[ "$(ctl fill "$ID" 100)" == ok* ]] || fail "sim fill $ID"
wait_for 'ex "executions" | jq -e --arg id "$ID" "[.result[]? | select((.orderId|tostring) == \$id)] | length > 0" >/dev/null' 50 \
    || fail "buy MKT: no execution of order $ID: $(ex executions | head -c 400)"
wait_for 'ex "positions" | jq -e "[.result[]? | select(.sym == \"AAPL\" and .position == \"100\")] | length == 1" >/dev/null' 50 \
    || fail "buy MKT: positions do not show 100 AAPL: $(ex positions | head -c 600)"

# --- buy AAPL $15_000 MID: a money amount, walked until it fills.
ex_bg "$ROOT/money" 'buy AAPL $15_000 MID'
wait_for '[ "$(newest_id)" -gt "$ID" ]' 50 || fail "money order not at the sim"
M=$(newest_id)
MQ=$(order_field "$M" qty | tr -d ,)
awk -v q="$MQ" 'BEGIN { exit !(q >= 70 && q <= 85) }' || fail "money quantity for \$15,000: $MQ"
# The limit walk moves the resting order toward the market, then stops when it fills.
wait_for 'grep -q "Price changing from" "$APP"' 100 || fail "no walk step: $(grep -a "Adjusting\|walk" "$APP" | tail -3)"
[[ "$(ctl fill "$M" "$MQ")" == ok* ]] || fail "sim fill money order"
wait_for '[ -s "$ROOT/money" ]' 100 || fail "walked buy did not end after its fill"
jq -e '.success' "$ROOT/money" >/dev/null || fail "walked buy answer: $(cat "$ROOT/money")"
# The book saw the evict's sale and the market buy close each other out; the
# money buy is its one position now.
wait_for 'ex "report" | jq -e --argjson q "$MQ" "[.result.report[]? | select(.qty == \$q)] | length == 1" >/dev/null' 30 \
    || fail "money buy: position book has no position of $MQ: $(ex report | head -c 300)"

# --- buy AAPL 100 AF @ 150.00: rests, shows in orders.
R=$(ex "buy AAPL 100 AF @ 150.00")
REST=$(jq -r '.result.order.orderId' <<<"$R")
[ "$(jq -r '.result.order.lmtPrice' <<<"$R")" = 150 ] || [ "$(jq -r '.result.order.lmtPrice' <<<"$R")" = 150.0 ] || fail "resting buy limit: $R"
wait_for 'open_ids | grep -qx "$REST"' 50 || fail "resting order $REST not in orders: $(ex orders | head -c 400)"

# --- modify changes its price and quantity at the simulator.
R=$(ex "modify $REST 151.00 0 50")
[ "$(jq -r '.result.status' <<<"$R")" = modified ] || fail "modify: $R"
wait_for '[ "$(order_field "$REST" lmt)" = 151.00 ]' 50 || fail "modify price not at the sim: $(ex orders | head -c 600)"
wait_for '[ "$(order_field "$REST" qty)" = 50 ]' 50 || fail "modify qty not at the sim: $(ex orders | head -c 600)"
# A price on the tick grid reaches the simulator as typed, for a buy not a tick higher.
R=$(ex "modify $REST 150.11")
[ "$(jq -r '.result.status' <<<"$R")" = modified ] || fail "modify to 150.11: $R"
wait_for '[ "$(order_field "$REST" lmt)" = 150.11 ]' 50 || fail "modify 150.11 not at the sim: $(ex orders | head -c 600)"
R=$(ex "modify 999999 1")
[ "$(jq -r '.error.code' <<<"$R")" = COMMAND_ERROR ] || fail "modify of an unknown order: $R"

# --- cancel removes it (named twice, cancelled once).
R=$(ex "cancel $REST AAPL*")
[ "$(jq -r '.success' <<<"$R")" = true ] || fail "cancel: $R"
wait_for '! open_ids | grep -qx "$REST"' 50 || fail "cancelled order still open"
settle_log
[ "$(grep -c "Matched order to cancel" "$APP")" -eq 1 ] || fail "cancel matched more than once: $(grep "Matched order to cancel" "$APP")"

# --- a held bracket: exits go live with the fill.
R=$(ex "buy AAPL 100 AF @ 150 ± 10")
P=$(jq -r '.result.order.orderId' <<<"$R")
TP=$(jq -r '.result.profit.order.orderId' <<<"$R")
SL=$(jq -r '.result.loss.order.orderId' <<<"$R")
[ "$(jq -r '.result.profit.order.lmtPrice' <<<"$R")" = 160 ] || fail "bracket take-profit price: $R"
[ "$(jq -r '.result.loss.order.auxPrice' <<<"$R")" = 140 ] || fail "bracket stop price: $R"
wait_for 'open_ids | grep -qx "$TP" && open_ids | grep -qx "$SL"' 50 || fail "bracket exits not at the sim"
# The take-profit waits behind its parent and goes live with the fill; the stop
# works at the simulator from then on (held until it triggers).
settle_log
grep -q "\[$TP :: Submitted ::" "$APP" && fail "take-profit live before its parent filled"
grep -q "\[$SL :: Submitted ::" "$APP" && fail "stop-loss live before its parent filled"
[[ "$(ctl fill "$P" 100)" == ok* ]] || fail "sim fill bracket parent"
wait_for 'grep -q "\[$TP :: Submitted ::" "$APP"' 50 || fail "take-profit not live after the fill: $(grep -a "Order update" "$APP" | tail -3)"
wait_for 'open_ids | grep -qx "$SL"' 30 || fail "stop-loss not working after the fill"
ex "cancel $TP $SL" >/dev/null

# --- a preview answers the what-if report and sends nothing.
BEFORE=$(open_ids | wc -l)
R=$(ex "buy AAPL 100 AF @ 150 preview")
for k in contract order status margin leverage commission spread funds; do
    jq -e --arg k "$k" '.result | has($k)' <<<"$R" >/dev/null || fail "preview has no $k: $R"
done
[ "$(open_ids | wc -l)" = "$BEFORE" ] || fail "preview sent an order"

# --- straddle adds the at-the-money put, call and their combination; align the
# straddle, strangle and both verticals (inside AAPL's five strikes 2.5 apart: the
# default offsets reach past the chain, where both legs of a vertical are one contract).
R=$(ex "straddle AAPL 0")
[ "$(jq -r '.result | length' <<<"$R")" = 3 ] || fail "straddle: $(head -c 600 <<<"$R")"
[ "$(jq -r '.result[0].secType' <<<"$R")" = BAG ] || fail "straddle: no combination first: $(head -c 300 <<<"$R")"
[ "$(jq -r '[.result[1].right, .result[2].right] | sort | join(",")' <<<"$R")" = C,P ] || fail "straddle legs: $(head -c 600 <<<"$R")"
R=$(ex "align AAPL 2.5 2.5")
[ "$(jq -r '.success' <<<"$R")" = true ] || fail "align: $R"
wait_for 'grep -q "Added quotes" "$APP"' 30 || fail "align added no combination quotes"
wait_for '[ "$(grep -c "\[AAPL\] Added quotes" "$APP")" -ge 5 ]' 30 || fail "align did not add four combinations: $(grep -c "Added quotes" "$APP")"

# --- fast plans over the simulator's chain and places the plan through buy.
LAST=$(newest_id)
ex_bg "$ROOT/fast" "fast AAPL C 1000 0 0 0 0"
wait_for 'grep -q "Buying plan for [1-9][0-9]* contracts" "$APP"' 100 || fail "fast made no plan: $(grep -a "AAPL :: C" "$APP" | tail -3)"
wait_for '[ "$(newest_id)" -gt "$LAST" ]' 100 || fail "fast sent no order"
F=$(newest_id)
FQ=$(order_field "$F" qty | tr -d ,)
[ -n "$(order_field "$F" occ)" ] || fail "fast's order is not an option: $(ex orders | head -c 400)"
[[ "$(ctl fill "$F" "$FQ")" == ok* ]] || fail "sim fill fast order"
wait_for '[ -s "$ROOT/fast" ]' 100 || fail "fast did not end after its fill"
[ "$(jq -r '.result' "$ROOT/fast")" = true ] || fail "fast answer: $(cat "$ROOT/fast")"
# An amount that is no finite number is refused; a large one is planned at once.
R=$(ex "fast AAPL C inf 0 0 0 0 preview")
[ "$(jq -r '.error.code' <<<"$R")" = COMMAND_ERROR ] || fail "fast of an infinite amount: $R"
R=$(ex "fast AAPL C 1000000000 0 0 0 0 preview")
[ "$(jq -r '.success' <<<"$R")" = true ] || fail "fast preview of a large amount: $R"
wait_for 'grep -q "\[PREVIEW\] \[AAPL :: C\] Ordering \$1,000,000,000.00" "$APP"' 50 \
    || fail "fast preview of a large amount made no plan: $(grep -a "Buying plan" "$APP" | tail -2)"

# --- a predicate whose condition already holds fires once: its buy reaches the
# simulator, fills, and shows in orders and executions.
LAST=$(newest_id)
R=$(ex "ifthen if AAPL last > 100: buy AAPL 1 MKT")
[ "$(jq -r '.success' <<<"$R")" = true ] || fail "ifthen: $R"
wait_for '[ "$(newest_id)" -gt "$LAST" ]' 100 || fail "predicate sent no order: $(grep -a "Predicate" "$APP" | tail -3)"
PB=$(newest_id)
[ "$(order_field "$PB" sym)" = AAPL ] && [ "$(order_field "$PB" action)" = BUY ] && [ "$(order_field "$PB" qty)" = 1 ] \
    || fail "predicate's order is not a buy of 1 AAPL: $(ex orders | head -c 600)"
sleep 2  # several more quote updates above the price
[ "$(grep -c "Predicate scheduling command: buy AAPL 1 MKT" "$APP")" -eq 1 ] || fail "predicate fired more than once"
[ "$(newest_id)" = "$PB" ] || fail "predicate placed a second order"
[[ "$(ctl fill "$PB" 1)" == ok* ]] || fail "sim fill predicate order"
wait_for 'ex "executions" | jq -e --arg id "$PB" "[.result[]? | select((.orderId|tostring) == \$id)] | length > 0" >/dev/null' 50 \
    || fail "predicate buy: no execution of order $PB"

# --- scale starts its named task and the automation places its first step.
R=$(ex "scale MSFT 100 AF")
[ "$(jq -r '.success' <<<"$R")" = true ] || fail "scale: $R"
wait_for 'ex tasklist | grep -q "\[MSFT\] Scale-In Automation"' 50 || fail "no scale task: $(ex tasklist | head -c 300)"
wait_for '[ "$(newest_id)" -gt "$SL" ] && [ "$(order_field "$(newest_id)" qty)" = 2 ]' 80 || fail "automation placed no first step of 2"

# --- the orders view shows the broker's open orders right after a start.
R=$(ex "buy AAPL 1 AF @ 100.00")
KEEP=$(jq -r '.result.order.orderId' <<<"$R")
wait_for 'open_ids | grep -qx "$KEEP"' 50 || fail "order $KEEP not resting"
kill "$SERVICE_PID"
wait_for '! alive "$SERVICE_PID"' 100 || fail "service did not stop"
"$BIN/kestrelix" start --port "$PORT" --ibkr-port "$SIMPORT" >"$ROOT/start2.out" 2>&1 || fail "restart: $(cat "$ROOT/start2.out")"
SERVICE_PID=$(cat "$HOME/.kestrelix/kestrelix.pid")
wait_for 'curl -s "http://127.0.0.1:$PORT/health" | grep -q "\"ib_connected\":true"' 150 || fail "service not connected again"
wait_for 'open_ids | grep -qx "$KEEP"' 50 || fail "orders after the start does not show order $KEEP: $(ex orders | head -c 300)"

[ "$FAILS" -eq 0 ] && echo "trade: ok"
exit "$FAILS"
