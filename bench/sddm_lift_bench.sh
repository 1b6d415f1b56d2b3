#!/bin/sh
# The login theme's brightness lift of a 7680 x 4320 PNG and JPEG
# background (decode, grey, both bicubic passes) in process, as a ratio to
# the image package doing the same in Debian's python3, with the rows the
# horizontal pass went over (the vertical windows' span).
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
KERNELS="$BUILD/bench/sddm_lift_bench"
PY=/usr/bin/python3
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$PY" - "$TMP" <<'PY'
import sys
import numpy as np
from PIL import Image
d = sys.argv[1]
y, x = np.mgrid[0:4320, 0:7680].astype(np.float32)
a = np.stack([128 + 100 * np.sin(x / 97.0), 128 + 100 * np.cos(y / 53.0), 128 + 90 * np.sin((x + y) / 211.0)], -1)
a += np.random.default_rng(1).normal(0, 12, (4320, 7680, 3)).astype(np.float32)
im = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
im.save(d + '/wall.png')
im.save(d + '/wall.jpg', quality=90)
PY
for f in wall.png wall.jpg; do
    pillow=$("$PY" - "$TMP/$f" <<'PY'
import sys, time
from PIL import Image
p = sys.argv[1]
best = None
for _ in range(5):
    t = time.perf_counter()
    Image.open(p).convert('L').resize((48, 27), Image.BICUBIC)
    e = time.perf_counter() - t
    best = e if best is None or e < best else best
print('%.1f' % (best * 1000))
PY
)
    ours=$(SDDM_LIFT_IMAGES="$TMP/$f" "$KERNELS" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
        awk -F, '/^"lift/ {print $3; exit}')
    rows=$(SDDM_LIFT_IMAGES="$TMP/$f" "$KERNELS" --benchmark_min_time=0.01 --benchmark_format=console 2>/dev/null |
        sed -n 's/.*rows_read=\([0-9.k]*\).*/\1/p' | head -1)
    echo "$f: nexil ${ours} ms, image package ${pillow} ms (best of 5), ratio $(echo "$ours $pillow" | awk '{printf "%.2f", $1 / $2}'), rows read ${rows} of 4320"
done
