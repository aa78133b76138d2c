# The single requests that once held every client, one "name<TAB>command line" a
# line: bench/stalls.sh measures them, tests/e2e/stress.sh runs them beside /health.
#   stall_cases <dir>        the files the cases name are made in <dir>
words() {  # count word: count times " word"
    local w
    w=$(printf " $2%.0s" $(seq 1 100))
    for _ in $(seq 1 $(($1 / 100))); do printf '%s' "$w"; done
}

# Predicate files: <dir>/p20000.ifthen (about 1 MB, 20,000 predicates started by
# one flow), <dir>/p20000.tmpl (a template that renders the same), <dir>/steps.tmpl
# (a template past the 2,000,000-step bound), <dir>/deep.ifthen (18 levels of shared
# members), <dir>/pipe.ifthen (a FIFO) and <dir>/p20000.yaml (20,000 predicates and a
# group that names each twice).
stall_files() {
    local dir=$1 i
    [ -f "$dir/p20000.yaml" ] && return 0
    {
        for i in $(seq 0 19999); do printf 'p%d = "if AAPL last > 100000: say stall %d"\n' "$i" "$i"; done
        printf 'flow all: p0'
        for i in $(seq 1 19999); do printf ' | p%d' "$i"; done
        printf '\nstart: all\n'
    } >"$dir/p20000.ifthen"
    {
        printf '{%% for i in range(20000) %%}p{{ i }} = "if AAPL last > 100000: say stall {{ i }}"\n'
        printf '{%% endfor %%}flow all: p0{%% for i in range(1, 20000) %%} | p{{ i }}{%% endfor %%}\n'
        printf 'start: all\n'
    } >"$dir/p20000.tmpl"
    printf '{%% for a in range(100000) %%}{%% for b in range(100) %%}{%% endfor %%}{%% endfor %%}\n' \
        >"$dir/steps.tmpl"
    {
        printf 'a = "if AAPL last > 100000: say shared"\nflow g1: a | a\n'
        for i in $(seq 2 18); do printf 'flow g%d: g%d | g%d\n' "$i" $((i - 1)) $((i - 1)); done
        printf 'start: g18\n'
    } >"$dir/deep.ifthen"
    [ -p "$dir/pipe.ifthen" ] || mkfifo "$dir/pipe.ifthen"
    {
        printf 'predicates:\n'
        for i in $(seq 0 19999); do printf '  p%d: {if: "if AAPL last > 100000: say yaml %d"}\n' "$i" "$i"; done
        printf '  all: {peers: [p0'
        for _ in 1 2; do for i in $(seq 1 19999); do printf ', p%d' "$i"; done; done
        printf ']}\nstart: [all]\n'
    } >"$dir/p20000.yaml"
}

stall_cases() {
    local dir=$1
    stall_files "$dir"
    printf 'qquote_200000_repeats\tqquote%s\n' "$(words 200000 AAPL)"
    printf 'expand_calendar_symbols_positions\texpand calendar AAPL{1..10000} positions\n'
    printf 'expand_report\texpand report {1..10000}\n'
    printf 'expand_calendar\texpand calendar {1..10000}\n'
    printf 'expand_align\texpand align {1..10000}\n'
    printf 'remove_10000_unknown\tremove {1..100}{1..100}\n'
    printf 'add_10000_unknown\tadd Z{1..100}{1..100}\n'
    printf 'info_10000_unknown\tinfo Z{1..100}{1..100}\n'
    printf 'expand_depth_300\texpand depth AAPL {1..300}\n'
    printf 'remove_200000_repeats\tremove%s\n' "$(words 200000 AAPL)"
    printf 'add_200000_repeats\tadd%s\n' "$(words 200000 AAPL)"
    printf 'oadd_200000_repeats\toadd%s\n' "$(words 200000 1)"
    printf 'expand_prequalify\texpand prequalify AAPL* {1..1000}{1..10}\n'
    printf 'fast_infinite_amount\tfast AAPL C inf 0 0 0 0 preview\n'
    printf 'fast_large_amount\tfast AAPL C 1000000000 0 0 0 0 preview\n'
    printf 'math_tiny_exponent_power\tmath (grow 1 150.2 1E-20000000)\n'
    printf 'math_million_digit_literal\tmath (* 2 %s)\n' "$(head -c 1000000 /dev/zero | tr '\0' 7)"
    printf 'auto_start_dev_zero\tauto start file:/dev/zero z\n'
    printf 'ifgroup_load_fifo\tifgroup :load %s/pipe.ifthen\n' "$dir"
    printf 'ifgroup_load_shared_members\tifgroup :load %s/deep.ifthen\n' "$dir"
    printf 'daydumper_365_days_1_min\tdaydumper AAPL 365 "1 min"\n'
    # As many field words as the gateway's 1 MiB body takes.
    printf 'balance_69900_fields\tbalance%s\n' "$(words 69900 NetLiquidation)"
    printf 'cancel_100000_globs\tcancel%s\n' "$(words 100000 'ZZ*')"
    printf 'auto_preview_step_bound\tauto preview file:%s/steps.tmpl steps\n' "$dir"
    # 60,000 predicates loaded: the idle service beside them, the id lists, then all cleared.
    printf 'ifgroup_load_20000\tifgroup :load %s/p20000.ifthen\n' "$dir"
    printf 'ifgroup_load_20000_second\tifgroup :load %s/p20000.ifthen\n' "$dir"
    printf 'auto_start_20000\tauto start file:%s/p20000.tmpl stalls\n' "$dir"
    printf 'idle_with_60000_predicates\trid\n'
    printf 'iflist_200000_ids\tiflist%s\n' "$(words 200000 7)"
    printf 'taskcancel_200000_ids\ttaskcancel%s\n' "$(words 200000 7)"
    printf 'ifclear_everything_60000\tifclear everything\n'
    printf 'ifgroup_load_yaml_20000\tifgroup :load %s/p20000.yaml\n' "$dir"
}

