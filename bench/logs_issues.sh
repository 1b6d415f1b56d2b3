#!/bin/sh
# `nexil logs --issues` over a 100 MB log of the live (fake) shell, as a
# ratio to `grep -ciE` with the same issue pattern over the same file. The
# log is generated here, not kept in the tree: a shell's usual mix of
# information lines with a share of warnings and errors, colour codes and
# addresses, so the summary groups a few hundred distinct lines.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
QS="$BUILD/testbin/fakeqs/qs"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
[ -x "$QS" ] || { echo "the fakes are not built ($QS); configure with NEXIL_TESTS=ON" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
# A niri session that needs nothing from the user's manager.
export WAYLAND_DISPLAY=wayland-1 XDG_CURRENT_DESKTOP=niri NIRI_SOCKET="$TMP/run/niri.sock"
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR="$TMP/none"
export PATH="/usr/bin:/bin"
unset NEXIL_RUNTIME_DIR NEXIL_BASH_LAUNCHER NEXIL_QS_BIN UMBRIEL_SOCKET HYPRLAND_INSTANCE_SIGNATURE
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/quickshell/nexil"
chmod 700 "$XDG_RUNTIME_DIR"
SHELL_DIR="$XDG_CONFIG_HOME/quickshell/nexil"
: > "$SHELL_DIR/shell.qml"

LOG="$TMP/shell.log"
/usr/bin/python3 - "$LOG" <<'PY'
import random, sys
random.seed(7)
info = ["  INFO: Configuration Loaded", "  INFO qml: wallpaper ready", "  INFO: reloading bar module",
        "  DEBUG qml: layout pass %d", "  INFO quickshell.dbus: service registered %d"]
issues = ["\x1b[33m WARN\x1b[0m qml: Binding loop detected for property \"width\" at 0x%x",
          "\x1b[31mERROR\x1b[0m file:///shell/modules/bar/Bar.qml:%d: TypeError: Cannot read property 'x' of null",
          " WARN scene: ReferenceError: item%d is not defined",
          " WARN quickshell: icon %d unavailable", "  CRIT pipewire: node 0x%x non-existent",
          " warn qt.qpa.wayland: Wayland does not support QWindow::requestActivate()"]
with open(sys.argv[1], "w") as f:
    size = 0
    while size < 100 * 1000 * 1000:
        if random.random() < 0.05:
            t = random.choice(issues)
            line = t % random.randrange(1 << 40) if "0x" in t else (t % random.randrange(200) if "%d" in t else t)
        else:
            t = random.choice(info)
            line = t % random.randrange(1 << 20) if "%d" in t else t
        line += "\n"
        f.write(line)
        size += len(line)
PY

# The live shell, keeping the log for its reader.
FAKEQS_LOG="$LOG" "$QS" -n -p "$SHELL_DIR" >/dev/null 2>&1 &
QS_PID=$!
for _ in $(seq 200); do
    [ -e "$XDG_RUNTIME_DIR/quickshell/by-pid/$QS_PID" ] && break
    sleep 0.1
done
"$NEXIL" logs --issues > "$TMP/summary" || { echo "nexil logs --issues failed" >&2; exit 1; }
[ "$(wc -l < "$TMP/summary")" -gt 1 ] || { echo "the summary is empty" >&2; exit 1; }

# The pattern from a file: hyperfine -N splits its command at blanks. Output
# goes through a pipe: grep stops at the first match when it writes to
# /dev/null.
printf '%s\n' 'WARN|ERROR|CRIT|FATAL|Binding loop|TypeError|ReferenceError|is not a type|unavailable|non-existent' \
    > "$TMP/pattern"
grep -ciE -f "$TMP/pattern" "$LOG" > "$TMP/grep-count"
hyperfine -N --output=pipe --warmup 2 --runs 10 --export-json "$TMP/logs.json" "$NEXIL logs --issues" >/dev/null
hyperfine -N --output=pipe --warmup 2 --runs 10 --export-json "$TMP/grep.json" "grep -ciE -f $TMP/pattern $LOG" >/dev/null
# The runtime's reader alone: what any caller pays before filtering.
hyperfine -N --output=pipe --warmup 2 --runs 10 --export-json "$TMP/reader.json" "$QS -p $SHELL_DIR log" >/dev/null

/usr/bin/python3 - "$TMP/logs.json" "$TMP/grep.json" "$TMP/reader.json" "$TMP/summary" "$TMP/grep-count" <<'PY'
import json, sys
def median(p):
    return json.load(open(p))["results"][0]["median"]
logs, grep, reader = (median(p) for p in sys.argv[1:4])
summed = sum(int(l.split()[0]) for l in open(sys.argv[4]))
print(f"issue lines: grep {open(sys.argv[5]).read().strip()}, summary {summed}")
print(f"{'grep -ciE (issue pattern, 100 MB)':40s} median {grep*1e3:8.1f} ms")
print(f"{'fake runtime log reader alone':40s} median {reader*1e3:8.1f} ms")
print(f"{'nexil logs --issues':40s} median {logs*1e3:8.1f} ms  ratio {logs/grep:6.2f}")
print(f"distinct summary lines: {sum(1 for _ in open(sys.argv[4]))}")
PY
