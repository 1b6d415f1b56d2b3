#!/bin/sh
# `nexil-accel region` on a 3840 x 2160 JPEG for a 1920 x 1080 screen: cold
# (an empty cache: decode, Lanczos-4, integral images, k-means) and on a
# cache hit, each as a ratio to the accelerator's own start (`region` with
# no arguments, which prints the usage error). The shell runs it at every
# wallpaper change.
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
PY=/usr/bin/python3
command -v hyperfine >/dev/null || { echo "region_command: hyperfine is not installed" >&2; exit 1; }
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
Image.fromarray(np.clip(a, 0, 255).astype(np.uint8)).save(d + "/4k.jpg", quality=90)
PY

export XDG_CACHE_HOME="$TMP/cache"
hyperfine -N -i --warmup 3 --runs 20 --export-json "$TMP/start.json" "$ACCEL region" >/dev/null
hyperfine -N --runs 8 --prepare "rm -rf $TMP/cache" --export-json "$TMP/cold.json" "$ACCEL region $TMP/4k.jpg" >/dev/null
"$ACCEL" region "$TMP/4k.jpg" >/dev/null
hyperfine -N --warmup 2 --runs 20 --export-json "$TMP/hit.json" "$ACCEL region $TMP/4k.jpg" >/dev/null
"$PY" - "$TMP" <<'PY'
import json, sys
d = sys.argv[1]
m = {k: json.load(open(f"{d}/{k}.json"))["results"][0]["median"] for k in ("start", "cold", "hit")}
print(f"start {m['start']*1000:.1f} ms; cold {m['cold']*1000:.1f} ms ({m['cold']/m['start']:.1f}x); "
      f"cache hit {m['hit']*1000:.1f} ms ({m['hit']/m['start']:.1f}x)")
PY
