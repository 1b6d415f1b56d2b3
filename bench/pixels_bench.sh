#!/bin/sh
# Image loading of the colour generation on a 3840 x 2160 JPEG and PNG:
# decode + resize to the default size (the whole `__material-probe pixels`
# process and, in process, bench/pixels_bench.cpp), as ratios to djpeg
# decoding the same JPEG alone and to the image package's open + resize.
# Then the peak memory on the largest image loading accepts (9459 x 9459).
set -eu
BUILD=$(cd "${1:-build/release}" && pwd)
ACCEL="$BUILD/bin/nexil-accel"
KERNELS="$BUILD/bench/pixels_bench"
PY=/usr/bin/python3
for tool in hyperfine djpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "pixels_bench: $tool is not installed" >&2; exit 1; }
done
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# A photograph-like picture: smooth fields with sensor-like noise.
"$PY" - "$TMP" <<'PY'
import sys
import numpy as np
from PIL import Image
d = sys.argv[1]
def picture(w, h, noise):
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    a = np.stack([128 + 100 * np.sin(x / 97.0), 128 + 100 * np.cos(y / 53.0),
                  128 + 90 * np.sin((x + y) / 211.0)], -1)
    if noise:
        a += np.random.default_rng(1).normal(0, 12, (h, w, 3)).astype(np.float32)
    return Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
im = picture(3840, 2160, True)
im.save(d + "/4k.jpg", quality=90)
im.save(d + "/4k.png")
big = picture(9459, 9459, False)
big.save(d + "/max.jpg", quality=90)
big.save(d + "/max.png", compress_level=1)
PY

hyperfine -N --warmup 3 --runs 30 --export-json "$TMP/whole.json" \
    "djpeg -outfile /dev/null $TMP/4k.jpg" \
    "$ACCEL __material-probe pixels $TMP/4k.jpg 128" \
    "$ACCEL __material-probe pixels $TMP/4k.png 128" >/dev/null

"$PY" - "$TMP" > "$TMP/pillow.txt" <<'PY'
import statistics, sys, time, warnings
from PIL import Image
warnings.simplefilter("ignore")
d = sys.argv[1]
for name in ("4k.jpg", "4k.png"):
    times = []
    for _ in range(15):
        t = time.perf_counter()
        im = Image.open(d + "/" + name).convert("RGB")
        im = im.resize((171, 96), Image.BICUBIC)
        times.append(time.perf_counter() - t)
    print(name, statistics.median(times))
PY

if [ -x "$KERNELS" ]; then
    NEXIL_PIXELS_BENCH_JPEG="$TMP/4k.jpg" NEXIL_PIXELS_BENCH_PNG="$TMP/4k.png" "$KERNELS" \
        --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
        --benchmark_format=json > "$TMP/kernels.json"
else
    echo '{"benchmarks": []}' > "$TMP/kernels.json"
fi

for f in max.jpg max.png; do
    /usr/bin/time -v "$ACCEL" __material-probe pixels "$TMP/$f" 128 > /dev/null 2> "$TMP/$f.time"
    /usr/bin/time -v "$PY" -c "
import sys, warnings
from PIL import Image
warnings.simplefilter('ignore')
Image.open(sys.argv[1]).convert('RGB').resize((128, 128), Image.BICUBIC)
" "$TMP/$f" 2> "$TMP/$f.pil.time"
done

"$PY" - "$TMP" <<'PY'
import json, re, sys
d = sys.argv[1]
djpeg, probe_jpg, probe_png = [r["median"] for r in json.load(open(d + "/whole.json"))["results"]]
pillow = dict((l.split()[0], float(l.split()[1])) for l in open(d + "/pillow.txt"))
kern = {}
for b in json.load(open(d + "/kernels.json"))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        kern[b["run_name"]] = b["real_time"] / 1e3  # ms -> s
def ms(s): return "%7.1f ms" % (s * 1e3)
print("3840x2160, scaled to 171x96 (size 128)")
print("  djpeg, JPEG decode alone (process)      median", ms(djpeg))
print("  Pillow open+convert+resize, JPEG        median", ms(pillow["4k.jpg"]))
print("  Pillow open+convert+resize, PNG         median", ms(pillow["4k.png"]))
print("  probe pixels JPEG (process)             median", ms(probe_jpg),
      " ratio to djpeg %.2f, to Pillow %.2f" % (probe_jpg / djpeg, probe_jpg / pillow["4k.jpg"]))
print("  probe pixels PNG  (process)             median", ms(probe_png),
      " ratio to djpeg %.2f, to Pillow %.2f" % (probe_png / djpeg, probe_png / pillow["4k.png"]))
for name, label in (("decode_resize/jpeg", "JPEG"), ("decode_resize/png", "PNG")):
    if name in kern:
        ref = pillow["4k.jpg" if label == "JPEG" else "4k.png"]
        print("  decode+resize %-4s (in process)         median" % label, ms(kern[name]),
              " ratio to djpeg %.2f, to Pillow %.2f" % (kern[name] / djpeg, kern[name] / ref))
for name in ("decode/jpeg", "decode/png", "resize_only/jpeg"):
    if name in kern:
        print("  %-38s  median" % (name + " (in process)"), ms(kern[name]))
def peak(p):
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", open(p).read())
    return int(m.group(1)) / 1024 if m else float("nan")
print("9459x9459 (89,473,681 pixels, the largest accepted), scaled to size 128: peak resident memory")
for f in ("max.jpg", "max.png"):
    print("  %-8s probe pixels %7.0f MiB   Pillow %7.0f MiB" % (f, peak(d + "/" + f + ".time"), peak(d + "/" + f + ".pil.time")))
PY
