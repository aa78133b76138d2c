#!/usr/bin/env bash
# Includes run one way: a file includes only its own folder and folders below it
# in the layers, no folder below the record includes the record, and a command
# category takes nothing from another.
set -euo pipefail
cd "${KX_SOURCE_DIR:-$(dirname "$0")/../..}"

# Files not yet committed count too, so the check holds before a commit.
files() { git ls-files --cached --others --exclude-standard -- "$@" | sort -u; }

rank() {
    case "$1" in
        util/*) echo 0 ;;
        broker/*) echo 1 ;;
        trading/*) echo 2 ;;
        app/helpers/*) echo 10 ;;
        app/instruments/*) echo 11 ;;
        app/orders/* | app/calc/* | app/feeds/* | app/tinyalgo/*) echo 12 ;;
        app/quote/*) echo 13 ;;
        app/watchlist/* | app/placement/*) echo 14 ;;
        app/core/*) echo 15 ;;
        app/record/*) echo 20 ;;
        app/cmds/*) echo 30 ;;
        app/gateway/*) echo 40 ;;
        app/service/*) echo 45 ;;  # the service serves the gateway
        app/main/*) echo 50 ;;
        *) echo unknown ;;
    esac
}

# A layer's own folder: the top folder, or the folder below app/.
folder() {
    case "$1" in
        app/*/*) echo "$1" | cut -d/ -f1-2 ;;
        */*) echo "$1" | cut -d/ -f1 ;;
        *) echo "$1" ;;
    esac
}

bad=0
while IFS= read -r file; do
    from=$(rank "$file")
    if [ "$from" = unknown ]; then
        echo "$file: not in a known layer"
        bad=1
        continue
    fi
    while IFS= read -r inc; do
        to=$(rank "$inc")
        [ "$to" = unknown ] && continue
        [ "$(folder "$inc")" = "$(folder "$file")" ] && continue
        if [ "$to" -ge "$from" ]; then
            echo "$file includes $inc (a layer above or beside it)"
            bad=1
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(files 'util/*.[ch]pp' 'broker/*.[ch]pp' 'trading/*.[ch]pp' 'app/*.[ch]pp')

# What two command categories share lives in app/cmds/utils/ (or at the root of
# app/cmds/); the registry, which lists every command, may reach them all.
category() {
    case "$1" in
        app/cmds/*/*) echo "$1" | cut -d/ -f3 ;;
        *) echo "" ;;
    esac
}
while IFS= read -r file; do
    from=$(category "$file")
    [ "$from" = registry ] && continue
    while IFS= read -r inc; do
        to=$(category "$inc")
        case "$to" in "" | utils | registry | "$from") continue ;; esac
        echo "$file includes $inc (another command category)"
        bad=1
    done < <(sed -n 's/^#include "\(app\/cmds\/[^"]*\)".*/\1/p' "$file")
done < <(files 'app/cmds/*/*')

# Lower folders never reach the record, not even from a source file.
if git grep --untracked -n '#include "app/record/' -- 'app/helpers/*' 'app/instruments/*' 'app/orders/*' \
    'app/calc/*' 'app/feeds/*' 'app/tinyalgo/*' 'app/quote/*' 'app/watchlist/*' \
    'app/placement/*' 'app/core/*'; then
    bad=1
fi

# The record reaches the commands through the command table it is handed at
# start-up: no file of it includes the commands or the layers above them.
if git grep --untracked -n '#include "app/\(cmds\|gateway\|service\|main\)/' -- 'app/record/*'; then
    bad=1
fi

# The record's notes of quote routes are its own: only its sources read them.
if git grep --untracked -n '#include "app/record/quote_routes.hpp"' -- '*.cpp' '*.hpp' ':!app/record/*.cpp'; then
    bad=1
fi

# Every file of app/ lives in a folder of its layer.
extra=$(files 'app/*' | grep -v '/.*/' || true)
if [ -n "$extra" ]; then
    echo "files at the root of app/: $extra"
    bad=1
fi
exit "$bad"
