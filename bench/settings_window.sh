#!/bin/sh
# `nexil settings-window` with the shell running: from start until the
# window runtime's first instruction, as a ratio to `nexil --version`.
# The shell is a live fake runtime; once it runs, its executable is
# replaced under the same path by a program that exits at once, which is
# what the window command then starts (as an update of the runtime leaves
# it): so each run ends where the window would begin, and the next run
# finds no window open.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
QS="$BUILD/testbin/fakeqs/qs"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x "$QS" ] || { echo "the fake runtime is not built ($QS); configure with NEXIL_TESTS=ON" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
export WAYLAND_DISPLAY=wayland-1 XDG_CURRENT_DESKTOP=niri
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR="$TMP/none"
export PATH="/usr/bin:/bin"
unset NEXIL_RUNTIME_DIR NEXIL_BASH_LAUNCHER NIRI_SOCKET UMBRIEL_SOCKET KELBO_SOCKET HYPRLAND_INSTANCE_SIGNATURE
unset QS_SETTINGS_HUB_ITEM FAKEQS_EXIT_ON_START
mkdir -p "$XDG_RUNTIME_DIR" "$TMP/none" "$TMP/runtime"
chmod 700 "$XDG_RUNTIME_DIR"

PAYLOAD="$XDG_CONFIG_HOME/quickshell/nexil"
mkdir -p "$PAYLOAD"
: > "$PAYLOAD/shell.qml"
: > "$PAYLOAD/settings.qml"

# The shell, from a copy of the fake runtime (its process must be named qs).
RUNTIME="$TMP/runtime/qs"
cp "$QS" "$RUNTIME"
FAKEQS_DIR="$TMP/script" "$RUNTIME" -n -p "$PAYLOAD" > "$TMP/shell.out" &
QS_PID=$!
for _ in $(seq 200); do [ -L "$XDG_RUNTIME_DIR/quickshell/by-pid/$QS_PID" ] && break; sleep 0.05; done
[ -L "$XDG_RUNTIME_DIR/quickshell/by-pid/$QS_PID" ] || { echo "the fake shell did not start" >&2; exit 1; }
cp /bin/true "$TMP/runtime/qs.new"
mv "$TMP/runtime/qs.new" "$RUNTIME"

# A first run must reach the window runtime and leave nothing behind.
out=$("$NEXIL" settings-window 2>&1) || { echo "settings-window failed: $out" >&2; exit 1; }
[ -z "$out" ] || { echo "settings-window did not reach the runtime: $out" >&2; exit 1; }
kill -0 "$QS_PID" || { echo "the fake shell has gone" >&2; exit 1; }

hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/window.json" \
    "$NEXIL settings-window" >/dev/null
hyperfine -N -i --warmup 50 --runs 1000 --export-json "$TMP/version.json" \
    "$NEXIL --version" >/dev/null 2>&1

/usr/bin/python3 - "$TMP/window.json" "$TMP/version.json" <<'PY'
import json, sys
def median(p):
    return json.load(open(p))["results"][0]["median"]
window, version = median(sys.argv[1]), median(sys.argv[2])
print(f"{'nexil --version (cannot run)':40s} median {version*1e6:8.0f} us")
print(f"{'nexil settings-window (to the runtime)':40s} median {window*1e6:8.0f} us  ratio {window/version:6.2f}")
PY
