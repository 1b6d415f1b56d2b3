#!/bin/sh
# `nexil-accel find-regions` on a 1920 x 1080 screenshot at the default
# factor, as a ratio to OpenCV's fast selective search (cv2.ximgproc) on the
# same shrunk image timed inside one python3 process; and on a 1920 x 1080
# noise image, whose segment count makes the quadratic grouping show.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
PY=/usr/bin/python3
command -v hyperfine >/dev/null || { echo "find_regions: hyperfine is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

"$PY" - "$TMP" <<'PY'
import sys
import numpy as np
from PIL import Image, ImageDraw
d = sys.argv[1]
rng = np.random.default_rng(3)
y, x = np.mgrid[0:1080, 0:1920].astype(np.float32)
bg = np.stack([40 + 30 * np.sin(x / 300.0), 50 + 20 * np.cos(y / 200.0), 70 + 0 * x], -1)
img = Image.fromarray(bg.astype(np.uint8))
draw = ImageDraw.Draw(img)
for i in range(14):  # windows, panels and a few icons
    x0, y0 = int(rng.integers(0, 1700)), int(rng.integers(0, 900))
    w, h = int(rng.integers(40, 900)), int(rng.integers(30, 600))
    draw.rectangle([x0, y0, x0 + w, y0 + h], fill=tuple(int(v) for v in rng.integers(0, 255, 3)))
img.save(d + "/shot.png")
Image.fromarray(rng.integers(0, 256, (1080, 1920, 3), dtype=np.uint8)).save(d + "/noise.png")
PY

for name in shot noise; do
    hyperfine -N --warmup 1 --runs 10 --export-json "$TMP/$name.json" "$ACCEL find-regions -i $TMP/$name.png" >/dev/null
done
"$PY" - "$TMP" <<'PY'
import json, statistics, sys, time
import cv2
d = sys.argv[1]
for name in ("shot", "noise"):
    img = cv2.imread(f"{d}/{name}.png")
    small = cv2.resize(img, (192, 108), interpolation=cv2.INTER_AREA)
    times = []
    for _ in range(10):
        ss = cv2.ximgproc.segmentation.createSelectiveSearchSegmentation()
        t = time.perf_counter()
        ss.setBaseImage(small)
        ss.switchToSelectiveSearchFast(3000, 50, 0.6)
        ss.process()
        times.append(time.perf_counter() - t)
    ours = json.load(open(f"{d}/{name}.json"))["results"][0]["median"]
    cv = statistics.median(times)
    print(f"{name}: find-regions {ours*1000:.1f} ms, cv2.ximgproc {cv*1000:.1f} ms ({ours/cv:.2f}x)")
PY
