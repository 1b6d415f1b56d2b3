#!/bin/sh
# The wallpaper vision on a 3840 x 2160 picture: the kernels of
# bench/region_bench.cpp, then the cold screen image (exact decode and a
# Lanczos-4 fill to 1920 x 1080, the whole `__region-probe screen`
# process) as a ratio to cv2.imread + cv2.resize timed inside one python3
# process, and a cache hit (in process) as a ratio to np.load of the same
# entry inside python; interpreter start is excluded from the Python sides.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
KERNELS="$BUILD/bench/region_bench"
PY=/usr/bin/python3
command -v hyperfine >/dev/null || { echo "region_bench: hyperfine is not installed" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

"$PY" - "$TMP" <<'PY'
import sys
import numpy as np
from PIL import Image
d = sys.argv[1]
y, x = np.mgrid[0:2160, 0:3840].astype(np.float32)
a = np.stack([128 + 100 * np.sin(x / 97.0), 128 + 100 * np.cos(y / 53.0), 128 + 90 * np.sin((x + y) / 211.0)], -1)
a += np.random.default_rng(1).normal(0, 12, (2160, 3840, 3)).astype(np.float32)
im = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
im.save(d + "/4k.jpg", quality=90)
im.save(d + "/4k.png")
PY

mkdir -p "$TMP/cache"
REGION_BENCH_DIR="$TMP" XDG_CACHE_HOME="$TMP/cache" "$KERNELS" --benchmark_format=json > "$TMP/kernels.json"
REGION_BENCH_DIR="$TMP" XDG_CACHE_HOME="$TMP/cache" "$KERNELS"

hyperfine -N --warmup 2 --runs 15 --export-json "$TMP/cold.json" \
    "$ACCEL __region-probe screen $TMP/4k.jpg 0 1920 1080 fill" >/dev/null

"$PY" - "$TMP" <<'PY'
import glob, json, sys, time
import cv2
import numpy as np
d = sys.argv[1]
def best(f, n):
    t = []
    for _ in range(n):
        s = time.perf_counter(); f(); t.append(time.perf_counter() - s)
    return min(t), sorted(t)[len(t) // 2]
def cold():
    img = cv2.imread(d + "/4k.jpg", cv2.IMREAD_COLOR)
    h, w = img.shape[:2]; s = max(1920 / w, 1080 / h)
    r = cv2.resize(img, (int(w * s), int(h * s)), interpolation=cv2.INTER_LANCZOS4)
    return r[(r.shape[0] - 1080) // 2:, (r.shape[1] - 1920) // 2:][:1080, :1920]
entry = glob.glob(d + "/cache/nexil/region-sampling/*.npy")[0]
py_cold = best(cold, 10)[1]
py_hit = best(lambda: np.load(entry), 30)[1]
ours_cold = json.load(open(d + "/cold.json"))["results"][0]["median"]
kernels = {b["name"]: b for b in json.load(open(d + "/kernels.json"))["benchmarks"]}
ours_hit = kernels["CacheHit"]["real_time"] / 1000.0
print(f"cold screen image: ours {ours_cold*1000:.1f} ms (whole process), cv2 {py_cold*1000:.1f} ms, ratio {ours_cold/py_cold:.2f}")
print(f"cache hit: ours {ours_hit*1000:.2f} ms, np.load {py_hit*1000:.2f} ms, ratio {ours_hit/py_hit:.2f}")
PY
