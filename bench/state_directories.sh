#!/bin/sh
# The ownership scan of the doctor's state-directories step over a
# 200,000-entry <cache home>/quickshell (200 directories of 999 files; the
# scan stops at its first 50,000 entries), as a ratio to find listing the
# first 50,000 entries of the same tree with their owners. The scan's time
# is the step's run above a doctor run of no step.
set -eu
. "$(dirname "$0")/niri_home"
NEXIL="$BUILD/bin/nexil"
TREE="$XDG_CACHE_HOME/quickshell"
mkdir -p "$XDG_CONFIG_HOME/nexil" "$XDG_STATE_HOME/quickshell/user" "$TREE"
/usr/bin/python3 - "$TREE" <<'PY'
import os, sys
tree = sys.argv[1]
for d in range(200):
    sub = os.path.join(tree, f"d{d:03}")
    os.mkdir(sub)
    for f in range(999):
        os.close(os.open(os.path.join(sub, f"f{f:03}.qmlc"), os.O_WRONLY | os.O_CREAT, 0o644))
PY
test "$(find "$TREE" -mindepth 1 | wc -l)" -eq 200000 || { echo "the tree is not 200,000 entries" >&2; exit 1; }
unset DOTS_CORE_CONFDIR NEXIL_RUNTIME_DIR
export NEXIL_SYSTEM_RUNTIME_DIR="$TMP/none" NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR="$TMP/none"

"$NEXIL" doctor --check --offline --only=8 >/dev/null || { echo "the state-directories step failed" >&2; exit 1; }
hyperfine -N -i --warmup 3 --runs 20 --export-json "$TMP/scan.json" \
    "$NEXIL doctor --check --offline --only=0" \
    "$NEXIL doctor --check --offline --only=8" \
    "sh -c \"find '$TREE' -printf '%u %p\\\\n' | head -n 50000 >/dev/null\"" >/dev/null 2>&1

/usr/bin/python3 - "$TMP" <<'PY'
import json, sys
none, step, find = [r["median"] for r in json.load(open(f"{sys.argv[1]}/scan.json"))["results"]]
scan = max(step - none, 0)
print(f"find, first 50,000 entries with owners   median {find*1e3:8.2f} ms")
print(f"doctor --only=8 (whole run)              median {step*1e3:8.2f} ms  ratio to find {step/find:5.2f}")
print(f"the step above a run of no step          median {scan*1e3:8.2f} ms  ratio to find {scan/find:5.2f}")
PY
