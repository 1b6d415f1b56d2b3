#!/bin/sh
# The CPU time (user + system) of 100 `nexil __hook watch` runs for a
# shell that is already gone (each ends at its first tick; one starts for
# every command the user types), as a ratio to 100 runs of
# `nexil __has-command true`.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
sh -c 'exit 0' & DEAD=$!
wait $DEAD
export XDG_RUNTIME_DIR="$TMP"
cpu() {
    /usr/bin/python3 - "$@" <<'PY'
import os, subprocess, sys
before = os.times()
for _ in range(100):
    subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
after = os.times()
print((after.children_user - before.children_user) + (after.children_system - before.children_system))
PY
}
watch=$(cpu "$NEXIL" __hook watch --after 10 --shell "$DEAD" -- make)
base=$(cpu "$NEXIL" __has-command true)
/usr/bin/python3 -c "
w, b = $watch, $base
print(f'100 x __hook watch (dead shell)  cpu {w:6.3f} s')
print(f'100 x __has-command true         cpu {b:6.3f} s  ratio {w/b:5.2f}')
"
