# Sourced by the benchmarks: a throw-away directory $TMP, removed on exit
# together with the fake shell runtime ($QS_PID) and any other background
# program ($BACKGROUND, process ids separated by blanks) a benchmark
# started, and a HOME with its XDG directories inside it, so that no
# benchmark reads or writes the user's own.
TMP=$(mktemp -d)
QS_PID=""
BACKGROUND=""
cleanup() {
    for pid in $QS_PID $BACKGROUND; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$TMP"
}
trap cleanup EXIT

export HOME="$TMP/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$TMP/run"

# A socket at $1 that takes every connection, as the user manager's
# private socket does; returns once it is there.
accept_every_connection() {
    /usr/bin/python3 -c '
import socket, sys
listener = socket.socket(socket.AF_UNIX)
listener.bind(sys.argv[1])
listener.listen(64)
while True:
    listener.accept()[0].close()
' "$1" &
    BACKGROUND="$BACKGROUND $!"
    n=0
    until [ -S "$1" ] || [ $n -ge 100 ]; do sleep 0.05; n=$((n + 1)); done
}

# The programs that the first process of an `strace -f -e trace=execve`
# record at $1 started, one line each after a count line "$2: N".
print_children() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import re, sys
starts = [l for l in open(sys.argv[1]) if "execve(" in l and "= 0" in l]
first = starts[0].split()[0] if starts else None
children = [" ".join(re.findall(r'"([^"]*)"', re.search(r'\[(.*?)\]', l).group(1)))
            for l in starts if l.split()[0] != first]
print(f"{sys.argv[2]}: {len(children)}")
for c in children:
    print(f"  {c}")
PY
}
