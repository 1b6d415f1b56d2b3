#!/bin/sh
# Whole-process cost of nexil's entry: runs that only start and answer
# (`nexil cli version`, and `nexil --version`, which ends in the "cannot
# run" error), and a call of the running shell by name (`nexil overview
# toggle`) against the fake shell runtime, and the time nexil adds to the
# runtime's own client; each as a ratio to /bin/true.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
NEXIL="$BUILD/bin/nexil"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

. "$(dirname "$0")/lib/sandbox.sh"
. "$(dirname "$0")/lib/overview_shell.sh"

hyperfine -N --warmup 50 --runs 1000 --export-json "$TMP/start.json" \
    /bin/true "$NEXIL cli version" >/dev/null
hyperfine -N -i --warmup 50 --runs 1000 --export-json "$TMP/cannot.json" \
    "$NEXIL --version" >/dev/null 2>&1
hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/call.json" \
    "$QS ipc --pid $QS_PID call overview toggle" "$NEXIL overview toggle" >/dev/null

/usr/bin/python3 - "$TMP/start.json" "$TMP/cannot.json" "$TMP/call.json" <<'PY'
import json, sys
def medians(p):
    return [r["median"] for r in json.load(open(p))["results"]]
true, version = medians(sys.argv[1])
(cannot,) = medians(sys.argv[2])
client, call = medians(sys.argv[3])
def row(name, t, extra=""):
    print(f"{name:40s} median {t*1e6:8.0f} us  ratio to /bin/true {t/true:6.2f}{extra}")
print(f"{'/bin/true':40s} median {true*1e6:8.0f} us")
row("nexil cli version", version)
row("nexil --version (cannot run)", cannot)
row("qs ipc call (the fake runtime alone)", client)
row("nexil overview toggle", call)
row("nexil's added time (toggle minus qs ipc)", call - client)
PY
