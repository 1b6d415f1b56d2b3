#!/bin/sh
# `material-colors --color` end to end as the shell runs it: one process
# that builds the scheme and writes all six palette files. Reports the
# median and how much of it is the generation itself rather than process
# start-up (measured as `material-colors --help`, the same entry without
# the generation).
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
OUT="--json-output $TMP/colors.json --palette-output $TMP/palette.json --app-palette-output $TMP/app-palette.json"
OUT="$OUT --terminal-output $TMP/terminal.json --meta-output $TMP/theme-meta.json --scss-output $TMP/material_colors.scss"

hyperfine -N --warmup 20 --runs 300 --export-json "$TMP/runs.json" \
    "$ACCEL material-colors --help" \
    "$ACCEL material-colors --color '#6750A4' $OUT" \
    "$ACCEL material-colors --color '#E91E63' --mode light --scheme scheme-expressive $OUT" >/dev/null

/usr/bin/python3 - "$TMP/runs.json" <<'PY'
import json, sys
start, dark, light = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"start-up (material-colors --help)       median {start*1e6:8.0f} us")
for name, t in (("--color, dark, six files", dark), ("--color, light expressive, six files", light)):
    print(f"{name:40s} median {t*1e6:8.0f} us  outside start-up {(t - start)*1e6:6.0f} us ({(t - start)/t:5.1%})")
PY
