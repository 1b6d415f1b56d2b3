#!/bin/sh
# Whole-process cost of the accelerator's entry: printing its usage, and
# `python3 -c pass` through the Python stand-in against the interpreter
# itself, each as a ratio to /bin/true.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/venv/bin"
ln -s "$ACCEL" "$TMP/venv/bin/python3"
ln -s /usr/bin/python3 "$TMP/venv/bin/python3.real"

hyperfine -N --warmup 50 --runs 1000 --export-json "$TMP/usage.json" \
    /bin/true "$ACCEL" >/dev/null
hyperfine -N --warmup 10 --runs 200 --export-json "$TMP/shim.json" \
    "/usr/bin/python3 -c pass" "$TMP/venv/bin/python3 -c pass" >/dev/null

/usr/bin/python3 - "$TMP/usage.json" "$TMP/shim.json" <<'PY'
import json, sys
def medians(p):
    return [r["median"] for r in json.load(open(p))["results"]]
true, usage = medians(sys.argv[1])
direct, shim = medians(sys.argv[2])
print(f"/bin/true                       median {true*1e6:8.0f} us")
print(f"nexil-accel (usage)             median {usage*1e6:8.0f} us  ratio to /bin/true {usage/true:5.2f}")
print(f"python3 -c pass, direct         median {direct*1e6:8.0f} us  ratio to /bin/true {direct/true:5.2f}")
print(f"python3 -c pass, through shim   median {shim*1e6:8.0f} us  ratio to /bin/true {shim/true:5.2f}  shim adds {(shim-direct)*1e6:6.0f} us")
PY
