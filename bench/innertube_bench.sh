#!/bin/sh
# nexil-accel innertube playlist against a local stand-in of the music web
# API replaying a 3 MB browse answer of 100 rows and two continuation pages
# of 50 (a playlist is continued toward 200 rows), as a ratio
# to curl fetching the same three answers alone (what parsing, navigation
# and printing add to the transfers); the readers' kernel on that answer
# as a ratio to python3's json.loads of it; the visitor page's ytcfg match
# on 1 MB. The stand-in is reached through NEXIL_TEST_INNERTUBE_ORIGIN, so
# BUILD must carry the test hooks (an optimised build configured with
# -DNEXIL_TEST_HOOKS=ON).
#   innertube_bench.sh [BUILD]
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
KERNEL="$BUILD/bench/innertube_bench"
PY=/usr/bin/python3
RUNS=${NEXIL_BENCH_RUNS:-20}
HERE=$(cd "$(dirname "$0")" && pwd)
command -v hyperfine >/dev/null || { echo "innertube: hyperfine is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
PEER=""
trap '[ -z "$PEER" ] || kill "$PEER" 2>/dev/null; rm -rf "$TMP"' EXIT

"$PY" - "$TMP" <<'PY'
import json, sys
d = sys.argv[1]
def row(i, pad=400):
    vid = "v%05d" % i
    col = lambda runs: {"musicResponsiveListItemFlexColumnRenderer": {"text": {"runs": runs}}}
    link = lambda t, b, p: {"text": t, "navigationEndpoint": {"browseEndpoint": {"browseId": b,
        "browseEndpointContextSupportedConfigs": {"browseEndpointContextMusicConfig": {"pageType": p}}}}}
    return {"musicResponsiveListItemRenderer": {
        "thumbnail": {"musicThumbnailRenderer": {"thumbnail": {"thumbnails": [
            {"url": "https://img.example/%s/%d" % (vid, w), "width": w, "height": w} for w in (60, 120, 226, 544)]}}},
        "overlay": {"musicItemThumbnailOverlayRenderer": {"content": {"musicPlayButtonRenderer": {
            "playNavigationEndpoint": {"watchEndpoint": {"videoId": vid, "playlistId": "PLbench"}}}}}},
        "menu": {"menuRenderer": {"items": [{"menuServiceItemRenderer": {"serviceEndpoint": {
            "playlistEditEndpoint": {"actions": [{"removedVideoId": vid, "action": "ACTION_REMOVE_VIDEO"}]}}}}] * 3}},
        "flexColumns": [
            col([{"text": "Track %d" % i, "navigationEndpoint": {"watchEndpoint": {"videoId": vid}}}]),
            col([link("Artist %d" % i, "UC%05d" % i, "MUSIC_PAGE_TYPE_ARTIST"), {"text": " & "},
                 link("Guest", "UCguest", "MUSIC_PAGE_TYPE_ARTIST")]),
            col([link("Album %d" % (i // 10), "MPREb%05d" % i, "MUSIC_PAGE_TYPE_ALBUM")])],
        "fixedColumns": [{"musicResponsiveListItemFixedColumnRenderer": {"text": {"runs": [{"text": "3:%02d" % (i % 60)}]}}}],
        "trackingParams": "x" * pad}}
def cont(tok):
    return {"continuationItemRenderer": {"continuationEndpoint": {"continuationCommand": {"token": tok}}}}
rows = [row(i, 30000) for i in range(100)]
big = {"contents": {"twoColumnBrowseResultsRenderer": {
    "tabs": [{"tabRenderer": {"content": {"sectionListRenderer": {"contents": [{"musicResponsiveHeaderRenderer": {
        "title": {"runs": [{"text": "Bench"}]}, "secondSubtitle": {"runs": [{"text": "200 songs"}]}}}]}}}}],
    "secondaryContents": {"sectionListRenderer": {"contents": [{"musicPlaylistShelfRenderer": {
        "contents": rows + [cont("B2")]}}]}}}}}
open(d + "/big.json", "w").write(json.dumps(big))
for tok, nxt, base in (("B2", "B3", 100), ("B3", None, 150)):
    items = [row(base + i) for i in range(50)] + ([cont(nxt)] if nxt else [])
    open(d + "/%s.json" % tok, "w").write(json.dumps({"onResponseReceivedActions": [
        {"appendContinuationItemsAction": {"continuationItems": items}}]}))
open(d + "/visitor.html", "w").write("<html>" + "<div>filler text</div>\n" * 45000 +
    '<script>ytcfg.set({"VISITOR_DATA":"CgtCZW5jaA"});</script></html>')
routes = [{"method": "GET", "path": "/", "file": "visitor.html"},
          {"method": "POST", "path": "/youtubei/v1/browse", "match": {"continuation": "B2"}, "file": "B2.json"},
          {"method": "POST", "path": "/youtubei/v1/browse", "match": {"continuation": "B3"}, "file": "B3.json"},
          {"method": "POST", "path": "/youtubei/v1/browse", "file": "big.json"}]
open(d + "/script.json", "w").write(json.dumps({"routes": routes}))
PY

"$PY" "$HERE/../tests/fixtures/http_peer.py" --root "$TMP" --script "$TMP/script.json" > "$TMP/port" &
PEER=$!
while [ ! -s "$TMP/port" ]; do sleep 0.05; done
ORIGIN="http://127.0.0.1:$(head -n 1 "$TMP/port")"
export NEXIL_TEST_INNERTUBE_ORIGIN="$ORIGIN"
if ! "$ACCEL" innertube playlist PLbench | tail -n 1 | grep -q '"count":200'; then
    echo "innertube: $BUILD does not reach the stand-in (a build without NEXIL_TEST_HOOKS?); skipped"
    exit 0
fi
cat > "$TMP/curl3.sh" <<SH
curl -s -o /dev/null "$ORIGIN/"
curl -s -o /dev/null -d '{"browseId":"VLPLbench"}' "$ORIGIN/youtubei/v1/browse?alt=json"
curl -s -o /dev/null -d '{"continuation":"B2"}' "$ORIGIN/youtubei/v1/browse?alt=json"
curl -s -o /dev/null -d '{"continuation":"B3"}' "$ORIGIN/youtubei/v1/browse?alt=json"
SH
hyperfine -N -w 2 -r "$RUNS" --export-json "$TMP/e2e.json" -n accel "$ACCEL innertube playlist PLbench" \
    -n curl "sh $TMP/curl3.sh" >/dev/null

NEXIL_BENCH_PLAYLIST="$TMP/big.json" NEXIL_BENCH_VISITOR="$TMP/visitor.html" "$KERNEL" \
    --benchmark_format=json > "$TMP/kernel.json"
"$PY" - "$TMP" <<'PY'
import json, statistics, sys, timeit
d = sys.argv[1]
e = {x["command"]: statistics.median(x["times"]) * 1000 for x in json.load(open(d + "/e2e.json"))["results"]}
k = {b["name"]: b["real_time"] for b in json.load(open(d + "/kernel.json"))["benchmarks"]}
text = open(d + "/big.json").read()
n = 10
py = min(timeit.repeat(lambda: json.loads(text), number=n, repeat=5)) / n * 1000
print("innertube playlist, 200 rows over three answers (3 MB first page), median wall time:")
print(f"  nexil-accel innertube playlist: {e['accel']:.1f} ms")
print(f"  curl alone, the same transfers: {e['curl']:.1f} ms  (ratio {e['accel'] / e['curl']:.2f})")
print(f"  kernel, parse + rows + tracks:  {k['BM_PlaylistAnswer']:.1f} ms  (python3 json.loads alone {py:.1f} ms, ratio {k['BM_PlaylistAnswer'] / py:.2f})")
print(f"  ytcfg match on a 1 MB page:     {k['BM_VisitorPage']:.2f} ms")
PY
