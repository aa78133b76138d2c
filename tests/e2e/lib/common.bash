# Helpers every e2e script shares; sourcing it sets FAILS=0.
#   fail TEXT        counts a failure in FAILS
#   alive PID        the process runs and is not a zombie
#   ours PID HOME    the process was started with that HOME: a service that has ended
#                    leaves its pid to whatever process the machine starts next
#   free_port        a free loopback port below the kernel's ephemeral range (32768+),
#                    so no outgoing connection can take it before the service binds it
#   wait_for COND N  polls the command COND up to N tenths of a second
#   STARTUP          the N of every wait for something a test starts (60 s): a machine
#                    busy with a build starts processes slowly
FAILS=0
STARTUP=600
fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
# Alive and not a zombie (an orphan may wait unreaped where PID 1 does not reap).
alive() { local st; st=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) && [ -n "$st" ] && [ "$st" != Z ]; }
ours() { tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qxF "HOME=$2"; }
free_port() {
    local p
    for _ in $(seq 1 200); do
        p=$((20000 + RANDOM % 12000))
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
    done
    echo "no free port" >&2; exit 1
}
wait_for() { for _ in $(seq 1 "$2"); do eval "$1" && return 0; sleep 0.1; done; return 1; }
