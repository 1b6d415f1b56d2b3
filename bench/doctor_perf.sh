#!/bin/sh
# `nexil doctor --perf` on a live (fake) shell whose smaps runs to about
# 200,000 lines, as a ratio to awk summing that smaps's Rss: lines alone.
# The shell is the tests' fake runtime with bench/perf_maps.c preloaded,
# which maps thousands of small regions; the report's outside programs are
# quick fakes, so the figure is the report's own reading and parsing.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
NEXIL="$BUILD/bin/nexil"
QS="$BUILD/testbin/fakeqs/qs"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
command -v cc >/dev/null || { echo "cc is not installed" >&2; exit 1; }
[ -x "$QS" ] || { echo "the fakes are not built ($QS); configure with NEXIL_TESTS=ON" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
export WAYLAND_DISPLAY=wayland-1 XDG_CURRENT_DESKTOP=niri NIRI_SOCKET="$TMP/run/niri.sock"
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR="$TMP/none"
unset NEXIL_RUNTIME_DIR NEXIL_QS_BIN UMBRIEL_SOCKET HYPRLAND_INSTANCE_SIGNATURE
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/quickshell/nexil" "$XDG_CONFIG_HOME/nexil" "$TMP/bin"
chmod 700 "$XDG_RUNTIME_DIR"
SHELL_DIR="$XDG_CONFIG_HOME/quickshell/nexil"
: > "$SHELL_DIR/shell.qml"
echo '{"resources": {"monitorGpu": false}}' > "$XDG_CONFIG_HOME/nexil/config.json"
for prog in ps ffmpeg git systemctl niri nvidia-smi; do
    printf '#!/bin/sh\nexit 0\n' > "$TMP/bin/$prog"
    chmod 755 "$TMP/bin/$prog"
done
export PATH="$TMP/bin:/usr/bin:/bin"
cc -O2 -shared -fPIC -o "$TMP/perf_maps.so" "$HERE/perf_maps.c"

# The live shell with `count` extra mappings; the line count of its
# smaps in $lines.
start_shell() {
    if [ -n "$QS_PID" ]; then kill "$QS_PID"; wait "$QS_PID" 2>/dev/null || true; fi
    PERF_MAPS_COUNT=$1 LD_PRELOAD="$TMP/perf_maps.so" "$QS" -n -p "$SHELL_DIR" >/dev/null 2>&1 &
    QS_PID=$!
    for _ in $(seq 200); do
        [ -e "$XDG_RUNTIME_DIR/quickshell/by-pid/$QS_PID/instance.lock" ] && break
        sleep 0.1
    done
    sleep 0.2
    lines=$(wc -l < "/proc/$QS_PID/smaps")
}
start_shell 9000
start_shell $(( (9000 * 200000 + lines - 1) / lines ))

"$NEXIL" doctor --perf > "$TMP/report" || { echo "nexil doctor --perf failed" >&2; exit 1; }
grep -q '^Tracker: ' "$TMP/report" || { echo "the report is incomplete" >&2; exit 1; }
SMAPS="/proc/$QS_PID/smaps"
printf '%s\n' '/^Rss:/ { s += $2 } END { print s }' > "$TMP/sum.awk"
hyperfine -N --output=pipe --warmup 3 --runs 20 --export-json "$TMP/perf.json" "$NEXIL doctor --perf" >/dev/null
hyperfine -N --output=pipe --warmup 3 --runs 20 --export-json "$TMP/awk.json" "awk -f $TMP/sum.awk $SMAPS" >/dev/null

/usr/bin/python3 - "$TMP/perf.json" "$TMP/awk.json" "$lines" <<'PY'
import json, sys
def median(p):
    return json.load(open(p))["results"][0]["median"]
perf, awk = median(sys.argv[1]), median(sys.argv[2])
print(f"smaps of the fake shell: {sys.argv[3]} lines")
print(f"{'awk summing Rss: lines':32s} median {awk*1e3:8.1f} ms")
print(f"{'nexil doctor --perf':32s} median {perf*1e3:8.1f} ms  ratio {perf/awk:6.2f}")
PY
