#!/bin/sh
# The shell's start as its service runs it: `nexil run --session` with
# warm stamps (a packaged payload in step, the runtime's Qt check done)
# and an answering stand-in user manager, from start until the fake
# runtime's first instruction (it exits there), as a ratio to
# `nexil --version`; and the child processes the launch starts on the way.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
QS="$BUILD/testbin/fakeqs/qs"
SYSTEMCTL="$BUILD/testbin/fakesystemctl/systemctl"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 1; }
for f in "$QS" "$SYSTEMCTL"; do
    [ -x "$f" ] || { echo "the fakes are not built ($f); configure with NEXIL_TESTS=ON" >&2; exit 1; }
done

. "$(dirname "$0")/lib/sandbox.sh"
export WAYLAND_DISPLAY=wayland-1 XDG_CURRENT_DESKTOP=niri
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR="$TMP/none"
export NEXIL_QS_BIN="$QS" FAKEQS_EXIT_ON_START=1
# The sweep reads an empty process table: over the real one it could reach
# this user's own helpers, with no real manager to tell them apart.
export NEXIL_PROC_ROOT="$TMP/proc"
export PATH="$TMP/bin:/usr/bin:/bin"
unset NEXIL_RUNTIME_DIR NIRI_SOCKET UMBRIEL_SOCKET KELBO_SOCKET HYPRLAND_INSTANCE_SIGNATURE
mkdir -p "$TMP/bin" "$TMP/proc" "$XDG_RUNTIME_DIR/systemd" "$XDG_STATE_HOME/nexil" "$TMP/none"
chmod 700 "$XDG_RUNTIME_DIR"
ln -s "$SYSTEMCTL" "$TMP/bin/systemctl"

# A packaged payload and the user's copy, with the package stamp in step.
PKG="$TMP/pkg"
mkdir -p "$PKG/scripts" "$XDG_CONFIG_HOME/quickshell/nexil"
printf '{"installMode": "package-managed"}\n' > "$PKG/version.json"
: > "$PKG/shell.qml"
printf '#!/bin/sh\ntouch "%s/setup-ran"\n' "$TMP" > "$PKG/setup"
printf '#!/bin/sh\n' > "$PKG/scripts/nexil"
chmod 755 "$PKG/setup" "$PKG/scripts/nexil"
: > "$XDG_CONFIG_HOME/quickshell/nexil/shell.qml"
export NEXIL_BASH_LAUNCHER="$PKG/scripts/nexil"
printf '%s %s\n' "$(cd "$PKG" && pwd -P)" "$(cksum < "$PKG/version.json" | cut -d' ' -f1)" \
    > "$XDG_STATE_HOME/nexil/package"

# The stand-in manager: its private socket and the display, listening and
# answering every connection (a backlog nobody takes from fills up, and
# then each client hangs in connect), and the manager's environment (the
# session's own).
/usr/bin/python3 - "$XDG_RUNTIME_DIR" <<'PY' &
import os, select, socket, sys
held = []
for name in ("systemd/private", "wayland-1"):
    s = socket.socket(socket.AF_UNIX)
    s.bind(os.path.join(sys.argv[1], name))
    s.listen(64)
    held.append(s)
while True:
    for s in select.select(held, [], [])[0]:
        s.accept()[0].close()
PY
BACKGROUND=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/wayland-1" ] && break; sleep 0.05; done
mkdir -p "$XDG_RUNTIME_DIR/systemd/stand-in/units"
env | while IFS= read -r kv; do printf '%s\0' "$kv"; done > "$XDG_RUNTIME_DIR/systemd/stand-in/environment"

# A first run warms the stamps; it must reach the runtime.
"$NEXIL" run --session || { echo "nexil run --session did not reach the runtime" >&2; exit 1; }
[ ! -e "$TMP/setup-ran" ] || { echo "the package stamp is not in step: setup ran" >&2; exit 1; }

hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/session.json" \
    "$NEXIL run --session" >/dev/null
hyperfine -N -i --warmup 50 --runs 1000 --export-json "$TMP/version.json" \
    "$NEXIL --version" >/dev/null 2>&1
[ ! -e "$TMP/setup-ran" ] || { echo "setup ran during the benchmark" >&2; exit 1; }

# Every program started on the way, the runtime (this process, replaced)
# left out.
strace -f -qq -s 256 -e trace=execve -e signal=none -o "$TMP/trace" "$NEXIL" run --session
/usr/bin/python3 - "$TMP/session.json" "$TMP/version.json" "$TMP/trace" <<'PY'
import json, re, sys
def median(p):
    return json.load(open(p))["results"][0]["median"]
session, version = median(sys.argv[1]), median(sys.argv[2])
lines = [l for l in open(sys.argv[3]) if "execve(" in l and "= 0" in l]
first = lines[0].split()[0] if lines else None
children = [" ".join(re.findall(r'"([^"]*)"', re.search(r'\[(.*?)\]', l).group(1)))
            for l in lines if l.split()[0] != first]
print(f"{'nexil --version (cannot run)':40s} median {version*1e6:8.0f} us")
print(f"{'nexil run --session (to the runtime)':40s} median {session*1e6:8.0f} us  ratio {session/version:6.2f}")
print(f"child processes on the way: {len(children)}")
for c in children:
    print(f"  {c}")
PY
