# Shared by the e2e scripts that start the service through scripts/run: a scratch
# HOME, data and working directory with no broker settings from outside, and on
# exit scripts/run stop, then SERVICE_PID and SIM_PID ended by pid if still alive.
source "$(dirname "${BASH_SOURCE[0]}")/common.bash"
SRC="${KX_SOURCE_DIR:?}"
BIN="${KX_BINARY_DIR:?}"
ROOT=$(mktemp -d)
export HOME="$ROOT/home" KESTRELIX_DATA_DIR="$ROOT/data" KX_BINARY_DIR="$BIN" KX_SKIP_SETUP=1
unset KESTRELIX_IBKR_PORT KESTRELIX_IBKR_HOST KESTRELIX_IBKR_ACCOUNT_ID KESTRELIX_IBKR_CLIENT_ID
mkdir -p "$HOME" "$ROOT/work"
cd "$ROOT/work" || exit 1
SERVICE_PID=""
SIM_PID=""
cleanup() {
    "$SRC/scripts/run" stop >/dev/null 2>&1
    for p in $SERVICE_PID $SIM_PID; do alive "$p" && kill -9 "$p" 2>/dev/null; done
    rm -rf "$ROOT"
}
trap cleanup EXIT
