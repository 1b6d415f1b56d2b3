#!/bin/sh
# `nexil-accel niri-config get-input` on the sample niri configuration
# (config.kdl and its config.d files), as the settings pages run it each
# time they open. Its median wall time as a ratio to `nexil-accel`
# printing its usage, the cost of starting the accelerator at all.
set -eu
. "$(dirname "$0")/niri_home"
niri_sample

"$ACCEL" niri-config get-input >/dev/null
hyperfine -N --warmup 50 --runs 1000 --export-json "$TMP/runs.json" \
    "$ACCEL" "$ACCEL niri-config get-input" >/dev/null

/usr/bin/python3 - "$TMP/runs.json" <<'PY'
import json, sys
start, get_input = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"nexil-accel (usage)                 median {start*1e6:8.0f} us")
print(f"niri-config get-input, sample       median {get_input*1e6:8.0f} us  ratio to the bare start {get_input/start:5.2f}")
PY
