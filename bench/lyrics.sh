#!/bin/sh
# nexil-accel lyrics against a local LRCLIB stand-in answering the field
# search with ten candidates of 80 synced lines, beside curl alone fetching
# the same search URL: the difference is the accelerator's own share
# (start, parsing, matching, printing). The music panel waits on it once
# per track. The stand-in is reached through NEXIL_TEST_LRCLIB_BASE, so
# BUILD must carry the test hooks (an optimised build configured with
# -DNEXIL_TEST_HOOKS=ON).
#   lyrics.sh [BUILD]
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
PY=/usr/bin/python3
RUNS=${NEXIL_BENCH_RUNS:-30}
HERE=$(cd "$(dirname "$0")" && pwd)
command -v hyperfine >/dev/null || { echo "lyrics: hyperfine is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
PEER=""
trap '[ -z "$PEER" ] || kill "$PEER" 2>/dev/null; rm -rf "$TMP"' EXIT

"$PY" - "$TMP" <<'PY'
import json, sys
d = sys.argv[1]
def lrc(n):
    return "\n".join("[%02d:%02d.%02d]Line %d of the song, with a few words" % (i // 60, i % 60, i % 100, i) for i in range(n))
hits = [{"id": i, "trackName": "Hey Jude" if i else "Other", "artistName": "The Beatles", "duration": 430 + i,
         "plainLyrics": "words " * 400, "syncedLyrics": lrc(80)} for i in range(10)]
routes = [{"method": "GET", "path": "/api/search", "json": hits}]
open(d + "/script.json", "w").write(json.dumps({"routes": routes}))
PY

"$PY" "$HERE/../tests/fixtures/http_peer.py" --root "$TMP" --script "$TMP/script.json" > "$TMP/port" &
PEER=$!
while [ ! -s "$TMP/port" ]; do sleep 0.05; done
BASE="http://127.0.0.1:$(head -n 1 "$TMP/port")/api"
export NEXIL_TEST_LRCLIB_BASE="$BASE"
if ! "$ACCEL" lyrics "Hey Jude" "The Beatles" | grep -q '"status":"ok"'; then
    echo "lyrics: the accelerator found no lines (a build without the test hooks?)" >&2
    exit 1
fi
URL="$BASE/search?track_name=Hey%20Jude&artist_name=The%20Beatles"
hyperfine -N -w 3 -r "$RUNS" --export-json "$TMP/e2e.json" -n accel "$ACCEL lyrics 'Hey Jude' 'The Beatles'" \
    -n curl "curl -s -o /dev/null $URL" >/dev/null
"$PY" - "$TMP" <<'PY'
import json, statistics, sys
d = sys.argv[1]
e = {x["command"]: statistics.median(x["times"]) * 1000 for x in json.load(open(d + "/e2e.json"))["results"]}
print("lyrics, one field search answered by ten candidates, median wall time:")
print(f"  nexil-accel lyrics: {e['accel']:.1f} ms")
print(f"  curl alone, the same search: {e['curl']:.1f} ms  (the accelerator's own share {e['accel'] - e['curl']:.1f} ms)")
PY
