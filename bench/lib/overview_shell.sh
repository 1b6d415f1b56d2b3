# Sourced after sandbox.sh: a payload whose registry has the one target
# "overview" with its function "toggle", and the fake shell runtime ($QS,
# built with the tests) running it as the live shell ($QS_PID), so that
# `$NEXIL overview toggle` goes the whole way a key binding's call goes.
# The caller sets $BUILD and $NEXIL.
QS="$BUILD/testbin/fakeqs/qs"
[ -x "$QS" ] || { echo "the fake shell runtime is not built ($QS); configure with NEXIL_TESTS=ON" >&2; exit 1; }
export WAYLAND_DISPLAY=wayland-1 XDG_CURRENT_DESKTOP=niri NIRI_SOCKET="$TMP/run/niri.sock"
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR="$TMP/none"
unset NEXIL_RUNTIME_DIR NEXIL_BASH_LAUNCHER ACCESSIBLE
PAYLOAD="$XDG_CONFIG_HOME/quickshell/nexil"
mkdir -p "$PAYLOAD/scripts/lib" "$XDG_RUNTIME_DIR" "$TMP/script/default"
chmod 700 "$XDG_RUNTIME_DIR"
: > "$PAYLOAD/shell.qml"
cat > "$PAYLOAD/scripts/lib/ipc.json" <<'JSON'
{"schema": 1, "targets": [
  {"name": "overview", "family": "shared", "description": "Window overview.",
   "functions": [{"name": "toggle", "args": [], "description": "Toggle the overview"}]}
], "aliases": {}}
JSON
echo 0 > "$TMP/script/default/exit"

FAKEQS_DIR="$TMP/script" "$QS" -n -p "$PAYLOAD" > "$TMP/qs.out" &
QS_PID=$!
for _ in $(seq 100); do grep -q ready "$TMP/qs.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$TMP/qs.out" || { echo "the fake shell runtime did not start" >&2; exit 1; }
"$NEXIL" overview toggle || { echo "nexil overview toggle failed against the fake runtime" >&2; exit 1; }
