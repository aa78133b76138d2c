#!/usr/bin/env bash
# The service takes its money locale from the environment it starts in: with
# LC_MONETARY set to a German locale, the money texts of a what-if preview's log
# lines read "1.234,50 €" (the "$" prices the preview prints as numbers stay).
set -uo pipefail
BIN="${KX_BINARY_DIR:?}"
E2E_NAME=money_locale
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim_service.bash"

# The locale is compiled into the scratch tree, so no system locale is needed.
export LOCPATH="$ROOT/locales"
mkdir -p "$LOCPATH"
localedef -i de_DE -f UTF-8 "$LOCPATH/de_DE.UTF-8" >/dev/null 2>&1
[ -f "$LOCPATH/de_DE.UTF-8/LC_MONETARY" ] || { echo "FAIL: localedef could not build de_DE.UTF-8 (Debian package locales)"; exit 1; }
unset LC_ALL LANG
export LC_MONETARY=de_DE.UTF-8

start_sim
start_service
R=$(ex "buy AAPL 100 AF @ 150 preview")
[ "$(jq -r '.success' <<<"$R")" = true ] || fail "preview: $(head -c 300 <<<"$R")"
# e.g. "PREVIEW INIT MARGIN PER SHARE: 37,50 €"
wait_for 'grep -aq "PREVIEW INIT MARGIN PER .*: -\?[0-9.]*,[0-9][0-9] €" "$APP"' 50 ||
    fail "no German money text: $(grep -a "PREVIEW INIT MARGIN" "$APP" | tail -2)"
grep -a "PREVIEW INIT MARGIN PER" "$APP" | grep -q '\$' && fail "a dollar money text under LC_MONETARY=de_DE: $(grep -a 'PREVIEW INIT MARGIN PER' "$APP" | head -1)"

[ "$FAILS" -eq 0 ] && echo "money_locale: ok"
exit $((FAILS > 0))
