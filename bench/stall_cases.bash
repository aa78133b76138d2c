# The single requests that once held every client, one "name<TAB>command line" a
# line: bench/stalls.sh measures them, tests/e2e/stress.sh runs them beside /health.
stall_cases() {
    printf 'qquote_200000_repeats\tqquote%s\n' "$(printf ' AAPL%.0s' $(seq 1 200000))"
    printf 'expand_calendar_symbols_positions\texpand calendar AAPL{1..10000} positions\n'
    printf 'expand_report\texpand report {1..10000}\n'
    printf 'expand_calendar\texpand calendar {1..10000}\n'
    printf 'expand_align\texpand align {1..10000}\n'
    printf 'remove_10000_unknown\tremove {1..100}{1..100}\n'
    printf 'remove_200000_repeats\tremove%s\n' "$(printf ' AAPL%.0s' $(seq 1 200000))"
    printf 'add_200000_repeats\tadd%s\n' "$(printf ' AAPL%.0s' $(seq 1 200000))"
    printf 'oadd_200000_repeats\toadd%s\n' "$(printf ' 1%.0s' $(seq 1 200000))"
    printf 'expand_prequalify\texpand prequalify AAPL* {1..1000}{1..10}\n'
}
