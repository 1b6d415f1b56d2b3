#!/bin/sh
# The lifecycle commands on the direct road against the fake runtime:
# `nexil start` while the shell runs (the already-running answer) and
# `nexil restart` (stop, detached start, wait for the new instance), each
# as a ratio to `nexil --version`; and the child processes each starts.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
QS="$BUILD/testbin/fakeqs/qs"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
[ -x "$QS" ] || { echo "the fakes are not built ($QS); configure with NEXIL_TESTS=ON" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
# The shell this benchmark started goes before the sandbox does.
trap '"$NEXIL" stop >/dev/null 2>&1 || true; cleanup' EXIT
export WAYLAND_DISPLAY=wayland-1 XDG_CURRENT_DESKTOP=niri
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR="$TMP/none"
export NEXIL_QS_BIN="$QS"
export PATH="$TMP/bin:/usr/bin:/bin"
# No manager's private socket: the direct road.
unset NEXIL_RUNTIME_DIR NIRI_SOCKET UMBRIEL_SOCKET KELBO_SOCKET HYPRLAND_INSTANCE_SIGNATURE NEXIL_BASH_LAUNCHER
mkdir -p "$TMP/bin" "$XDG_RUNTIME_DIR" "$TMP/none" "$XDG_CONFIG_HOME/quickshell/nexil"
chmod 700 "$XDG_RUNTIME_DIR"
: > "$XDG_CONFIG_HOME/quickshell/nexil/shell.qml"
# The runtime's Qt check finds no Qt to compare with.
printf '#!/bin/sh\nexit 1\n' > "$TMP/bin/pkg-config"
chmod 755 "$TMP/bin/pkg-config"

# The display, listening and answering every connection.
/usr/bin/python3 - "$XDG_RUNTIME_DIR" <<'PY' &
import os, select, socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(os.path.join(sys.argv[1], "wayland-1"))
s.listen(64)
while True:
    select.select([s], [], [])
    s.accept()[0].close()
PY
BACKGROUND=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/wayland-1" ] && break; sleep 0.05; done

"$NEXIL" start >/dev/null || { echo "nexil start did not start the fake runtime" >&2; exit 1; }

hyperfine -N --warmup 10 --runs 200 --export-json "$TMP/start.json" "$NEXIL start" >/dev/null 2>&1
hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/restart.json" "$NEXIL restart" >/dev/null 2>&1
hyperfine -N -i --warmup 50 --runs 1000 --export-json "$TMP/version.json" "$NEXIL --version" >/dev/null 2>&1

strace -f -qq -s 256 -e trace=execve -e signal=none -o "$TMP/start.trace" "$NEXIL" start 2>/dev/null
# The restarted runtime detaches but stays traced, keeping strace waiting:
# once the command itself has exited, an untraced stop ends the runtime.
strace -f -qq -s 256 -e trace=execve -e signal=none -o "$TMP/restart.trace" "$NEXIL" restart >/dev/null &
STRACE_PID=$!
for _ in $(seq 300); do
    first=$(head -n 1 "$TMP/restart.trace" 2>/dev/null | cut -d' ' -f1)
    [ -n "$first" ] && grep -q "^$first +++ exited" "$TMP/restart.trace" && break
    sleep 0.05
done
"$NEXIL" stop
wait "$STRACE_PID"
/usr/bin/python3 - "$TMP" <<'PY'
import json, re, sys
tmp = sys.argv[1]
def median(name):
    return json.load(open(f"{tmp}/{name}.json"))["results"][0]["median"]
def children(name):
    lines = [l for l in open(f"{tmp}/{name}.trace") if "execve(" in l and "= 0" in l]
    first = lines[0].split()[0] if lines else None
    return [" ".join(re.findall(r'"([^"]*)"', re.search(r'\[(.*?)\]', l).group(1)))
            for l in lines if l.split()[0] != first]
version = median("version")
print(f"{'nexil --version (cannot run)':40s} median {version*1e6:8.0f} us")
for name, label in (("start", "nexil start (already running)"), ("restart", "nexil restart (direct road)")):
    m = median(name)
    print(f"{label:40s} median {m*1e6:8.0f} us  ratio {m/version:7.2f}")
    kids = children(name)
    print(f"  child processes: {len(kids)}")
    for c in kids:
        print(f"    {c}")
PY
