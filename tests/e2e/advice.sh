#!/usr/bin/env bash
# advice end to end: the service against kx-gateway-sim over the HTTP gateway, with
# the default quote list (SPX, VIX, /ES, /RTY) and the futures month the service
# picks for itself: the trend scores of the three index futures and of given
# symbols, and the errors for a symbol nothing resolves or a quote that is missing.
set -uo pipefail
BIN="${KX_BINARY_DIR:?}"
E2E_NAME=advice
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim_service.bash"
start_sim --tick-ms 100
start_service

# expect LINE JQ-TEST: the answer to LINE passes the jq test.
expect() { local r; r=$(ex "$1"); jq -e "$2" >/dev/null <<<"$r" || fail "$1: $r"; }

# --- A symbol nothing resolves answers at once, before any straddle quote is added.
expect "advice ZZZQX" '.error.code == "COMMAND_ERROR" and .error.message == "Symbol not found: ZZZQX"'
expect "advice MSFT" '.error.code == "COMMAND_ERROR" and (.error.message | startswith("No live quote for MSFT"))'
settle_log
grep -q "Added quotes" "$APP" && fail "a refused advice added quotes"

# --- /NQ is not on the default list: the run ends with an error naming it (the user's
# to mend: 400), after the SPX straddle's quotes were added and the SPX and VIX
# readings logged.
# The straddle is centred on the SPX price and the VIX line needs the index's first
# VWAP: until the restored quotes' first updates the run answers that it must wait.
nq_missing() {
    ex advice | jq -e '.error.code == "COMMAND_ERROR" and (.error.message | test("No live quote for /NQ \\(NQ[HMUZ][0-9]\\)"))' >/dev/null
}
wait_for nq_missing 100 || fail "advice: $(ex advice)"
wait_for 'grep -q "\[SPX\] Added quotes: " "$APP"' 30 || fail "straddle added no SPXW quotes: $(grep -a "SPX" "$APP" | tail -3)"
wait_for 'grep -q "VIX vwap: " "$APP"' 30 || fail "no VIX line"

# --- With /NQ on the list and a few updates: the scores of RTY, ES and NQ, in that order.
expect "add /NQ" '.success'
wait_for 'ex advice | jq -e .success >/dev/null' 100 || fail "advice never answered: $(ex advice)"
R=$(ex "advice")
jq -e '.result | keys_unsorted | length == 3 and (.[0] | test("^RTY[HMUZ][0-9]$")) and (.[1] | test("^ES[HMUZ][0-9]$")) and (.[2] | test("^NQ[HMUZ][0-9]$"))' >/dev/null <<<"$R" \
    || fail "advice keys: $R"
jq -e '[.result[] | keys_unsorted == ["vwap", "medium", "long", "butt", "crown", "buttscore", "crownscore", "quoteflow"]] | all' >/dev/null <<<"$R" \
    || fail "advice scores: $R"
jq -e '[.result[] | (.medium | type) == "number" and (.butt | type) == "boolean" and .buttscore == -.crownscore and (.quoteflow | has("uplen"))] | all' >/dev/null <<<"$R" \
    || fail "advice score values: $R"
# The straddle's new option quotes have no VWAP until their first updates: a warning
# stands in for the two SPX lines until then.
wait_for 'grep -q "SPX Strikes VWAP not populated yet... try again soon." "$APP"' 30 || fail "no SPX warning for new option quotes"
wait_for 'ex advice >/dev/null; grep -Eq "SPX Call VWAP: -?[0-9,]+\.[0-9]{2} %" "$APP"' 50 \
    || fail "no SPX call line: $(grep -a "SPX Strikes\|SPX Call" "$APP" | tail -2)"
wait_for 'grep -Eq "SPX Put VWAP: -?[0-9,]+\.[0-9]{2} %" "$APP"' 30 || fail "no SPX put line"
wait_for 'grep -q "Result: {" "$APP"' 30 || fail "no Result line"

# --- Given symbols add their own scores after the futures: a stock and the index.
R=$(ex "advice SPY spx")
jq -e '.result | keys_unsorted | length == 5 and .[3] == "SPY" and .[4] == "SPX"' >/dev/null <<<"$R" || fail "advice SPY spx: $R"
jq -e '.result.SPY.vwap | type == "number"' >/dev/null <<<"$R" || fail "SPY scores: $R"

# --- Without the VIX quote the run ends with an error naming it.
expect "remove VIX" '.success'
expect "advice" '.error.code == "COMMAND_ERROR" and (.error.message | startswith("No live quote for VIX"))'

[ "$FAILS" -eq 0 ] && echo "advice: ok"
exit "$FAILS"
