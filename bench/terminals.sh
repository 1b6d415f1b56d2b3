#!/bin/sh
# nexil-accel terminals over all twelve targets: a warm HOME (every file
# already current, so nothing is rewritten) and a cold one (every file new),
# set against the interpreter start the replaced script paid before its
# first line.
#   terminals.sh [BUILD]
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
PY=/usr/bin/python3
RUNS=${NEXIL_BENCH_RUNS:-30}
HERE=$(cd "$(dirname "$0")" && pwd)
command -v hyperfine >/dev/null || { echo "terminals: hyperfine is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

GEN="$TMP/generated"
mkdir -p "$GEN" "$TMP/bin"
cp "$HERE/../tests/fixtures/terminals/generated/"* "$GEN/"
# A pkill that signals nothing: as root the real one would reach every kitty.
printf '#!/bin/sh\nexit 1\n' > "$TMP/bin/pkill"
chmod +x "$TMP/bin/pkill"
export PATH="$TMP/bin:/usr/bin:/bin"
ARGS="--scss $GEN/material_colors.scss --colors $GEN/palette.json --terminal-json $GEN/terminal.json"

export HOME="$TMP/warm" XDG_STATE_HOME="$TMP/warm/.local/state"
mkdir -p "$HOME"
"$ACCEL" terminals $ARGS >/dev/null
hyperfine -N -w 3 -r "$RUNS" --export-json "$TMP/warm.json" -n warm "$ACCEL terminals $ARGS" \
    -n python "$PY -I -c pass" >/dev/null

# Cold: a fresh HOME for every run.
export HOME="$TMP/cold" XDG_STATE_HOME="$TMP/cold/.local/state"
hyperfine -N -w 1 -r "$RUNS" --prepare "rm -rf $TMP/cold" --export-json "$TMP/cold.json" \
    -n cold "$ACCEL terminals $ARGS" >/dev/null

"$PY" - "$TMP/warm.json" "$TMP/cold.json" <<'PY'
import json, statistics, sys
r = {}
for f in sys.argv[1:]:
    for x in json.load(open(f))["results"]:
        r[x["command"]] = statistics.median(x["times"]) * 1000
print("nexil-accel terminals, twelve targets, median wall time (one pkill child per run):")
print(f"  warm HOME (nothing rewritten): {r['warm']:.2f} ms  (ratio to python3 -I -c pass {r['warm'] / r['python']:.2f})")
print(f"  cold HOME (every file new):    {r['cold']:.2f} ms  (ratio {r['cold'] / r['python']:.2f})")
print(f"  python3 -I -c pass:            {r['python']:.2f} ms")
PY
