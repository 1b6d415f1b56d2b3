#!/bin/sh
# The wallpaper thumbnailer (`thumbgen -d`) against the least work its job
# can take:
#  - 5,000 sources whose thumbnails are current (what every shell start
#    asks) at -w 4, against `find DIR -type f` plus `cat` of the 5,000
#    thumbnails to /dev/null;
#  - 200 cold 4000 x 3000 JPEGs at -s large, -w 4 and -w 15, against
#    `djpeg -scale 1/8` decoding the same files one after another.
#   thumbgen.sh [BUILD]
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
PY=/usr/bin/python3
RUNS=${NEXIL_BENCH_RUNS:-10}
for tool in hyperfine djpeg; do
    command -v "$tool" >/dev/null || { echo "thumbgen: $tool is not installed" >&2; exit 1; }
done
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export HOME="$TMP/home" XDG_CACHE_HOME="$TMP/home/.cache" NEXIL_THUMBGEN_SCOPED=1
mkdir -p "$TMP/small" "$TMP/big"

"$PY" - "$TMP/small" "$TMP/big" <<'PY'
import os, shutil, sys
import numpy as np
from PIL import Image
small, big = sys.argv[1], sys.argv[2]
rng = np.random.default_rng(7)
Image.fromarray(rng.integers(0, 256, (120, 160, 3), dtype=np.uint8)).save(os.path.join(small, "0.png"))
for i in range(1, 5000):
    shutil.copyfile(os.path.join(small, "0.png"), os.path.join(small, f"{i}.png"))
y, x = np.mgrid[0:3000, 0:4000]
base = np.stack([(x * 255 // 4000), (y * 255 // 3000), ((x + y) % 256)], axis=-1).astype(np.int16)
noisy = np.clip(base + rng.normal(0, 12, base.shape), 0, 255).astype(np.uint8)
Image.fromarray(noisy).save(os.path.join(big, "0.jpg"), quality=90)
for i in range(1, 200):
    shutil.copyfile(os.path.join(big, "0.jpg"), os.path.join(big, f"{i}.jpg"))
PY

"$ACCEL" thumbgen -d "$TMP/small" -w 8 >/dev/null
hyperfine -N -w 2 -r "$RUNS" --export-json "$TMP/current.json" \
    -n baseline "sh -c 'find $TMP/small -type f >/dev/null; cat $XDG_CACHE_HOME/thumbnails/normal/*.png >/dev/null'" \
    -n thumbgen "$ACCEL thumbgen -d $TMP/small -w 4" >/dev/null

COLD_RUNS=${NEXIL_BENCH_COLD_RUNS:-3}
hyperfine -N -w 1 -r "$COLD_RUNS" --export-json "$TMP/cold.json" \
    --prepare "rm -rf $XDG_CACHE_HOME/thumbnails" \
    -n djpeg "sh -c 'for f in $TMP/big/*.jpg; do djpeg -scale 1/8 -outfile /dev/null \$f; done'" \
    -n w4 "$ACCEL thumbgen -d $TMP/big -s large -w 4" \
    -n w15 "$ACCEL thumbgen -d $TMP/big -s large -w 15" >/dev/null

"$PY" - "$TMP/current.json" "$TMP/cold.json" <<'PY'
import json, statistics, sys
def medians(path):
    return {x["command"]: statistics.median(x["times"]) * 1000 for x in json.load(open(path))["results"]}
c, k = medians(sys.argv[1]), medians(sys.argv[2])
print(f"thumbgen over 5,000 current thumbnails, -w 4: {c['thumbgen']:.1f} ms, "
      f"{c['thumbgen'] / c['baseline']:.2f} x find + cat ({c['baseline']:.1f} ms)")
print(f"thumbgen of 200 cold 4000x3000 JPEGs at -s large: -w 4 {k['w4']:.0f} ms ({k['w4'] / k['djpeg']:.2f} x), "
      f"-w 15 {k['w15']:.0f} ms ({k['w15'] / k['djpeg']:.2f} x) djpeg -scale 1/8 one by one ({k['djpeg']:.0f} ms)")
PY
