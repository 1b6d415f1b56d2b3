#!/bin/sh
# `nexil-accel video-playback-native`, which the shell waits on at every
# switch to a video wallpaper: `--check` of a current preview, and a
# request for a source that already fits (one ffprobe, then a link), as
# ratios to the accelerator's start (`--capability`) and to that ffprobe
# run alone.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
/usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=1:size=1280x720:rate=5 "$TMP/wall.mp4"
mkdir -p "$TMP/previews"
"$ACCEL" video-playback-native "$TMP/wall.mp4" "$TMP/previews/current.mp4" 1080 30
[ -L "$TMP/previews/current.mp4" ] || { echo "the preview of a fitting source is no link" >&2; exit 1; }
PROBE="/usr/bin/ffprobe -v error -select_streams v:0 -show_entries stream=width,height,avg_frame_rate -of csv=p=0 $TMP/wall.mp4"
hyperfine -N --warmup 10 --runs 200 --export-json "$TMP/playback.json" \
    "$ACCEL video-playback-native --capability" \
    "$PROBE" \
    "$ACCEL video-playback-native --check $TMP/wall.mp4 $TMP/previews/current.mp4 1080 30" \
    "$ACCEL video-playback-native --again $TMP/wall.mp4 $TMP/previews/fresh.mp4 1080 30" >/dev/null
/usr/bin/python3 - "$TMP/playback.json" <<'PY'
import json, sys
start, probe, check, fits = [r["median"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"--capability (start)        median {start*1e6:8.0f} us")
print(f"ffprobe alone               median {probe*1e6:8.0f} us")
print(f"--check, current            median {check*1e6:8.0f} us  ratio to start {check/start:5.2f}")
print(f"fitting source (probe+link) median {fits*1e6:8.0f} us  ratio to start {fits/start:5.2f}  to ffprobe {fits/probe:5.2f}")
PY
